// Liveness and eyes-open of the face library: what one plane explains, what a blink is, what
// a moving lid shows that a cross-fade does not, which motion shows a face's depth; then the
// table of live heads (several faces, blinks of 100 to 500 ms, turns and nods) and photo
// attacks played through the file camera, the tracking thread and the capture gate (each case
// prints its figures); and eyes-open across the example faces that Debian's dlib package ships.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <opencv2/core.hpp>

#include "capture/face/KavixFaceRecognition.h"
#include "capture/face/camera/FaceSDKCameras.h"
#include "capture/face/forms/FaceCaptureGates.h"
#include "capture/face/library/FaceSDK.h"
#include "capture/face/library/FaceSDKTrackerParameters.h"
#include "capture/face/liveness/FaceSDKBlink.h"
#include "capture/face/liveness/FaceSDKDepthMotion.h"
#include "capture/face/liveness/FaceSDKLidMotion.h"
#include "capture/face/liveness/FaceSDKLiveness.h"
#include "capture/face/tracking/FaceSDKThread.h"
#include "tests/capture/face/TrackedCamera.h"
#include "tests/support/CapturedLog.h"
#include "tools/standin/TempDir.h"
#include "tools/standin/face/FaceFixtures.h"
#include "tools/standin/face/LiveHeadFixture.h"

namespace mirun {
namespace {

using facesdk::FaceShape;
using facesdk::LivenessEstimator;
using facesdk::TrackerParameters;
using facesdk::UnexplainedByPlane;
using test::PhotoAttack;
using test::TrackedCamera;

class FaceSDKLiveness : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(FSDK_Initialize(), kFaceSdkOk); }
};

// The portrait's landmarks with both eyes opened to the given aspect ratio.
FaceShape PortraitShape(double eyeRatio) {
    const FSDK_Features& f = test::FacePortraitFeatures();
    FaceShape shape{};
    for (std::size_t i = 0; i < shape.size(); ++i) {
        shape[i] = cv::Point2f(static_cast<float>(f[i].x), static_cast<float>(f[i].y));
    }
    for (const std::size_t first : {std::size_t{36}, std::size_t{42}}) {
        const cv::Point2f a = shape[first], b = shape[first + 3];
        const float half = static_cast<float>(eyeRatio * cv::norm(b - a) / 2);
        const auto lid = [&](std::size_t upper, std::size_t lower, float t) {
            const cv::Point2f on = a + t * (b - a);
            shape[first + upper] = on - cv::Point2f(0, half);
            shape[first + lower] = on + cv::Point2f(0, half);
        };
        lid(1, 5, 1.0f / 3);
        lid(2, 4, 2.0f / 3);
    }
    return shape;
}

template <typename Map>
FaceShape Moved(const FaceShape& shape, Map map) {
    FaceShape moved{};
    std::transform(shape.begin(), shape.end(), moved.begin(), map);
    return moved;
}

TEST_F(FaceSDKLiveness, OnePlaneExplainsAPictureMovedAnyWayButNotAHeadTurning) {
    const FaceShape face = PortraitShape(0.3);
    const cv::Matx33d picture(0.9, 0.35, 40, -0.3, 1.05, 12, 0.0004, -0.0003, 1);
    const FaceShape held = Moved(face, [&](const cv::Point2f& p) {
        const cv::Vec3d q = picture * cv::Vec3d(p.x, p.y, 1);
        return cv::Point2f(static_cast<float>(q[0] / q[2]), static_cast<float>(q[1] / q[2]));
    });
    EXPECT_LT(UnexplainedByPlane(face, held), 1e-3);

    // A turn moves each point by its depth: the nose (27-35) stands out of the face.
    const float eyes =
        static_cast<float>(cv::norm(facesdk::EyeCentre(face, 42) - facesdk::EyeCentre(face, 36)));
    FaceShape turned = face;
    for (std::size_t i = 27; i <= 35; ++i) {
        turned[i].x += 0.12f * eyes;
    }
    EXPECT_GT(UnexplainedByPlane(face, turned), 0.03);
    // Eyes blinking are no motion.
    EXPECT_LT(UnexplainedByPlane(face, PortraitShape(0.05)), 1e-3);
}

TEST_F(FaceSDKLiveness, ABlinkFallsBelowTheFacesOwnOpenLevelAndComesBackWithin500Ms) {
    // Eye ratio per frame as a share of the face's open eyes, after open eyes.
    struct Case {
        const char* name;
        std::vector<double> shares;
        bool blink;
    };
    const std::vector<Case> cases = {
        {"100 ms, closed in one frame", {1, 1, 0.3, 0.1, 0.5, 1}, true},
        {"two frames shut, closed and opened at once", {1, 1, 0.2, 0.2, 1}, true},
        {"500 ms",
         {1, 1, 0.7, 0.5, 0.3, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2, 0.3, 0.4, 0.5, 0.6, 0.8, 1},
         true},
        {"one frame shut: 33 ms", {1, 1, 0.2, 1}, false},
        {"16 frames low: too slow",
         {1, 1, 0.5, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2, 0.5, 0.7, 1},
         false},
        {"half closed only", {1, 1, 0.8, 0.75, 0.75, 0.8, 1}, false},
        {"not seen open before", {0.3, 0.1, 0.5, 1}, false},
        {"never open again", {1, 1, 0.3, 0.1, 0.5, 0.7}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        facesdk::BlinkDetector detector;
        int blinks = 0;
        for (const double share : c.shares) {
            blinks += detector.Add(share) ? 1 : 0;
        }
        EXPECT_EQ(blinks, c.blink ? 1 : 0);
    }
    // Which frames the blink had, counted back from the first open one.
    facesdk::BlinkDetector detector;
    std::optional<facesdk::BlinkFrames> blink;
    for (const double share : {1.0, 1.0, 0.5, 0.1, 0.3, 0.6, 1.0}) {
        blink = detector.Add(share);
    }
    ASSERT_TRUE(blink);
    EXPECT_EQ(blink->openBefore, 5);
    EXPECT_EQ(blink->firstLow, 4);
    EXPECT_EQ(blink->mostShut, 3);
    EXPECT_EQ(blink->lastLow, 1);
}

// The eye patch of the portrait placed in a frame with its eyes in some state.
cv::Mat PortraitEyes(const QImage& portrait, double dx = 0) {
    test::FacePose pose;
    pose.dx = dx;
    QImage frame(test::kFaceFrameWidth, test::kFaceFrameHeight, QImage::Format_RGB888);
    frame.fill(test::kFaceBackground);
    QPainter painter(&frame);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QTransform placement = test::FacePlacement(portrait, pose.scale, pose.dx, pose.dy, 0);
    painter.setTransform(placement);
    painter.drawImage(QPointF(0, 0), portrait);
    painter.end();
    const QImage gray = test::WithSensorNoise(frame, static_cast<unsigned>(dx + 5))
                            .convertToFormat(QImage::Format_Grayscale8);
    const cv::Mat view(gray.height(), gray.width(), CV_8U, const_cast<uchar*>(gray.constBits()),
                       static_cast<std::size_t>(gray.bytesPerLine()));
    const FaceShape shape = Moved(PortraitShape(0.3), [&](const cv::Point2f& p) {
        const QPointF q = placement.map(QPointF(p.x, p.y));
        return cv::Point2f(static_cast<float>(q.x()), static_cast<float>(q.y()));
    });
    return facesdk::EyePatch(view, shape);
}

TEST_F(FaceSDKLiveness, ALidMovingDownIsNoBlendOfTheOpenAndTheShutEyes) {
    const cv::Mat open = PortraitEyes(test::FacePortrait());
    const cv::Mat shut = PortraitEyes(test::FacePortraitWithEyesClosed());
    for (const double part : {0.3, 0.5, 0.6}) {
        const cv::Mat lid = PortraitEyes(test::FacePortraitWithEyesClosedBy(part), 1);
        const cv::Mat blend = PortraitEyes(
            test::Blend(test::FacePortrait(), test::FacePortraitWithEyesClosed(), part), 1);
        const facesdk::LidFrame byLid = facesdk::JudgeLidFrame(open, shut, lid);
        const facesdk::LidFrame byBlend = facesdk::JudgeLidFrame(open, shut, blend);
        std::printf(
            "[ lid ] closed %.1f: lid open above %.2f, below %.2f; blend above %.2f, below %.2f\n",
            part, byLid.upperOpen, byLid.lowerOpen, byBlend.upperOpen, byBlend.lowerOpen);
        EXPECT_TRUE(facesdk::LidMoved(open, shut, {lid})) << part;
        EXPECT_FALSE(facesdk::LidMoved(open, shut, {blend})) << part;
    }
    // A photo swapped: every frame is the open or the shut one.
    EXPECT_FALSE(
        facesdk::LidMoved(open, shut, {PortraitEyes(test::FacePortraitWithEyesClosed(), 1)}));
}

// The portrait's landmarks given depth (eye distances towards the camera), turned about the
// vertical axis and nodded, seen without perspective.
FaceShape TurnedShape(const std::function<double(std::size_t, const cv::Point2f&)>& depth,
                      double yawDegrees, double pitchDegrees, unsigned noiseSeed) {
    const FaceShape face = PortraitShape(0.3);
    const double eyes = cv::norm(facesdk::EyeCentre(face, 42) - facesdk::EyeCentre(face, 36));
    const cv::Point2f centre = (face[0] + face[16]) * 0.5f;
    const double yaw = yawDegrees * CV_PI / 180, pitch = pitchDegrees * CV_PI / 180;
    cv::RNG random(noiseSeed);
    FaceShape out{};
    for (std::size_t i = 0; i < face.size(); ++i) {
        const cv::Point2f p = face[i] - centre;
        const double z = eyes * depth(i, cv::Point2f(p.x / static_cast<float>(eyes),
                                                     p.y / static_cast<float>(eyes)));
        const double x = p.x * std::cos(yaw) + z * std::sin(yaw);
        const double zy = -p.x * std::sin(yaw) + z * std::cos(yaw);
        const double y = p.y * std::cos(pitch) - zy * std::sin(pitch);
        out[i] = centre + cv::Point2f(static_cast<float>(x + random.gaussian(0.01 * eyes)),
                                      static_cast<float>(y + random.gaussian(0.01 * eyes)));
    }
    return out;
}

TEST_F(FaceSDKLiveness, MotionCountsOnlyWhenItShowsAFacesDepth) {
    // A head: a rounded cap with the nose standing out of it. A print bent around a vertical
    // axis, one bent around a horizontal axis, a flat print.
    const auto head = [](std::size_t i, const cv::Point2f& p) {
        const double cap = 1.2 * std::sqrt(std::max(0.0, 1 - p.x * p.x / 2.6 - p.y * p.y / 4.0));
        const double nose =
            i >= 27 && i <= 35 ? 0.15 * static_cast<double>(std::min<std::size_t>(i - 26, 4)) : 0;
        return cap + nose;
    };
    const auto vertical = [](std::size_t, const cv::Point2f& p) {
        return 1.2 * std::sqrt(std::max(0.0, 1 - p.x * p.x / 2.6));
    };
    const auto horizontal = [](std::size_t, const cv::Point2f& p) {
        return 1.2 * std::sqrt(std::max(0.0, 1 - p.y * p.y / 4.0));
    };
    const auto flat = [](std::size_t, const cv::Point2f&) { return 0.0; };
    struct Case {
        const char* name;
        std::function<double(std::size_t, const cv::Point2f&)> depth;
        double yaw, pitch;  // amplitude over the window, degrees
        bool counts;
    };
    const std::vector<Case> cases = {
        {"head turning 10 degrees", head, 10, 0, true},
        {"head nodding 10 degrees", head, 0, 10, true},
        {"head still", head, 0, 0, false},
        {"print bent round a vertical axis, turning 30 degrees", vertical, 30, 0, false},
        {"print bent round a horizontal axis, nodding 30 degrees", horizontal, 0, 30, false},
        {"flat print turning 30 degrees", flat, 30, 5, false},
    };
    for (const Case& c : cases) {
        std::deque<FaceShape> shapes;
        for (int i = 0; i < 15; ++i) {
            const double t = (i - 7) / 7.0;
            shapes.push_back(
                TurnedShape(c.depth, c.yaw * t, c.pitch * t, static_cast<unsigned>(i + 1)));
        }
        const facesdk::FaceDepth depth = facesdk::DepthFromMotion(shapes);
        std::printf("[ depth ] %-56s ahead of centre line %.3f, of sides %.3f, consistency %.2f\n",
                    c.name, depth.aheadOfCentreLine, depth.aheadOfSides, depth.consistency);
        EXPECT_EQ(facesdk::DepthMotionShare(depth) > 0, c.counts) << c.name;
    }
}

TEST_F(FaceSDKLiveness, EyesOpenIsJudgedAgainstTheFacesOwnOpenEyes) {
    using facesdk::EyesOpenAgainstBaseline;
    EXPECT_EQ(EyesOpenAgainstBaseline(0.17, 0.17), 1.0);  // narrow eyes, wide open for them
    EXPECT_EQ(EyesOpenAgainstBaseline(0.31, 0.31), 1.0);
    EXPECT_EQ(EyesOpenAgainstBaseline(0.15, 0.31), 0.0);  // half the face's own opening
    EXPECT_NEAR(EyesOpenAgainstBaseline(0.75 * 0.31, 0.31), 0.5, 1e-9);
    // Shut eyes never make their own baseline.
    EXPECT_EQ(EyesOpenAgainstBaseline(0.08, 0.08), 0.0);
}

// Liveness of every frame of a sequence fed to a tracker set up as the tracking thread sets
// it, and what it says about the capture gate.
struct LivenessFigures {
    std::vector<float> liveness;
    float highest = 0;
    int aboveGate = 0;
};

template <typename FrameOf>
LivenessFigures Track(int frames, FrameOf frameOf) {
    TrackedCamera camera;
    LivenessFigures figures;
    for (int i = 0; i < frames; ++i) {
        const TrackedCamera::Seen seen = camera.Feed(frameOf(i));
        const float liveness = seen.ids.size() == 1 ? std::max(seen.liveness, 0.0f) : 0.0f;
        figures.liveness.push_back(liveness);
        figures.highest = std::max(figures.highest, liveness);
        figures.aboveGate += liveness > kLivenessGate ? 1 : 0;
    }
    return figures;
}

void Print(const std::string& name, int frames, const LivenessFigures& figures) {
    std::printf("[ liveness ] %-44s highest %.3f, above %.2f on %d of %d frames\n", name.c_str(),
                figures.highest, kLivenessGate, figures.aboveGate, frames);
}

TEST_F(FaceSDKLiveness, TheLiveHeadPassesTheGateAfterEachBlink) {
    const LivenessFigures live =
        Track(test::kLiveHeadFrames, [](int i) { return test::LiveHeadFrame(i); });
    Print("live head", test::kLiveHeadFrames, live);
    // Before the first blink ends only motion counts. The lids are fully up again at frames 37
    // and 82; the last frames of each blink, barely closed, may already count as open.
    for (int i = 0; i < 35; ++i) {
        EXPECT_LE(live.liveness[static_cast<std::size_t>(i)], 0.5f) << "frame " << i;
    }
    for (const int blinkEnd : {37, 82}) {
        const auto after = live.liveness.begin() + blinkEnd;
        EXPECT_GT(std::count_if(after, after + 8, [](float v) { return v > kLivenessGate; }), 4)
            << "after the blink ending at " << blinkEnd;
    }
    // The blink is forgotten one window after it.
    for (int i = 52; i < 79; ++i) {
        EXPECT_LE(live.liveness[static_cast<std::size_t>(i)], 0.5f) << "frame " << i;
    }
}

TEST_F(FaceSDKLiveness, EvidenceStartsOverWhenTheFaceIsLostOrJumps) {
    // The live head, its first blink cut by a frame without the face or by a jump of the face
    // across the picture: what came before may have been another picture.
    const QImage noFace = test::SceneFrame(test::FaceScene::NoFace, 0);
    const LivenessFigures lost =
        Track(50, [&](int i) { return i == 30 ? noFace : test::LiveHeadFrame(i); });
    const LivenessFigures jumped = Track(50, [](int i) {
        test::LiveHeadPose pose = test::LiveHeadPoseAt(i);
        pose.dx += i >= 30 ? 60 : 0;
        return test::LiveHeadFrame(pose, static_cast<unsigned>(i));
    });
    Print("live head, a frame lost in its blink", 50, lost);
    Print("live head, jumping in its blink", 50, jumped);
    EXPECT_EQ(lost.aboveGate, 0);
    EXPECT_EQ(jumped.aboveGate, 0);
}

// Every live head and every attack, frame by frame: each live head must reach the gate, no
// attack may in any frame.
struct TableCase {
    std::string name;
    bool live = false;
    int frames = test::kLiveHeadFrames;
    std::function<QImage(int)> frameOf;
};

void PrintTo(const TableCase& c, std::ostream* out) {
    *out << c.name;
}

std::string TableCaseName(const testing::TestParamInfo<TableCase>& info) {
    std::string name = (info.param.live ? "live_" : "attack_") + info.param.name;
    std::replace_if(
        name.begin(), name.end(),
        [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

class FaceSDKLivenessTable : public testing::TestWithParam<TableCase> {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(FSDK_Initialize(), kFaceSdkOk); }
};

// Plays the frames through the file camera (JPEG pictures at 30 frames a second) and the
// tracking thread on the real library, and judges every frame the thread published by the
// capture gate, reading the published values from the thread's log lines.
struct CapturePathFigures {
    LivenessFigures liveness;
    int passedGate = 0;  // frames that passed the whole capture gate
};

CapturePathFigures ThroughTheCapturePath(int frames, const std::function<QImage(int)>& frameOf) {
    test::TempDir folder;
    const auto camera = test::WriteFrames(folder.Path() / "camera", frames, frameOf);
    ::setenv(facesdk::kFileCameraVariable, camera.c_str(), 1);
    CapturePathFigures figures;
    test::CapturedLog log;
    EXPECT_TRUE(StartFaceEngine());
    FaceSDKApi& api = FaceEngineApi();
    std::vector<std::string> cameras;
    std::int32_t cameraCount = 0;
    std::vector<VideoFormat> formats;
    std::int32_t formatCount = 0;
    constexpr VideoFormat k720p{1280, 720, 24};
    if (api.GetCameraList(&cameras, &cameraCount) != kFaceSdkOk || cameras.empty() ||
        api.GetVideoFormatList(cameras.back(), &formats, &formatCount) != kFaceSdkOk ||
        std::find(formats.begin(), formats.end(), k720p) == formats.end()) {
        ADD_FAILURE() << "the file camera offers no 1280x720";
        return figures;
    }
    SetFaceCameraSelection({static_cast<std::int32_t>(cameras.size()) - 1,
                            static_cast<std::int32_t>(
                                std::find(formats.begin(), formats.end(), k720p) - formats.begin()),
                            cameras.back(), k720p});
    FaceSDKStopRequested = false;
    StartFaceSDKThread(nullptr, {});
    const auto frameStart = [](const std::string& m) {
        return m.rfind("FaceCount = ", 0) == 0 && m.find(" w = ") == std::string::npos;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    std::vector<std::string> lines;
    while (std::count_if(lines.begin(), lines.end(), frameStart) <= frames &&
           std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        lines = log.Messages();
    }
    FaceSDKStopRequested = true;
    if (const auto instance = FaceSDKThreadInstance()) {
        instance->Terminate();
    }
    ::unsetenv(facesdk::kFileCameraVariable);
    // Per frame: "FaceCount = n", and for one face the expression, the liveness text and
    // "FaceCount = 1 w = ... liveness = ...".
    int seen = -1;
    std::int64_t count = 0;
    float eyesOpen = 0;
    for (const std::string& line : lines) {
        if (frameStart(line)) {
            if (++seen == frames) {
                break;
            }
            count = std::stoll(line.substr(12));
            figures.liveness.liveness.push_back(0);
            eyesOpen = 0;
        } else if (seen >= 0 && line.rfind("AttributeValues = ", 0) == 0) {
            float value = 0;
            if (FSDK_GetValueConfidence(line.substr(18), "EyesOpen", &value) == kFaceSdkOk) {
                eyesOpen = value;
            }
        } else if (seen >= 0 && line.rfind("FaceCount = 1 w = ", 0) == 0) {
            const std::size_t at = line.find(" liveness = ");
            const int width = std::stoi(line.substr(18, at - 18));
            const float liveness = std::stof(line.substr(at + 12));
            figures.liveness.liveness.back() = liveness;
            figures.liveness.highest = std::max(figures.liveness.highest, liveness);
            figures.liveness.aboveGate += liveness > kLivenessGate ? 1 : 0;
            figures.passedGate +=
                JudgeCaptureGate(count, width, liveness, eyesOpen) == CaptureGate::Passed ? 1 : 0;
        }
    }
    EXPECT_EQ(static_cast<int>(figures.liveness.liveness.size()), frames);
    return figures;
}

TEST_P(FaceSDKLivenessTable, LiveHeadsReachTheGateAndAttacksStayBelowIt) {
    const TableCase& c = GetParam();
    const CapturePathFigures figures = ThroughTheCapturePath(c.frames, c.frameOf);
    std::printf(
        "[ capture path ] %-52s peak %.3f, above %.2f on %d, capture gate passed on %d "
        "of %d frames\n",
        c.name.c_str(), figures.liveness.highest, kLivenessGate, figures.liveness.aboveGate,
        figures.passedGate, c.frames);
    if (c.live) {
        EXPECT_GT(figures.passedGate, 0);
    } else {
        EXPECT_LE(figures.liveness.highest, kLivenessGate);
        EXPECT_EQ(figures.passedGate, 0);
    }
}

// Blinks of 100 to 500 ms at 30 frames a second: how shut the eyes are frame by frame.
const std::vector<double> kBlink100 = {0.6, 1, 0.5};
const std::vector<double> kBlink170 = {0.5, 1, 1, 0.6, 0.3};
const std::vector<double> kBlink300 = {0.4, 0.8, 1, 1, 1, 1, 0.7, 0.5, 0.3};
const std::vector<double> kBlink500 = {0.5, 0.9, 1, 1, 1, 1, 1, 1, 1, 1, 0.8, 0.6, 0.45, 0.3, 0.15};

const test::Portrait& TablePortrait(std::size_t index) {
    static const std::vector<test::Portrait> portraits = [] {
        std::vector<test::Portrait> all = {test::PackagedPortrait()};
        for (test::Portrait& p : test::ExamplePortraits(3)) {
            all.push_back(std::move(p));
        }
        return all;
    }();
    if (index >= portraits.size()) {
        throw std::runtime_error("dlib's example faces are not installed (libdlib19.1)");
    }
    return portraits[index];
}

std::vector<TableCase> TableCases() {
    std::vector<TableCase> cases;
    cases.push_back({"the demo's head", true, test::kLiveHeadFrames,
                     [](int i) { return test::LiveHeadFrame(i); }});
    struct Head {
        std::size_t portrait;  // 0 the packaged one, then dlib's example faces
        const std::vector<double>* blink;
        const char* blinkName;
        double yaw, pitch;
        std::vector<int> starts;
    };
    const std::vector<Head> heads = {
        {0, &kBlink100, "100 ms", 18, 3, {20, 50, 75}}, {0, &kBlink170, "170 ms", 10, 6, {25, 70}},
        {1, &kBlink300, "300 ms", 12, 3, {22, 66}},     {1, &kBlink100, "100 ms", 8, 8, {30, 60}},
        {2, &kBlink500, "500 ms", 20, 3, {15, 60}},     {2, &kBlink170, "170 ms", 5, 10, {24, 70}},
        {3, &kBlink300, "300 ms", 15, 4, {28, 68}},     {3, &kBlink500, "500 ms", 10, 5, {20, 62}},
    };
    for (const Head& h : heads) {
        char name[160];
        std::snprintf(name, sizeof name, "face %zu, blink %s, turning %.0f, nodding %.0f",
                      h.portrait, h.blinkName, h.yaw, h.pitch);
        cases.push_back({name, true, test::kLiveHeadFrames, [h](int i) {
                             test::LiveHeadScript script;
                             script.portrait = TablePortrait(h.portrait);
                             script.yawDegrees = h.yaw;
                             script.pitchDegrees = h.pitch;
                             script.blink = *h.blink;
                             script.blinkStarts = h.starts;
                             script.jpegQuality = 80;
                             return test::LiveHeadFrame(script, i);
                         }});
    }
    const auto attack = [&](PhotoAttack a, double tilt, int frames) {
        cases.push_back({test::PhotoAttackName(a, tilt), false, frames,
                         [a, tilt](int i) { return test::PhotoAttackFrame(a, i, tilt); }});
    };
    attack(PhotoAttack::StillPhoto, 0, 45);
    attack(PhotoAttack::RigidlyMovedPhoto, 0, 90);
    attack(PhotoAttack::SwappedPhotos, 0, 60);
    attack(PhotoAttack::LiveHeadOneFrameShut, 0, test::kLiveHeadFrames);
    attack(PhotoAttack::LiveHeadAbruptBlink, 0, test::kLiveHeadFrames);
    attack(PhotoAttack::LiveHeadCrossFadedBlink, 0, test::kLiveHeadFrames);
    attack(PhotoAttack::CrossFadedPhotos, 0, 90);
    attack(PhotoAttack::CurvedPrint, 0, 90);
    attack(PhotoAttack::CurvedCrossFadedPrint, 0, 90);
    attack(PhotoAttack::EyeHolePrint, 0, 90);
    for (const double tilt : {30.0, 40.0, 50.0}) {
        attack(PhotoAttack::TiltedPhoto, tilt, 45);
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, FaceSDKLivenessTable, testing::ValuesIn(TableCases()),
                         TableCaseName);

// The example faces of Debian's dlib package (libdlib19.1: PASCAL VOC pictures with the
// landmark model's own 68 points), each scaled to a webcam face and held still in front of
// the tracker.
using test::ExampleFace;

// The face cut out with its surroundings, scaled so the face is about 250 px wide, in the
// middle of a webcam frame.
QImage ExampleFaceFrame(const ExampleFace& face, int frame) {
    const QImage source(QString::fromStdString((test::ExampleFacesFolder() / face.file).string()));
    const int margin = face.box.width() / 2;
    const QRect around = face.box.adjusted(-margin, -margin, margin, margin);
    const double scale = 250.0 / face.box.width();
    QImage picture(test::kFaceFrameWidth, test::kFaceFrameHeight, QImage::Format_RGB888);
    picture.fill(test::kFaceBackground);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF size = QSizeF(around.size()) * scale;
    painter.drawImage(QRectF(QPointF(test::kFaceFrameWidth / 2.0, test::kFaceFrameHeight / 2.0) -
                                 QPointF(size.width() / 2, size.height() / 2),
                             size),
                      source, around);
    painter.end();
    return test::WithSensorNoise(picture, static_cast<unsigned>(frame));
}

TEST_F(FaceSDKLiveness, EveryExampleFaceWithOpenEyesCountsAsEyesOpen) {
    const std::vector<ExampleFace> faces = test::ExampleFaces();
    if (faces.empty()) {
        GTEST_SKIP() << "dlib's example faces are not installed (libdlib19.1)";
    }
    // Two of them have their eyes shut: a grimace and a laugh.
    const auto shut = [](const ExampleFace& f) {
        return (f.file == "2008_002506.jpg" && f.box.left() == 224) ||
               (f.file == "2008_007676.jpg" && f.box.left() == 226);
    };
    int open = 0, found = 0, countedOpen = 0, fixedRampNever = 0;
    for (const ExampleFace& face : faces) {
        if (shut(face)) {
            continue;
        }
        SCOPED_TRACE(face.file + " at " + std::to_string(face.box.left()) + "," +
                     std::to_string(face.box.top()));
        ++open;
        // What the fixed ramp of eye aspect ratios 0.20 to 0.26 could never call open.
        fixedRampNever += face.eyeRatio < 0.20 ? 1 : 0;
        TrackedCamera camera;
        camera.FocusOn(QPointF(test::kFaceFrameWidth / 2.0, test::kFaceFrameHeight / 2.0));
        TrackedCamera::Seen seen;
        for (int i = 0; i < 6; ++i) {
            seen = camera.Feed(ExampleFaceFrame(face, i));
        }
        if (seen.ids.empty()) {
            continue;  // too blurred at this scale for the detector
        }
        ++found;
        EXPECT_GT(seen.eyesOpen, kEyesOpenGate) << "eye ratio " << face.eyeRatio;
        countedOpen += seen.eyesOpen > kEyesOpenGate ? 1 : 0;
    }
    std::printf(
        "[ eyes open ] %d of the %d example faces with open eyes that the tracker found "
        "(of %d) counted open; a fixed ramp could never count %d of the %d\n",
        countedOpen, found, open, fixedRampNever, open);
    EXPECT_GE(found, open * 9 / 10);
}

}  // namespace
}  // namespace mirun

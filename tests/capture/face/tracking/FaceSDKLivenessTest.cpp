// Liveness and eyes-open of the face library: what one plane explains, what a blink is, the
// live head against the photo attacks made from the same portrait (each case prints its
// figures), and eyes-open across the example faces that Debian's dlib package ships.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QXmlStreamReader>
#include <opencv2/core.hpp>

#include "capture/face/forms/FaceCaptureGates.h"
#include "capture/face/library/FaceSDK.h"
#include "capture/face/tracking/FaceSDKLiveness.h"
#include "capture/face/tracking/FaceSDKTrackerParameters.h"
#include "tests/capture/face/TrackedCamera.h"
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

TEST_F(FaceSDKLiveness, ABlinkIsAGradualCloseAndOpenAgainstTheFacesOwnBaseline) {
    // Eye closure per frame as a share of the face's open eyes.
    struct Case {
        const char* name;
        double openEyes;  // the face's open-eye aspect ratio
        std::vector<double> shares;
        bool blink;
        int openBefore = 30;  // frames of open eyes that make the face's baseline first
    };
    const std::vector<double> gradual = {1, 1, 1, 1, 0.8, 0.7, 0.5, 0.4, 0.4, 0.5, 0.7, 0.8, 1};
    const std::vector<Case> cases = {
        {"gradual, narrow eyes", 0.17, gradual, true},
        {"gradual, wide eyes", 0.32, gradual, true},
        {"one frame read open on the way down",
         0.3,
         {1, 1, 1, 1, 0.8, 1, 0.7, 0.4, 0.4, 0.7, 0.8, 1},
         true},
        {"one frame shut", 0.3, {1, 1, 1, 1, 0.4, 1}, false},
        {"shut and opened at once", 0.3, {1, 1, 1, 1, 0.4, 0.4, 0.4, 0.4, 1}, false},
        {"closed gradually, opened at once", 0.3, {1, 1, 1, 1, 0.8, 0.7, 0.4, 0.4, 1}, false},
        {"one frame half shut each way", 0.3, {1, 1, 1, 1, 0.75, 0.4, 0.4, 0.4, 0.75, 1}, false},
        {"not seen open before", 0.3, {1, 0.8, 0.7, 0.4, 0.4, 0.7, 0.8, 1}, false, 0},
        {"too slow for a blink",
         0.3,
         {1,   1,   1,   1,   0.75, 0.4, 0.4, 0.4, 0.4,  0.4, 0.4,
          0.4, 0.4, 0.4, 0.4, 0.4,  0.4, 0.4, 0.4, 0.75, 1},
         false},
        {"half closed only", 0.3, {1, 1, 1, 1, 0.75, 0.7, 0.75, 1}, false},
    };
    TrackerParameters p;
    p.livenessFramesCount = 15;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LivenessEstimator estimator;
        for (int i = 0; i < c.openBefore; ++i) {
            estimator.Add(PortraitShape(c.openEyes), p);
        }
        if (c.openBefore > 0) {
            EXPECT_NEAR(estimator.OpenEyeBaseline(), std::max(c.openEyes, 0.16), 1e-3);
        }
        for (const double share : c.shares) {
            estimator.Add(PortraitShape(c.openEyes * share), p);
        }
        EXPECT_EQ(estimator.RecentBlink(), c.blink);
    }

    // A blink counts for one window after the eyes opened; starting over forgets it.
    LivenessEstimator estimator;
    for (const double share : gradual) {
        estimator.Add(PortraitShape(0.3 * share), p);
    }
    for (int i = 1; i < p.livenessFramesCount; ++i) {
        estimator.Add(PortraitShape(0.3), p);
        EXPECT_TRUE(estimator.RecentBlink()) << i;
    }
    estimator.Add(PortraitShape(0.3), p);
    EXPECT_FALSE(estimator.RecentBlink());
    for (const double share : gradual) {
        estimator.Add(PortraitShape(0.3 * share), p);
    }
    EXPECT_TRUE(estimator.RecentBlink());
    estimator.Restart();
    EXPECT_FALSE(estimator.RecentBlink());
    EXPECT_NEAR(estimator.OpenEyeBaseline(), 0.3, 1e-3);  // the face's own, kept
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

struct AttackCase {
    PhotoAttack attack;
    double tilt = 0;
    int frames = 60;
};

std::string AttackCaseName(const testing::TestParamInfo<AttackCase>& info) {
    std::string name = test::PhotoAttackName(info.param.attack, info.param.tilt);
    std::replace_if(
        name.begin(), name.end(),
        [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

class FaceSDKPhotoAttack : public testing::TestWithParam<AttackCase> {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(FSDK_Initialize(), kFaceSdkOk); }
};

TEST_P(FaceSDKPhotoAttack, StaysBelowTheLivenessGate) {
    const AttackCase& c = GetParam();
    const LivenessFigures figures =
        Track(c.frames, [&](int i) { return test::PhotoAttackFrame(c.attack, i, c.tilt); });
    Print(test::PhotoAttackName(c.attack, c.tilt), c.frames, figures);
    EXPECT_LE(figures.highest, kLivenessGate);
}

std::vector<AttackCase> AttackCases() {
    std::vector<AttackCase> cases = {
        {PhotoAttack::StillPhoto},
        {PhotoAttack::RigidlyMovedPhoto, 0, 90},
        {PhotoAttack::SwappedPhotos},
        {PhotoAttack::LiveHeadOneFrameShut, 0, test::kLiveHeadFrames},
        {PhotoAttack::LiveHeadAbruptBlink, 0, test::kLiveHeadFrames},
    };
    for (int tilt = 30; tilt <= 50; tilt += 2) {
        cases.push_back({PhotoAttack::TiltedPhoto, static_cast<double>(tilt), 45});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Attacks, FaceSDKPhotoAttack, testing::ValuesIn(AttackCases()),
                         AttackCaseName);

// The example faces of Debian's dlib package (libdlib19.1: PASCAL VOC pictures with the
// landmark model's own 68 points), each scaled to a webcam face and held still in front of
// the tracker.
struct ExampleFace {
    std::string file;
    QRect box;
    double eyeRatio = 0;  // from the shipped landmarks
};

const std::filesystem::path kExampleFaces = "/usr/share/doc/libdlib19.1/examples/faces";

std::vector<ExampleFace> ExampleFaces() {
    std::vector<ExampleFace> faces;
    for (const char* list :
         {"training_with_face_landmarks.xml", "testing_with_face_landmarks.xml"}) {
        QFile file(QString::fromStdString((kExampleFaces / list).string()));
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        QXmlStreamReader xml(&file);
        std::string picture;
        std::vector<QPointF> points;
        ExampleFace face;
        while (!xml.atEnd()) {
            xml.readNext();
            const auto attribute = [&](const char* name) {
                return xml.attributes().value(QString::fromLatin1(name)).toInt();
            };
            if (xml.isStartElement() && xml.name() == u"image") {
                picture = xml.attributes().value(QStringLiteral("file")).toString().toStdString();
            } else if (xml.isStartElement() && xml.name() == u"box") {
                face = {picture,
                        QRect(attribute("left"), attribute("top"), attribute("width"),
                              attribute("height")),
                        0};
                points.clear();
            } else if (xml.isStartElement() && xml.name() == u"part") {
                points.emplace_back(attribute("x"), attribute("y"));
            } else if (xml.isEndElement() && xml.name() == u"box" && points.size() == 68) {
                const auto d = [&](int a, int b) {
                    return std::hypot(points[a].x() - points[b].x(), points[a].y() - points[b].y());
                };
                const auto eye = [&](int f) {
                    return (d(f + 1, f + 5) + d(f + 2, f + 4)) / (2 * d(f, f + 3));
                };
                face.eyeRatio = (eye(36) + eye(42)) / 2;
                faces.push_back(face);
            }
        }
    }
    return faces;
}

// The face cut out with its surroundings, scaled so the face is about 250 px wide, in the
// middle of a webcam frame.
QImage ExampleFaceFrame(const ExampleFace& face, int frame) {
    const QImage source(QString::fromStdString((kExampleFaces / face.file).string()));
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
    const std::vector<ExampleFace> faces = ExampleFaces();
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

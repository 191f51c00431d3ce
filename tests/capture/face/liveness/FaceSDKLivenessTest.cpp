// Liveness and eyes-open of the face library: what one plane explains, what a blink is, what
// a moving lid shows that a cross-fade does not, which motion shows a face's depth, how long
// evidence lasts and when it starts over; then the table of live heads (several faces, two
// ways of making a head, natural pace and faster turns, blinks of 100 to 500 ms) and photo
// attacks played through the file camera, the tracking thread and the capture gate (each case
// prints its figures and the margin of each rule); and eyes-open across the example faces that
// Debian's dlib package ships.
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
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "capture/face/KavixFaceRecognition.h"
#include "capture/face/camera/FaceSDKCameras.h"
#include "capture/face/forms/FaceCaptureGates.h"
#include "capture/face/library/FaceSDK.h"
#include "capture/face/library/FaceSDKDetection.h"
#include "capture/face/library/FaceSDKEngine.h"
#include "capture/face/library/FaceSDKLandmarks.h"
#include "capture/face/library/FaceSDKTrackerParameters.h"
#include "capture/face/liveness/FaceSDKBlink.h"
#include "capture/face/liveness/FaceSDKDepthMotion.h"
#include "capture/face/liveness/FaceSDKLidMotion.h"
#include "capture/face/liveness/FaceSDKLiveness.h"
#include "capture/face/liveness/FaceSDKLivenessScore.h"
#include "capture/face/liveness/FaceSDKPlane.h"
#include "capture/face/liveness/FaceSDKSurfaceFollower.h"
#include "capture/face/tracking/FaceSDKThread.h"
#include "tests/capture/face/TrackedCamera.h"
#include "tests/support/CapturedLog.h"
#include "tools/standin/TempDir.h"
#include "tools/standin/face/FaceFixtures.h"
#include "tools/standin/face/LiveHeadFixture.h"
#include "tools/standin/face/MeshHeadFixture.h"

namespace mirun {
namespace {
namespace landmark = facesdk::landmark;

using facesdk::FaceShape;
using facesdk::LivenessEstimator;
using facesdk::LivenessEvidence;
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

    // A turn moves each point by its depth: the nose stands out of the face.
    const float eyes = static_cast<float>(cv::norm(facesdk::EyeLine(face)));
    FaceShape turned = face;
    for (int i = landmark::kNoseTop; i <= landmark::kNostrilsLast; ++i) {
        turned[static_cast<std::size_t>(i)].x += 0.12f * eyes;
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

// A frame as the tracker sees it: the grey picture, lightly smoothed, and the landmarks the
// library fits on it.
struct FittedFrame {
    cv::Mat gray;
    FaceShape shape{};
};

FittedFrame Fitted(const QImage& frame) {
    const QImage grey = frame.convertToFormat(QImage::Format_Grayscale8);
    const cv::Mat view(grey.height(), grey.width(), CV_8U, const_cast<uchar*>(grey.constBits()),
                       static_cast<std::size_t>(grey.bytesPerLine()));
    FittedFrame fitted;
    cv::GaussianBlur(view, fitted.gray, cv::Size(0, 0), 1.0);
    const auto found = facesdk::FindFaces(fitted.gray, 100, 5);
    if (found.empty()) {
        ADD_FAILURE() << "no face in the frame";
        return fitted;
    }
    fitted.shape =
        facesdk::FitDetectedFace(fitted.gray, facesdk::RefineFace(fitted.gray, found[0], 5).box)
            .shape;
    return fitted;
}

TEST_F(FaceSDKLiveness, ALidMovingDownIsNearerAStepThanABlendOfTheOpenAndTheShutEyes) {
    // Both ways of making a head: the skin above the eye stretched down over it, and a lid
    // painted down with a lash line at its edge. Each against the same eyes cross-faded.
    struct Way {
        const char* name;
        std::function<QImage(double closed, bool crossFaded)> frame;
    };
    const auto placed = [](const QImage& portrait) {
        QImage frame(test::kFaceFrameWidth, test::kFaceFrameHeight, QImage::Format_RGB888);
        frame.fill(test::kFaceBackground);
        QPainter painter(&frame);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setTransform(test::FacePlacement(portrait, 1.2, 0, 0, 0));
        painter.drawImage(QPointF(0, 0), portrait);
        painter.end();
        return test::WithSensorNoise(frame, 5);
    };
    const test::MeshHead painted(test::PackagedPortrait());
    const test::MeshHead faded(test::PackagedPortrait(), test::MeshSurface::Head,
                               test::MeshEyes::CrossFaded);
    const std::vector<Way> ways = {
        {"stretched lids",
         [&](double closed, bool crossFaded) {
             return placed(crossFaded ? test::Blend(test::FacePortrait(),
                                                    test::FacePortraitWithEyesClosed(), closed)
                                      : test::FacePortraitWithEyesClosedBy(closed));
         }},
        {"painted lids", [&](double closed, bool crossFaded) {
             test::LiveHeadPose pose;
             pose.eyesClosed = closed;
             return (crossFaded ? faded : painted).Frame(pose, 5);
         }}};
    for (const Way& way : ways) {
        const FittedFrame open = Fitted(way.frame(0, false));
        const FittedFrame shut = Fitted(way.frame(1, false));
        const auto patches = [&](const FittedFrame& f) {
            return facesdk::EyePatches(facesdk::CutEyeRegion(f.gray, f.shape), open.shape);
        };
        const cv::Mat openEyes = patches(open), shutEyes = patches(shut);
        const cv::Range rows = facesdk::LidRows(open.shape);
        // A blink counts when one frame part of the way is nearer a step than a blend; every
        // frame of a cross-fade is nearer the blend.
        std::vector<cv::Mat> lids, blends;
        for (const double part : {0.3, 0.5, 0.7}) {
            lids.push_back(patches(Fitted(way.frame(part, false))));
            blends.push_back(patches(Fitted(way.frame(part, true))));
            const facesdk::LidFrame lid =
                facesdk::JudgeLidFrame(openEyes, shutEyes, lids.back(), rows);
            const facesdk::LidFrame blend =
                facesdk::JudgeLidFrame(openEyes, shutEyes, blends.back(), rows);
            std::printf(
                "[ lid ] %s closed %.1f: lid %.2f open, likeness %.2f; blend %.2f open, "
                "likeness %.2f (limit %.2f)\n",
                way.name, part, lid.openWeight, lid.lidLikeness, blend.openWeight,
                blend.lidLikeness, facesdk::kLeastLidLikeness);
            EXPECT_LT(blend.lidLikeness, lid.lidLikeness) << way.name << " " << part;
        }
        EXPECT_GE(facesdk::MostLidLike(openEyes, shutEyes, lids, rows), facesdk::kLeastLidLikeness)
            << way.name;
        EXPECT_LT(facesdk::MostLidLike(openEyes, shutEyes, blends, rows),
                  facesdk::kLeastLidLikeness)
            << way.name;
        // A photo swapped: every frame is the open or the shut one, none part of the way.
        EXPECT_EQ(facesdk::MostLidLike(openEyes, shutEyes, {shutEyes, openEyes}, rows),
                  facesdk::kNoLidFrame);
    }
}

// The portrait's landmarks given depth (eye distances towards the camera), turned about the
// vertical axis and nodded, seen without perspective.
FaceShape TurnedShape(const std::function<double(std::size_t, const cv::Point2f&)>& depth,
                      double yawDegrees, double pitchDegrees, unsigned noiseSeed) {
    const FaceShape face = PortraitShape(0.3);
    const double eyes = cv::norm(facesdk::EyeLine(face));
    const cv::Point2f centre = (face[landmark::kJawFirst] + face[landmark::kJawLast]) * 0.5f;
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

// A head: a rounded cap with the nose standing out of it.
double HeadDepth(std::size_t i, const cv::Point2f& p) {
    const double cap = 1.2 * std::sqrt(std::max(0.0, 1 - p.x * p.x / 2.6 - p.y * p.y / 4.0));
    const double nose =
        i >= 27 && i <= 35 ? 0.15 * static_cast<double>(std::min<std::size_t>(i - 26, 4)) : 0;
    return cap + nose;
}

// A head swaying at a natural pace (a period of 2.4 s at 30 frames a second) and nodding.
FaceShape SwayingHead(int frame, double swayDegrees = 10) {
    return TurnedShape(HeadDepth, swayDegrees * std::sin(2 * CV_PI * frame / 72),
                       3 * std::sin(2 * CV_PI * frame / 100), static_cast<unsigned>(frame + 1));
}

TEST_F(FaceSDKLiveness, MotionCountsOnlyWhenTheNoseStandsOutOfEverySurfaceBentRoundOneAxis) {
    // Prints bent round a vertical, a horizontal and a slanting axis, and a flat print, each
    // turned or nodded far more than the head.
    const auto bent = [](double across, double down) {
        return [=](std::size_t, const cv::Point2f& p) {
            const double u = across * p.x + down * p.y;
            return 1.2 * std::sqrt(std::max(0.0, 1 - u * u / 2.6));
        };
    };
    const auto flat = [](std::size_t, const cv::Point2f&) { return 0.0; };
    struct Case {
        const char* name;
        std::function<double(std::size_t, const cv::Point2f&)> depth;
        double yaw, pitch;  // amplitude, degrees
        bool counts;
    };
    const std::vector<Case> cases = {
        {"head swaying 10 degrees", HeadDepth, 10, 3, true},
        {"head nodding 5 degrees", HeadDepth, 0, 5, true},
        {"head still", HeadDepth, 0, 0, false},
        {"print bent round a vertical axis, swaying 30 degrees", bent(1, 0), 30, 3, false},
        {"print bent round a horizontal axis, nodding 30 degrees", bent(0, 1), 3, 30, false},
        {"print bent round a slanting axis, swaying 10 degrees", bent(0.7, 0.7), 10, 3, false},
        {"flat print swaying 30 degrees", flat, 30, 5, false},
    };
    // Over six liveness windows: evidence builds over more than one.
    const int window = facesdk::kEvidenceWindows * 15;
    for (const Case& c : cases) {
        facesdk::DepthMotion motion;
        for (int i = 0; i < window; ++i) {
            motion.Add(
                TurnedShape(c.depth, c.yaw * std::sin(2 * CV_PI * i / 72),
                            c.pitch * std::sin(2 * CV_PI * i / 100), static_cast<unsigned>(i + 1)),
                window);
        }
        const facesdk::FaceDepth depth = motion.Depth();
        std::printf("[ depth ] %-56s nose stands out %.4f (%.1f standard errors), share %.2f\n",
                    c.name, depth.noseStandOut, depth.significance,
                    facesdk::DepthMotionShare(depth));
        EXPECT_EQ(depth.frames, window);
        EXPECT_EQ(facesdk::DepthMotionShare(depth) > 0, c.counts) << c.name;
        if (c.counts) {
            EXPECT_EQ(facesdk::DepthMotionShare(depth), 1.0) << c.name;
        }
    }
}

TEST(FaceSDKLivenessScore, DepthCountsAsFarAsThePicturesOwnNoseShowsItAndABlinkOnlyWithDepth) {
    LivenessEvidence live;
    live.fill = 1;
    live.depth.noseStandOut = 0.03;
    live.depth.significance = 20;
    live.steadySurfaceStandOut = 0.03;
    live.recentBlink = true;
    struct Case {
        const char* name;
        std::function<void(LivenessEvidence&)> change;
        double figure;
    };
    const std::vector<Case> cases = {
        {"a head that turned and blinked", [](LivenessEvidence&) {}, 1.0},
        {"no blink: depth alone stays under the gate",
         [](LivenessEvidence& e) { e.recentBlink = false; }, 0.5},
        {"half a liveness window tracked", [](LivenessEvidence& e) { e.fill = 0.5; }, 0.5},
        {"the picture's own nose as a print's: the blink counts for nothing either",
         [](LivenessEvidence& e) { e.steadySurfaceStandOut = 0.005; }, 0.0},
        {"the picture's own nose part of the way: 1.5 times it is 0.015, 5/8 of the share",
         [](LivenessEvidence& e) { e.steadySurfaceStandOut = 0.01; }, 0.5 * 0.625 + 0.5},
        {"landmarks slipping over the picture",
         [](LivenessEvidence& e) { e.typicalSlip = facesdk::kMostTypicalSlip + 0.001; }, 0.0},
    };
    for (const Case& c : cases) {
        LivenessEvidence e = live;
        c.change(e);
        EXPECT_NEAR(facesdk::LivenessScore(e), c.figure, 1e-9) << c.name;
    }
}

TEST_F(FaceSDKLiveness, FollowedPointsGoWithThePictureNotWithTheLandmarks) {
    // A textured picture moved by a few pixels, and landmarks whose nose runs further
    // than the picture did, as the model's nose does on a bent print.
    cv::Mat before(test::kFaceFrameHeight, test::kFaceFrameWidth, CV_8U);
    cv::randu(before, 0, 255);
    cv::GaussianBlur(before, before, cv::Size(0, 0), 2);
    const cv::Point2f moved(3.4f, -2.2f);
    cv::Mat after;
    cv::warpAffine(before, after, cv::Matx23d(1, 0, moved.x, 0, 1, moved.y), before.size());
    const FaceShape first = PortraitShape(0.3);
    FaceShape second = Moved(first, [&](const cv::Point2f& p) { return p + moved; });
    for (int p = landmark::kNoseBridgeFirst; p <= landmark::kNostrilsLast; ++p) {
        second[static_cast<std::size_t>(p)].x += 2;
    }
    second[landmark::kLeftEye + 1].y += 3;  // a lid coming down
    facesdk::SurfaceFollower follower;
    EXPECT_EQ(follower.Follow(before, first), first);
    const FaceShape followed = follower.Follow(after, second);
    for (const int p : {landmark::kNoseTip, landmark::kNostrilsFirst, landmark::kChin,
                        landmark::kLeftBrowInner, landmark::kMouthRightCorner}) {
        const auto i = static_cast<std::size_t>(p);
        EXPECT_NEAR(followed[i].x, first[i].x + moved.x, 0.2) << p;
        EXPECT_NEAR(followed[i].y, first[i].y + moved.y, 0.2) << p;
    }
    // The eyes are not followed: their lids move.
    EXPECT_EQ(followed[landmark::kLeftEye + 1], second[landmark::kLeftEye + 1]);
}

TEST_F(FaceSDKLiveness, AOneFrameMisfitIsLeftOutAndANewShapeOrPictureThatStaysStartsOver) {
    LivenessEstimator estimator;
    TrackerParameters parameters;
    parameters.livenessFramesCount = 15;
    const cv::Mat gray(test::kFaceFrameHeight, test::kFaceFrameWidth, CV_8U, cv::Scalar(128));
    int frame = 0;
    const auto feed = [&](const FaceShape& shape) {
        return estimator.Add(shape, gray, parameters);
    };
    for (; frame < 60; ++frame) {
        feed(SwayingHead(frame));
    }
    const double before = facesdk::DepthShare(estimator.Evidence());
    ASSERT_GT(before, 0.5);
    // One frame fitted astray (the jaw line pulled out), then the face again: held back for a
    // frame, then left out, and the evidence goes on.
    FaceShape misfit = SwayingHead(frame);
    for (int i = landmark::kJawFirst; i <= landmark::kJawLast; ++i) {
        cv::Point2f& jaw = misfit[static_cast<std::size_t>(i)];
        jaw.x += (jaw.x - misfit[landmark::kNoseTip].x) * 0.3f;
    }
    EXPECT_EQ(feed(misfit), 0.0);
    ++frame;
    EXPECT_GT(feed(SwayingHead(frame++)), 0.0);
    EXPECT_EQ(estimator.Evidence().glitches, 1);
    EXPECT_GT(estimator.Evidence().depth.frames, 55);
    // Another face in its place, which stays: the evidence starts over with it.
    FaceShape other = SwayingHead(frame);
    for (std::size_t i = 27; i <= 35; ++i) {
        other[i].y += 25;
    }
    for (std::size_t i = 48; i < 68; ++i) {
        other[i].y -= 20;
    }
    ASSERT_GT(UnexplainedByPlane(SwayingHead(frame), other), facesdk::kLargestShapeStep);
    EXPECT_EQ(feed(other), 0.0);
    EXPECT_LT(feed(other), 0.1);
    EXPECT_EQ(estimator.Evidence().depth.frames, 2);
    EXPECT_EQ(estimator.Evidence().glitches, 0);

    // Another picture behind the same landmarks: the picture around them is suddenly another.
    LivenessEstimator swapped;
    cv::Mat first(gray.size(), CV_8U), second(gray.size(), CV_8U);
    cv::randu(first, 0, 255);
    cv::randu(second, 0, 255);
    const FaceShape held = SwayingHead(0, 0);
    for (int i = 0; i < 20; ++i) {
        swapped.Add(held, first, parameters);
    }
    EXPECT_EQ(swapped.Evidence().depth.frames, 20);
    EXPECT_GT(swapped.Evidence().leastPictureLikeness, 0.99);
    EXPECT_EQ(swapped.Add(held, second, parameters), 0.0);
    swapped.Add(held, second, parameters);
    EXPECT_EQ(swapped.Evidence().depth.frames, 2);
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

int CountAbove(const LivenessFigures& figures, int from, int to, float level) {
    return static_cast<int>(std::count_if(figures.liveness.begin() + from,
                                          figures.liveness.begin() + to,
                                          [&](float v) { return v > level; }));
}

TEST_F(FaceSDKLiveness, ABlinkCountsWhileItIsRecent) {
    // A person at a natural pace who blinks once, for 333 ms from frame 20: the lids are up
    // again at frame 30.
    test::NaturalPace pace = test::NaturalHeadMotion();
    pace.blinks.resize(1);
    constexpr int kFrames = 160;
    pace.frames = kFrames;
    const LivenessFigures live = Track(kFrames, [&](int i) {
        return test::LiveHeadFrame(test::PackagedPortrait(), test::NaturalPoseAt(pace, i),
                                   static_cast<unsigned>(i));
    });
    Print("natural pace, one blink", kFrames, live);
    // Before the lids come up again only the face's depth counts.
    EXPECT_EQ(CountAbove(live, 0, 26, 0.5f), 0);
    // Once its lids have been judged the gate passes, for as long as the blink is recent:
    // six liveness windows of 15 frames.
    const int forgotten = 30 + facesdk::kEvidenceWindows * 15;
    EXPECT_GT(CountAbove(live, 30, 45, kLivenessGate), 5);
    EXPECT_GT(CountAbove(live, 45, forgotten - 5, kLivenessGate), forgotten - 55);
    EXPECT_EQ(CountAbove(live, forgotten + 5, kFrames, 0.5f), 0);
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

// Every live head and every attack, frame by frame: each live head must reach the gate on
// several frames, no attack may in any frame.
struct TableCase {
    std::string name;
    bool live = false;
    int frames = test::kLiveHeadFrames;
    std::function<QImage(int)> frameOf;
    // A live head the rules refuse, and why: reported, not required to pass.
    std::string refusedBecause;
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

// A live head passes the whole capture gate on at least this many frames.
constexpr int kLeastLivePasses = 3;

// Plays the frames through the file camera (JPEG pictures at 30 frames a second) and the
// tracking thread on the real library, and judges every frame the thread published by the
// capture gate, reading the published values from the thread's log lines.
struct CapturePathFigures {
    LivenessFigures liveness;
    int passedGate = 0;  // frames that passed the whole capture gate
};

CapturePathFigures ThroughTheCapturePath(const std::filesystem::path& camera, int frames) {
    const test::ScopedFileCamera fileCamera(camera);
    CapturePathFigures figures;
    test::CapturedLog log;
    EXPECT_TRUE(StartFaceEngine());
    FaceSDKApi& api = FaceEngineApi();
    std::vector<std::string> cameras;
    std::int32_t cameraCount = 0;
    std::vector<VideoFormat> formats;
    std::int32_t formatCount = 0;
    // The frames' own size (1280 x 720 from the station's camera, 640 x 480 from a smaller one).
    const cv::Size size = cv::imread((camera / "frame_0000.jpg").string()).size();
    const auto ofTheFrames = [&](const VideoFormat& f) {
        return f.Width == size.width && f.Height == size.height;
    };
    if (api.GetCameraList(&cameras, &cameraCount) != kFaceSdkOk || cameras.empty() ||
        api.GetVideoFormatList(cameras.back(), &formats, &formatCount) != kFaceSdkOk ||
        std::find_if(formats.begin(), formats.end(), ofTheFrames) == formats.end()) {
        ADD_FAILURE() << "the file camera offers no format of its frames' size";
        return figures;
    }
    const auto format = std::find_if(formats.begin(), formats.end(), ofTheFrames);
    SetFaceCameraSelection({static_cast<std::int32_t>(cameras.size()) - 1,
                            static_cast<std::int32_t>(format - formats.begin()), cameras.back(),
                            *format});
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

// What each rule made of a case: the same pictures, decoded as the file camera decodes them,
// fed to a tracker set up as the thread sets it, with the evidence behind each frame's figure.
struct RuleFigures {
    std::vector<float> liveness;
    double highestStandOut = 0;
    double highestSurfaceStandOut = 0;  // of the picture's own features, steadily
    int blinksJudged = 0;
    int blinksPassed = 0;
    double mostLidLike = facesdk::kNoLidFrame;
    double largestShapeStep = 0;
    double leastPictureLikeness = 1;
    double largestTypicalSlip = 0;
    int glitches = 0;
};

RuleFigures ThroughEachRule(const std::filesystem::path& camera, int frames) {
    TrackedCamera tracker;
    RuleFigures figures;
    LivenessEvidence last;
    for (int i = 0; i < frames; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%04d.jpg", i);
        const FaceImageHandle image =
            facesdk::AddImage(cv::imread((camera / name).string(), cv::IMREAD_COLOR));
        const TrackedCamera::Seen seen = tracker.Feed(image);
        FSDK_FreeImage(image);
        figures.liveness.push_back(seen.ids.size() == 1 ? std::max(seen.liveness, 0.0f) : 0.0f);
        if (seen.ids.size() != 1) {
            continue;
        }
        const LivenessEvidence& e = seen.evidence;
        figures.highestStandOut = std::max(figures.highestStandOut, e.depth.noseStandOut);
        figures.highestSurfaceStandOut =
            std::max(figures.highestSurfaceStandOut, e.steadySurfaceStandOut);
        if (e.lidLikeness != last.lidLikeness && e.lidLikeness > facesdk::kNoLidFrame) {
            ++figures.blinksJudged;
            figures.blinksPassed += facesdk::LidsMoved(e.lidLikeness) ? 1 : 0;
            figures.mostLidLike = std::max(figures.mostLidLike, e.lidLikeness);
        }
        figures.largestShapeStep = std::max(figures.largestShapeStep, e.largestShapeStep);
        figures.leastPictureLikeness =
            std::min(figures.leastPictureLikeness, e.leastPictureLikeness);
        figures.largestTypicalSlip = std::max(figures.largestTypicalSlip, e.typicalSlip);
        figures.glitches += e.glitches > last.glitches ? 1 : 0;
        last = e;
    }
    return figures;
}

TEST_P(FaceSDKLivenessTable, LiveHeadsReachTheGateAndAttacksStayBelowIt) {
    const TableCase& c = GetParam();
    test::TempDir folder;
    const auto camera = test::WriteFrames(folder.Path() / "camera", c.frames, c.frameOf);
    const CapturePathFigures gate = ThroughTheCapturePath(camera, c.frames);
    const RuleFigures rules = ThroughEachRule(camera, c.frames);
    // An attack's margin is how far its peak stays under the gate.
    std::printf(
        "[ capture path ] %-58s peak %.3f (gate less peak %+.3f), above %.2f on %d, capture gate "
        "passed on %d of %d frames\n",
        c.name.c_str(), gate.liveness.highest, kLivenessGate - gate.liveness.highest, kLivenessGate,
        gate.liveness.aboveGate, gate.passedGate, c.frames);
    // Each rule's measure and its margin: how far the case is from the rule's bound, on the
    // side a live head needs (a negative margin is a rule the case does not pass).
    std::printf(
        "[ rules ] %-58s nose stands out %.4f (margin %+.4f over %.3f, full share at %.3f), "
        "the picture's own nose steadily %.4f (counts up to %.1f times it); "
        "blinks whose lids moved %d of %d, most lid-like %.2f (margin %+.2f over %.2f); largest "
        "shape step %.3f (margin %+.3f under %.2f), %d frame(s) left out; least picture likeness "
        "%.2f (margin %+.2f over %.2f); largest typical slip %.4f (margin %+.4f under %.3f)\n",
        c.name.c_str(), rules.highestStandOut, rules.highestStandOut - facesdk::kPrintNoseStandOut,
        facesdk::kPrintNoseStandOut, facesdk::kFaceNoseStandOut, rules.highestSurfaceStandOut,
        facesdk::kLandmarksOverSurface, rules.blinksPassed, rules.blinksJudged, rules.mostLidLike,
        rules.mostLidLike - facesdk::kLeastLidLikeness, facesdk::kLeastLidLikeness,
        rules.largestShapeStep, facesdk::kLargestShapeStep - rules.largestShapeStep,
        facesdk::kLargestShapeStep, rules.glitches, rules.leastPictureLikeness,
        rules.leastPictureLikeness - facesdk::kLeastPictureLikeness, facesdk::kLeastPictureLikeness,
        rules.largestTypicalSlip, facesdk::kMostTypicalSlip - rules.largestTypicalSlip,
        facesdk::kMostTypicalSlip);
    // The evidence read beside the thread belongs to the figures the thread published.
    ASSERT_EQ(rules.liveness.size(), gate.liveness.liveness.size());
    for (std::size_t i = 0; i < rules.liveness.size(); ++i) {
        EXPECT_NEAR(rules.liveness[i], gate.liveness.liveness[i], 1e-4) << "frame " << i;
    }
    if (c.live && !c.refusedBecause.empty()) {
        // A known limit: it stays refused for its reason, or the table is out of date.
        std::printf("[ refused ] %s: %s\n", c.name.c_str(), c.refusedBecause.c_str());
        EXPECT_EQ(gate.passedGate, 0);
    } else if (c.live) {
        EXPECT_GE(gate.passedGate, kLeastLivePasses);
    } else {
        EXPECT_LE(gate.liveness.highest, kLivenessGate);
        EXPECT_EQ(gate.passedGate, 0);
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

// Four seconds of natural pace.
constexpr int kNaturalFrames = 120;

// A head made the second way (or a print shown by the same camera), moving at `pace`.
std::function<QImage(int)> MeshScene(const test::Portrait& portrait, test::MeshSurface surface,
                                     test::MeshEyes eyes, const test::NaturalPace& pace,
                                     std::optional<test::PrintBend> bend = std::nullopt) {
    const auto mesh =
        std::make_shared<const test::MeshHead>(portrait, surface, eyes, test::MeshCamera{}, bend);
    return [mesh, pace](int i) {
        return mesh->Frame(test::NaturalPoseAt(pace, i), static_cast<unsigned>(i));
    };
}

// The same, at the other natural pace with its sway taking `swayFrames`.
std::function<QImage(int)> MeshScene(std::size_t portrait, test::MeshSurface surface,
                                     test::MeshEyes eyes, double swayFrames) {
    return MeshScene(TablePortrait(portrait), surface, eyes,
                     test::OtherNaturalHeadMotion(swayFrames));
}

// A head that turns and does not nod, or nods and does not turn, and one nodding 8 degrees.
test::NaturalPace TurnOnly(test::NaturalPace pace) {
    pace.nodDegrees = 0;
    return pace;
}
test::NaturalPace NodOnly(test::NaturalPace pace) {
    pace.swayDegrees = 0;
    pace.nodDegrees = 8;
    return pace;
}
test::NaturalPace SwayAndNod(test::NaturalPace pace) {
    pace.nodDegrees = 8;
    return pace;
}

// The first way of making a head, any portrait, at `pace`, through the camera's compression.
std::function<QImage(int)> LiveScene(const test::Portrait& portrait,
                                     const test::NaturalPace& pace) {
    return [portrait, pace](int i) {
        return test::LiveHeadFrame(portrait, test::NaturalPoseAt(pace, i), static_cast<unsigned>(i),
                                   80);
    };
}

// A person of the first or the second way of making a head at `pace`, seen by the station's
// 1280 x 720 camera or by a 640 x 480 one.
enum class Renderer { First, Second };
enum class Camera { Wide, Small };
std::function<QImage(int)> PersonScene(const test::Portrait& portrait, Renderer renderer,
                                       const test::NaturalPace& pace,
                                       Camera camera = Camera::Wide) {
    const std::function<QImage(int)> frameOf =
        renderer == Renderer::Second
            ? MeshScene(portrait, test::MeshSurface::Head, test::MeshEyes::Lids, pace)
            : LiveScene(portrait, pace);
    if (camera == Camera::Wide) {
        return frameOf;
    }
    return
        [frameOf](int i) { return test::ThroughSmallCamera(frameOf(i), static_cast<unsigned>(i)); };
}

test::NaturalPace PaceOf(Renderer renderer) {
    return renderer == Renderer::Second ? test::OtherNaturalHeadMotion(72)
                                        : test::NaturalHeadMotion();
}

// A small slow sway: 5 degrees either way over four seconds, nodding 2 (or not at all).
test::NaturalPace SmallSlowSway(test::NaturalPace pace, double nodDegrees) {
    pace.swayDegrees = 5;
    pace.swayFrames = 120;
    pace.nodDegrees = nodDegrees;
    return pace;
}

// A pace with some of its values set.
using Pace = test::NaturalPace;
std::function<Pace(Pace)> Set(std::vector<std::pair<double Pace::*, double>> values) {
    return [values](Pace pace) {
        for (const auto& [field, value] : values) {
            pace.*field = value;
        }
        return pace;
    };
}

// Classes of live people at the counter, each on both ways of making a head and another face
// each: how they move, how they look, how the camera and the light show them.
void AddPeopleAtTheCounter(std::vector<TableCase>& cases) {
    struct Person {
        std::string what;
        std::function<test::NaturalPace(test::NaturalPace)> pace;
        std::function<test::Portrait(test::Portrait)> looks;
        Camera camera;
        std::size_t firstFace, secondFace;
        // Why the rules refuse the person on the second way of making a head, if they do.
        std::string secondRefusedBecause;
    };
    const auto same = [](test::Portrait p) { return p; };
    const auto as = [](test::NaturalPace pace) { return pace; };
    const std::string underFullShare =
        "the picture's own nose, followed on smooth skin, shows too little depth: it caps the "
        "landmarks' nose under the share a blink needs (or the landmarks' own is under it)";
    const std::vector<Person> people = {
        {"small slow sway, nodding 2", [](auto p) { return SmallSlowSway(p, 2); }, same,
         Camera::Wide, 1, 1, underFullShare},
        {"small slow sway, no nod", [](auto p) { return SmallSlowSway(p, 0); }, same, Camera::Wide,
         2, 0, underFullShare},
        {"sway 8 without a nod", Set({{&Pace::swayDegrees, 8}, {&Pace::nodDegrees, 0}}), same,
         Camera::Wide, 3, 2, underFullShare},
        {"turning to one side only", Set({{&Pace::swayDegrees, 5}, {&Pace::lookYawDegrees, 5}}),
         same, Camera::Wide, 0, 3, underFullShare},
        {"looking down 10", Set({{&Pace::lookPitchDegrees, 10}}), same, Camera::Wide, 2, 3, ""},
        {"looking up 10", Set({{&Pace::lookPitchDegrees, -10}}), same, Camera::Wide, 3, 0, ""},
        {"nose standing out 70 %", as,
         [](test::Portrait p) { return test::WithNoseStandingOut(std::move(p), 0.7); },
         Camera::Wide, 1, 2, underFullShare},
        {"640 x 480 camera", as, same, Camera::Small, 0, 1, ""},
        {"strong light from above", as,
         [](test::Portrait p) { return test::LitFromAbove(std::move(p)); }, Camera::Wide, 1, 0,
         "the eyes' landmarks in the shaded sockets do not close far enough for a blink"},
        {"one blink, small slow sway",
         [](auto p) {
             p = SmallSlowSway(p, 2);
             p.blinks.resize(1);
             p.blinks[0].start = 50;
             return p;
         },
         same, Camera::Wide, 0, 2, underFullShare},
    };
    for (const Person& person : people) {
        for (const Renderer renderer : {Renderer::First, Renderer::Second}) {
            const bool second = renderer == Renderer::Second;
            const std::size_t face = second ? person.secondFace : person.firstFace;
            cases.push_back(
                {"face " + std::to_string(face) + (second ? ", second head, " : ", ") + person.what,
                 true, kNaturalFrames,
                 PersonScene(person.looks(TablePortrait(face)), renderer,
                             person.pace(PaceOf(renderer)), person.camera),
                 second ? person.secondRefusedBecause : ""});
        }
    }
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
    // A person asked to look into the camera, every face, both ways of making a head.
    for (std::size_t face = 0; face < 4; ++face) {
        cases.push_back({"face " + std::to_string(face) + ", natural pace", true, kNaturalFrames,
                         [face](int i) {
                             return test::LiveHeadFrame(
                                 TablePortrait(face),
                                 test::NaturalPoseAt(test::NaturalHeadMotion(), i),
                                 static_cast<unsigned>(i), 80);
                         }});
        const double sway = face % 2 == 0 ? 90 : 60;
        cases.push_back({"face " + std::to_string(face) + ", second head, natural pace, sway " +
                             std::to_string(static_cast<int>(sway / 30)) + " s",
                         true, kNaturalFrames,
                         MeshScene(face, test::MeshSurface::Head, test::MeshEyes::Lids, sway)});
    }
    // Heads that only turn or only nod, and heads wearing glasses with dark rims.
    const auto faceName = [](std::size_t face) { return "face " + std::to_string(face); };
    for (std::size_t face = 0; face < 4; ++face) {
        cases.push_back({faceName(face) + ", turning only", true, kNaturalFrames,
                         LiveScene(TablePortrait(face), TurnOnly(test::NaturalHeadMotion()))});
        cases.push_back(
            {faceName(face) + ", second head, turning only", true, kNaturalFrames,
             MeshScene(TablePortrait(face), test::MeshSurface::Head, test::MeshEyes::Lids,
                       TurnOnly(test::OtherNaturalHeadMotion(72)))});
    }
    for (const std::size_t face : {0, 2}) {
        cases.push_back({faceName(face) + ", nodding only", true, kNaturalFrames,
                         LiveScene(TablePortrait(face), NodOnly(test::NaturalHeadMotion()))});
        cases.push_back(
            {faceName(face) + ", glasses", true, kNaturalFrames,
             LiveScene(test::WithGlassesRims(TablePortrait(face)), test::NaturalHeadMotion())});
    }
    for (const std::size_t face : {1, 3}) {
        cases.push_back(
            {faceName(face) + ", second head, nodding only", true, kNaturalFrames,
             MeshScene(TablePortrait(face), test::MeshSurface::Head, test::MeshEyes::Lids,
                       NodOnly(test::OtherNaturalHeadMotion(72)))});
        cases.push_back(
            {faceName(face) + ", second head, glasses", true, kNaturalFrames,
             MeshScene(test::WithGlassesRims(TablePortrait(face)), test::MeshSurface::Head,
                       test::MeshEyes::Lids, test::OtherNaturalHeadMotion(72)),
             // The rims throw the landmark model off these two faces' eyes and brows.
             face == 1 ? "the eyes' landmarks read less than half open on most frames, and the "
                         "picture's own nose is not followed"
                       : "the landmarks slip over the picture by more than kMostTypicalSlip"});
    }
    AddPeopleAtTheCounter(cases);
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
    // The second way: prints bent round a vertical axis and held flat, moved at a natural
    // pace, their eyes cross-faded or blinking with lids (a bent or flat screen replaying a
    // blink), and the head itself with its blinks cross-faded.
    using test::MeshEyes;
    using test::MeshSurface;
    cases.push_back({"print bent round a vertical axis, natural pace, eyes cross-faded", false,
                     kNaturalFrames,
                     MeshScene(0, MeshSurface::BentPrint, MeshEyes::CrossFaded, 72)});
    cases.push_back({"print bent round a vertical axis, natural pace, lids blinking", false,
                     kNaturalFrames, MeshScene(1, MeshSurface::BentPrint, MeshEyes::Lids, 72)});
    cases.push_back({"slow replay of a flat print moved at natural pace, lids blinking", false,
                     kNaturalFrames, MeshScene(2, MeshSurface::FlatPrint, MeshEyes::Lids, 90)});
    cases.push_back({"slow replay of a flat print moved at natural pace, eyes cross-faded", false,
                     kNaturalFrames,
                     MeshScene(3, MeshSurface::FlatPrint, MeshEyes::CrossFaded, 90)});
    for (const std::size_t face : {0, 3}) {
        cases.push_back({"face " + std::to_string(face) + ", second head, blinks cross-faded",
                         false, kNaturalFrames,
                         MeshScene(face, MeshSurface::Head, MeshEyes::CrossFaded, 72)});
    }
    // Masks: a print with eye holes, bent, worn by a person who turns, nods 8 degrees and blinks
    // behind the holes; both ways of making a head.
    struct Mask {
        std::size_t face;
        test::PrintBend bend;
        bool second;
    };
    const std::vector<Mask> masks = {
        {0, {0, 0.6}, false},  {1, {90, 1.0}, false},  {2, {30, 0.8}, false}, {0, {45, 0.8}, false},
        {3, {60, 0.6}, false}, {2, {-45, 1.0}, false}, {1, {0, 0.8}, true},   {0, {90, 0.6}, true},
        {3, {30, 0.6}, true},  {0, {45, 0.8}, true},   {2, {60, 1.0}, true},  {1, {-45, 0.8}, true},
    };
    for (const Mask& m : masks) {
        const test::Portrait& portrait = TablePortrait(m.face);
        cases.push_back({faceName(m.face) + (m.second ? ", second head" : "") +
                             ", eye-hole mask bent round " + test::PrintBendName(m.bend),
                         false, kNaturalFrames,
                         m.second ? MeshScene(portrait, MeshSurface::EyeHoleMask, MeshEyes::Lids,
                                              SwayAndNod(test::OtherNaturalHeadMotion(72)), m.bend)
                                  : std::function<QImage(int)>([&portrait, m](int i) {
                                        return test::EyeHoleMaskFrame(
                                            portrait, m.bend, SwayAndNod(test::NaturalHeadMotion()),
                                            i);
                                    })});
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

// The face library's tracker: its parameter text, IDs per camera, positions, expression and
// liveness over the generated camera sequences, and the attribute texts.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/face/FaceSDK.h"
#include "capture/face/FaceSDKTrackerParameters.h"
#include "tests/support/FaceFixtures.h"

namespace mirun {
namespace {

using facesdk::SetTrackerParameters;
using facesdk::TrackerParameters;
using test::FaceScene;
using test::LoadedFaceImage;
using test::SceneFrame;

// What the tracking thread sets, in its order.
constexpr const char* kThreadParameters =
    "RecognizeFaces=false; HandleArbitraryRotations=false; DetermineFaceRotationAngle=false; "
    "InternalResizeWidth=100; FaceDetectionThreshold=5;";

// The test turns determineFaceRotationAngle on first, so the assertion shows the thread's text
// switching it off rather than a default left untouched.
TEST(FaceSDKTrackerParameters, ReadsTheTrackingThreadsText) {
    TrackerParameters p;
    p.determineFaceRotationAngle = true;
    std::int32_t errorPosition = -1;
    ASSERT_EQ(SetTrackerParameters(p, kThreadParameters, &errorPosition), kFaceSdkOk);
    // A successful parse reports error position 0.
    EXPECT_EQ(errorPosition, 0);
    EXPECT_FALSE(p.recognizeFaces);
    EXPECT_FALSE(p.handleArbitraryRotations);
    EXPECT_FALSE(p.determineFaceRotationAngle);
    EXPECT_EQ(p.internalResizeWidth, 100);
    EXPECT_EQ(p.faceDetectionThreshold, 5);

    // These four pairs are the ones the Tracker helper below sets one by one after the thread's
    // text. An alpha of "1" must read back as exactly 1.0.
    for (const auto& [name, value] : {std::pair{"DetectLiveness", "true"},
                                      {"SmoothAttributeLiveness", "true"},
                                      {"AttributeLivenessSmoothingAlpha", "1"},
                                      {"LivenessFramesCount", "15"}}) {
        ASSERT_EQ(facesdk::SetTrackerParameter(p, name, value), kFaceSdkOk) << name;
    }
    EXPECT_TRUE(p.detectLiveness);
    EXPECT_TRUE(p.smoothAttributeLiveness);
    EXPECT_EQ(p.attributeLivenessSmoothingAlpha, 1.0);
    EXPECT_EQ(p.livenessFramesCount, 15);
}

// Positions count characters from the start of the text and point at the start of the faulty
// pair's name, with blanks skipped. "DetectLiveness=true;" is 20 characters, so a pair right after
// it is at 20. After one blank it is at 21, as with Bogus, and after two blanks at 22. A bad value
// such as "abc" also reports its pair's start, 20, and not the value.
TEST(FaceSDKTrackerParameters, RefusesAFaultyTextWholeAndPointsAtTheFault) {
    struct Case {
        std::string text;
        std::int32_t code;
        std::int32_t position;
    };
    // The limits these cases show: LivenessFramesCount refuses 0 and 301, the alpha refuses 0 and
    // 1.5, RecognizeFaces and HandleArbitraryRotations accept only false, the threshold refuses
    // -1, and "yes" is not a boolean.
    const Case cases[] = {
        {"Colour=red;", kFaceSdkParameterNotFound, 0},
        {"DetectLiveness=true; Bogus", kFaceSdkSyntaxError, 21},
        {"DetectLiveness=true;InternalResizeWidth=abc;", kFaceSdkSyntaxError, 20},
        {"DetectLiveness=true;InternalResizeWidth=;", kFaceSdkSyntaxError, 20},
        {"DetectLiveness=yes", kFaceSdkSyntaxError, 0},
        {"DetectLiveness=true;  LivenessFramesCount=0", kFaceSdkUnsupportedValue, 22},
        {"DetectLiveness=true;LivenessFramesCount=301", kFaceSdkUnsupportedValue, 20},
        {"DetectLiveness=true;AttributeLivenessSmoothingAlpha=1.5", kFaceSdkUnsupportedValue, 20},
        {"DetectLiveness=true;AttributeLivenessSmoothingAlpha=0", kFaceSdkUnsupportedValue, 20},
        {"DetectLiveness=true;RecognizeFaces=true", kFaceSdkUnsupportedValue, 20},
        {"DetectLiveness=true;HandleArbitraryRotations=true", kFaceSdkUnsupportedValue, 20},
        {"DetectLiveness=true;FaceDetectionThreshold=-1", kFaceSdkUnsupportedValue, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TrackerParameters p;
        std::int32_t errorPosition = -1;
        EXPECT_EQ(SetTrackerParameters(p, c.text, &errorPosition), c.code);
        EXPECT_EQ(errorPosition, c.position);
        // Every case but the first begins with a valid DetectLiveness=true. So a false here shows
        // that the valid pairs before the fault were not applied either.
        EXPECT_FALSE(p.detectLiveness);  // nothing of the text was taken
    }
}

// Names match regardless of case, blanks around names, values and separators are skipped, an empty
// pair between ";;" is ignored, and the error-position pointer may be null.
TEST(FaceSDKTrackerParameters, AcceptsBlanksCaseAndEmptyPairs) {
    TrackerParameters p;
    EXPECT_EQ(SetTrackerParameters(p, "  detectliveness = TRUE ;; livenessframescount=5", nullptr),
              kFaceSdkOk);
    EXPECT_TRUE(p.detectLiveness);
    EXPECT_EQ(p.livenessFramesCount, 5);
    // An empty text is accepted.
    EXPECT_EQ(SetTrackerParameters(p, "", nullptr), kFaceSdkOk);
    EXPECT_EQ(SetTrackerParameters(p, "AttributeLivenessSmoothingAlpha=0.25", nullptr), kFaceSdkOk);
    EXPECT_EQ(p.attributeLivenessSmoothingAlpha, 0.25);
}

// FSDK_GetValueConfidence reads one named float out of a "Name=value;" attribute text.
TEST(FaceSDKAttributeValues, ConfidencesAreReadByName) {
    struct Case {
        std::string text;
        std::string name;
        std::int32_t code;
        float value;
    };
    // The name lookup ignores case and blanks. A missing name gives ValueNotFound. A non-numeric
    // value, trailing characters after the number, or a pair without '=' gives SyntaxError.
    const Case cases[] = {
        {"Smile=0.250000;EyesOpen=0.750000;", "Smile", kFaceSdkOk, 0.25f},
        {"Smile=0.250000;EyesOpen=0.750000;", "EyesOpen", kFaceSdkOk, 0.75f},
        {"Liveness=0.85;", "Liveness", kFaceSdkOk, 0.85f},  // exactly the float 0.85
        {" liveness = 1 ", "Liveness", kFaceSdkOk, 1.0f},
        {"Smile=0.25;", "Liveness", kFaceSdkValueNotFound, 0},
        {"", "Smile", kFaceSdkValueNotFound, 0},
        {"Smile=abc;", "Smile", kFaceSdkSyntaxError, 0},
        {"Smile=0.5x;", "Smile", kFaceSdkSyntaxError, 0},
        {"Smile;", "Smile", kFaceSdkSyntaxError, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " / " + c.name);
        float value = -1;
        EXPECT_EQ(FSDK_GetValueConfidence(c.text, c.name, &value), c.code);
        // Whenever the call fails, the output must keep its -1 sentinel, so a failed lookup writes
        // nothing.
        EXPECT_EQ(value, c.code == kFaceSdkOk ? c.value : -1);
    }
}

// One tracked camera: frames go in, the thread's questions come back answered.
class Tracker {
public:
    using Parameters = std::vector<std::pair<std::string, std::string>>;

    // The default pairs are the tracking thread's liveness settings. The thread's fixed text is
    // applied first, then each pair in order.
    explicit Tracker(const Parameters& parameters = {{"DetectLiveness", "true"},
                                                     {"SmoothAttributeLiveness", "true"},
                                                     {"AttributeLivenessSmoothingAlpha", "1"},
                                                     {"LivenessFramesCount", "15"}}) {
        EXPECT_EQ(FSDK_CreateTracker(&handle_), kFaceSdkOk);
        std::int32_t errorPosition = 0;
        EXPECT_EQ(FSDK_SetTrackerMultipleParameters(handle_, kThreadParameters, &errorPosition),
                  kFaceSdkOk);
        for (const auto& [name, value] : parameters) {
            EXPECT_EQ(FSDK_SetTrackerParameter(handle_, name, value), kFaceSdkOk) << name;
        }
    }
    ~Tracker() { FSDK_FreeTracker(handle_); }

    // One frame's answers: every tracked ID, plus the first face's position, EyesOpen confidence
    // and liveness. A value of -1 marks a field that was not read.
    struct Seen {
        std::vector<std::int64_t> ids;
        TFacePosition position;  // of the first face
        float eyesOpen = -1;
        float liveness = -1;
        std::int32_t livenessResult = kFaceSdkOk;
    };

    // Feeds one frame on the given camera index. When a face is found, it asks only about the
    // first ID: position and features come from the tracker, then the Expression and Liveness
    // attributes come from the image using those features. The liveness result is kept rather than
    // asserted, so tests can check for AttributeNotDetected.
    Seen Feed(const QImage& frame, std::int64_t camera = 0) {
        LoadedFaceImage image(frame);
        Seen seen;
        std::int64_t count = 0;
        // Room for 256 IDs. "sizeof ids" passes the buffer size in bytes, which the library checks
        // against the face count, as RefusesWhatItCannotAnswer shows with a buffer for one ID.
        std::int64_t ids[256];
        EXPECT_EQ(FSDK_FeedFrame(handle_, camera, image.Handle(), &count, ids, sizeof ids),
                  kFaceSdkOk);
        seen.ids.assign(ids, ids + count);
        // With no face, the ID list is empty and every other field stays at its default.
        if (count == 0) {
            return seen;
        }
        FSDK_Features features{};
        EXPECT_EQ(FSDK_GetTrackerFacePosition(handle_, camera, ids[0], &seen.position), kFaceSdkOk);
        EXPECT_EQ(FSDK_GetTrackerFacialFeatures(handle_, camera, ids[0], &features), kFaceSdkOk);
        char values[1024];
        EXPECT_EQ(FSDK_DetectFacialAttributeUsingFeatures(image.Handle(), features, "Expression",
                                                          values, sizeof values),
                  kFaceSdkOk);
        EXPECT_EQ(FSDK_GetValueConfidence(values, "EyesOpen", &seen.eyesOpen), kFaceSdkOk);
        seen.livenessResult = FSDK_DetectFacialAttributeUsingFeatures(
            image.Handle(), features, "Liveness", values, sizeof values);
        if (seen.livenessResult == kFaceSdkOk) {
            EXPECT_EQ(FSDK_GetValueConfidence(values, "Liveness", &seen.liveness), kFaceSdkOk);
        }
        return seen;
    }

    FaceTrackerHandle Handle() const { return handle_; }

private:
    FaceTrackerHandle handle_ = 0;
};

// FSDK_Initialize runs once for the whole suite, before any Tracker is created.
class FaceSDKTracker : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(FSDK_Initialize(), kFaceSdkOk); }
};

// One tracker sees every frame of the moving, blinking sequence. Each frame must show exactly one
// face keeping frame 0's ID, a width within 8% of 288 px, angle 0, and a liveness in [0, 1].
TEST_F(FaceSDKTracker, FollowsTheMovingBlinkingFaceAndFindsItAlive) {
    Tracker tracker;
    std::vector<Tracker::Seen> frames;
    for (int i = 0; i < test::kMovingFaceFrames; ++i) {
        frames.push_back(tracker.Feed(SceneFrame(FaceScene::MovingBlinking, i)));
        ASSERT_EQ(frames.back().ids.size(), 1u) << "frame " << i;
    }
    for (int i = 0; i < test::kMovingFaceFrames; ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        const Tracker::Seen& seen = frames[static_cast<std::size_t>(i)];
        EXPECT_EQ(seen.ids[0], frames[0].ids[0]);  // one face, one ID throughout
        EXPECT_NEAR(seen.position.w, 288, 0.08 * 288);
        EXPECT_EQ(seen.position.angle, 0);  // the thread asks for no angle
        ASSERT_EQ(seen.livenessResult, kFaceSdkOk);
        EXPECT_GE(seen.liveness, 0.0f);
        EXPECT_LE(seen.liveness, 1.0f);
        // The eyes-open check is skipped when this pose or the one before has the eyes closed,
        // which allows a one-frame lag after a blink. For frame 0 it consults pose -1.
        if (!test::MovingFacePose(i).eyesClosed && !test::MovingFacePose(i - 1).eyesClosed) {
            EXPECT_GT(seen.eyesOpen, 0.5f);
        }
    }
    // Shut eyes read as shut on more than five frames in a row, and wide open before: the
    // thread's blink indicator can fire.
    int longestShut = 0;
    // Finds the longest run of consecutive frames in 60..69 whose EyesOpen is below 0.1. The run
    // resets to 0 on any frame at or above that. Shut on frames 62..68, for example, gives 7,
    // which passes the more-than-five check.
    for (int run = 0, i = 60; i < 70; ++i) {
        run = frames[static_cast<std::size_t>(i)].eyesOpen < 0.1f ? run + 1 : 0;
        longestShut = std::max(longestShut, run);
    }
    EXPECT_GT(longestShut, 5);
    EXPECT_GT(frames[59].eyesOpen, 0.9f);

    // Liveness grows while the window fills, stays at half without a blink, and passes the
    // capture gate's 0.85 once the face has blinked.
    EXPECT_LT(frames[0].liveness, 0.1f);
    // Frame 19 has a full 15-frame window but no blink yet, so only the motion half can count: at
    // most 0.5.
    EXPECT_LE(frames[19].liveness, 0.5f);
    // From frame 31 on, every frame must exceed 0.85, the capture gate's threshold.
    for (int i = 31; i < test::kMovingFaceFrames; ++i) {
        EXPECT_GT(frames[static_cast<std::size_t>(i)].liveness, 0.85f) << "frame " << i;
    }
}

// The same still image, fed 30 times, must earn exactly zero liveness on every frame.
TEST_F(FaceSDKTracker, AStillPictureStaysLifeless) {
    Tracker tracker;
    const QImage still = SceneFrame(FaceScene::Still, 0);
    for (int i = 0; i < 30; ++i) {
        const Tracker::Seen seen = tracker.Feed(still);
        ASSERT_EQ(seen.ids.size(), 1u);
        EXPECT_EQ(seen.liveness, 0.0f) << "frame " << i;
    }
    // Shut eyes never opened do not make a blink either.
    Tracker closed;
    const QImage shut = SceneFrame(FaceScene::ClosedEyes, 0);
    for (int i = 0; i < 20; ++i) {
        const Tracker::Seen seen = closed.Feed(shut);
        ASSERT_EQ(seen.ids.size(), 1u);
        EXPECT_LT(seen.eyesOpen, 0.5f);
        EXPECT_LE(seen.liveness, 0.5f);
    }
}

// Two faces keep two distinct, stable IDs over three frames. A frame with no face drops both, and
// a face seen afterwards gets a fresh ID.
TEST_F(FaceSDKTracker, CountsEveryFaceAndNone) {
    Tracker tracker;
    std::vector<std::int64_t> firstIds;
    for (int i = 0; i < 3; ++i) {
        const Tracker::Seen seen = tracker.Feed(SceneFrame(FaceScene::TwoFaces, 0));
        ASSERT_EQ(seen.ids.size(), 2u);
        EXPECT_NE(seen.ids[0], seen.ids[1]);
        if (firstIds.empty()) {
            firstIds = seen.ids;
        }
        EXPECT_EQ(seen.ids, firstIds);
    }
    EXPECT_TRUE(tracker.Feed(SceneFrame(FaceScene::NoFace, 0)).ids.empty());
    TFacePosition position;
    // After the empty frame, an ID tracked before answers IdNotFound instead of its last position.
    EXPECT_EQ(FSDK_GetTrackerFacePosition(tracker.Handle(), 0, firstIds[0], &position),
              kFaceSdkIdNotFound);

    // A face that comes back is a new face.
    const Tracker::Seen back = tracker.Feed(SceneFrame(FaceScene::TooSmall, 0));
    ASSERT_EQ(back.ids.size(), 1u);
    EXPECT_EQ(std::count(firstIds.begin(), firstIds.end(), back.ids[0]), 0);
    // The TooSmall face is about 226 px wide, against the 288 px of PassingFace.
    EXPECT_NEAR(back.position.w, 226, 0.08 * 226);
}

// Each camera index keeps its own tracks. IDs differ between cameras and stay stable over repeated
// frames. An ID asked for on another camera, or on index 2 which was never fed, answers
// IdNotFound.
TEST_F(FaceSDKTracker, KeepsIdsPerCameraIndex) {
    Tracker tracker;
    const QImage still = SceneFrame(FaceScene::Still, 0);
    const QImage small = SceneFrame(FaceScene::TooSmall, 0);
    const auto first0 = tracker.Feed(still, 0).ids;
    const auto first1 = tracker.Feed(small, 1).ids;
    ASSERT_EQ(first0.size(), 1u);
    ASSERT_EQ(first1.size(), 1u);
    EXPECT_NE(first0[0], first1[0]);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(tracker.Feed(still, 0).ids, first0);
        EXPECT_EQ(tracker.Feed(small, 1).ids, first1);
    }
    // Each camera answers for its own faces only.
    TFacePosition position;
    EXPECT_EQ(FSDK_GetTrackerFacePosition(tracker.Handle(), 0, first1[0], &position),
              kFaceSdkIdNotFound);
    EXPECT_EQ(FSDK_GetTrackerFacePosition(tracker.Handle(), 2, first0[0], &position),
              kFaceSdkIdNotFound);
    ASSERT_EQ(FSDK_GetTrackerFacePosition(tracker.Handle(), 1, first1[0], &position), kFaceSdkOk);
    // The width below 250 px shows that the answer is camera 1's small face.
    EXPECT_LT(position.w, 250);
}

// Four trackers see the same 40 frames: window lengths of 5 and 15, smoothing with alpha 0.5, and
// no liveness at all.
TEST_F(FaceSDKTracker, LivenessHonoursItsParameters) {
    // Half the score is motion; the moving face earns it all once the window is full, so
    // the fifth frame shows the window's length.
    Tracker fiveFrames({{"DetectLiveness", "true"}, {"LivenessFramesCount", "5"}});
    Tracker fifteenFrames({{"DetectLiveness", "true"}, {"LivenessFramesCount", "15"}});
    Tracker smoothed({{"DetectLiveness", "true"},
                      {"LivenessFramesCount", "15"},
                      {"SmoothAttributeLiveness", "true"},
                      {"AttributeLivenessSmoothingAlpha", "0.5"}});
    // An empty pair list still applies the thread's text, which never turns DetectLiveness on, so
    // every liveness query answers AttributeNotDetected.
    Tracker withoutLiveness(Tracker::Parameters{});
    std::vector<float> five, fifteen, halfSmoothed;
    for (int i = 0; i < 40; ++i) {
        const QImage frame = SceneFrame(FaceScene::MovingBlinking, i);
        five.push_back(fiveFrames.Feed(frame).liveness);
        fifteen.push_back(fifteenFrames.Feed(frame).liveness);
        halfSmoothed.push_back(smoothed.Feed(frame).liveness);
        EXPECT_EQ(withoutLiveness.Feed(frame).livenessResult, kFaceSdkAttributeNotDetected);
    }
    // The motion half is scaled by the window's fill. Five moving frames fill a 5-frame window,
    // giving 0.5. In a 15-frame window they give 0.5 × 5 / 15 ≈ 0.167.
    EXPECT_NEAR(five[4], 0.5f, 0.01f);
    EXPECT_NEAR(fifteen[4], 0.5f * 5 / 15, 0.01f);
    // Where the unsmoothed score steps up at the blink, the smoothed one takes half the step.
    const auto step =
        std::find_if(fifteen.begin() + 15, fifteen.end(), [](float v) { return v > 0.9f; });
    // The search starts at frame 15, when the 15-frame window is full, and takes the first score
    // above 0.9 as the step made by the blink.
    ASSERT_NE(step, fifteen.end());
    const auto at = static_cast<std::size_t>(step - fifteen.begin());
    // Alpha 0.5 makes each smoothed value equal (new raw + previous smoothed) / 2. A raw 1.0 after
    // a smoothed 0.5, for example, gives 0.75, which is still under the 0.85 gate that the next
    // line checks.
    EXPECT_NEAR(halfSmoothed[at], (fifteen[at] + halfSmoothed[at - 1]) / 2, 0.01f);
    EXPECT_LT(halfSmoothed[at], 0.85f);
}

// Checks the error answers: an ID buffer too small, bad image and tracker handles, an unknown
// parameter name, liveness asked of an image never fed, and a double free.
TEST_F(FaceSDKTracker, RefusesWhatItCannotAnswer) {
    Tracker tracker;
    LoadedFaceImage image(SceneFrame(FaceScene::TwoFaces, 0));
    std::int64_t count = -1;
    std::int64_t oneId = 0;
    // A buffer for one ID and two faces fails with InsufficientBuffer, yet count still reports 2,
    // so a caller learns the size it needs.
    EXPECT_EQ(FSDK_FeedFrame(tracker.Handle(), 0, image.Handle(), &count, &oneId, sizeof oneId),
              kFaceSdkInsufficientBuffer);
    EXPECT_EQ(count, 2);
    // -5 is used as a handle that was never created, first as the image and then as the tracker.
    EXPECT_EQ(FSDK_FeedFrame(tracker.Handle(), 0, -5, &count, &oneId, sizeof oneId),
              kFaceSdkInvalidHandle);
    EXPECT_EQ(FSDK_FeedFrame(-5, 0, image.Handle(), &count, &oneId, sizeof oneId),
              kFaceSdkInvalidHandle);
    std::int32_t errorPosition = 0;
    EXPECT_EQ(FSDK_SetTrackerMultipleParameters(-5, kThreadParameters, &errorPosition),
              kFaceSdkInvalidHandle);
    EXPECT_EQ(FSDK_SetTrackerParameter(tracker.Handle(), "Colour", "red"),
              kFaceSdkParameterNotFound);

    // An image no tracker was fed has no liveness.
    LoadedFaceImage unfed(SceneFrame(FaceScene::Still, 0));
    FSDK_Features features{};
    char values[1024];
    EXPECT_EQ(FSDK_DetectFacialAttributeUsingFeatures(unfed.Handle(), features, "Liveness", values,
                                                      sizeof values),
              kFaceSdkAttributeNotDetected);

    FaceTrackerHandle freed = 0;
    ASSERT_EQ(FSDK_CreateTracker(&freed), kFaceSdkOk);
    EXPECT_EQ(FSDK_FreeTracker(freed), kFaceSdkOk);
    // The second free of the same handle answers InvalidHandle, so a freed handle is no longer
    // recognized.
    EXPECT_EQ(FSDK_FreeTracker(freed), kFaceSdkInvalidHandle);
}

}  // namespace
}  // namespace mirun

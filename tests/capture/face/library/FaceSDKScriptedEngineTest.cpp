// The scripted face engine answers the tracking thread's calls exactly as scripted, so the
// gate and counter tests built on it test the thread and not the script.
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/ScriptedFaceEngine.h"

namespace mirun {
namespace {

using test::FaceCall;
using test::ScriptedFace;
using test::ScriptedFaceEngine;
using test::ScriptedFrame;

// The thread's calls for one frame; the confidences it reads, -1 where a call failed.
struct FrameSeen {
    // Calls the scripted face engine directly, in the sequence the tracking thread uses, to show
    // that it returns the scripted values unchanged. RunFrame plays one frame: grab, feed to the
    // tracker and convert to a bitmap; for exactly one face it also reads position, features, and
    // the expression and liveness confidences; then it frees the image. The first test walks a
    // five-frame script through six grabs, checking counts, exact floats, a missing liveness
    // value, a failed grab and the repeat of the last frame, then the engine's open counts. The
    // second covers scripted call failures, a grab with nothing scripted, and a hook that holds
    // another thread inside CreateTracker.
    std::int32_t grab = kFaceSdkOk;
    // Stays -1 when the grab failed, because the frame is never fed.
    std::int64_t count = -1;
    // Stay -1 unless exactly one face was reported.
    float smile = -1, eyesOpen = -1, liveness = -1;
    // Kept so that a liveness value missing from the attribute answer can be seen.
    std::int32_t livenessRead = kFaceSdkOk;
};

// Returns straight after a failed grab, so nothing is fed or freed for that frame; otherwise the
// image is freed at the end, which the OpenImages check later relies on.
FrameSeen RunFrame(FaceSDKApi& api, FaceCameraHandle camera, FaceTrackerHandle tracker) {
    FrameSeen seen;
    FaceImageHandle image = 0;
    seen.grab = api.GrabFrame(camera, &image);
    if (seen.grab != kFaceSdkOk) {
        return seen;
    }
    // Room for 256 ids; the buffer's byte size is passed as its length.
    std::int64_t ids[256];
    EXPECT_EQ(api.FeedFrame(tracker, 0, image, &seen.count, ids, sizeof ids), kFaceSdkOk);
    QImage bitmap;
    EXPECT_EQ(api.SaveImageToHBitmap(image, &bitmap), kFaceSdkOk);
    if (seen.count == 1) {
        TFacePosition position;
        FSDK_Features features{};
        char values[1024];
        EXPECT_EQ(api.GetTrackerFacePosition(tracker, 0, ids[0], &position), kFaceSdkOk);
        EXPECT_EQ(api.GetTrackerFacialFeatures(tracker, 0, ids[0], &features), kFaceSdkOk);
        EXPECT_EQ(api.DetectFacialAttributeUsingFeatures(image, features, "Expression", values,
                                                         sizeof values),
                  kFaceSdkOk);
        // The smile and eyes-open lookups are not checked for errors; only the liveness lookup's
        // result is kept.
        api.GetValueConfidence(values, "Smile", &seen.smile);
        api.GetValueConfidence(values, "EyesOpen", &seen.eyesOpen);
        EXPECT_EQ(api.DetectFacialAttributeUsingFeatures(image, features, "Liveness", values,
                                                         sizeof values),
                  kFaceSdkOk);
        seen.livenessRead = api.GetValueConfidence(values, "Liveness", &seen.liveness);
    }
    EXPECT_EQ(api.FreeImage(image), kFaceSdkOk);
    return seen;
}

TEST(FaceSDKScriptedEngine, AnswersTheThreadsCallsExactlyAsScripted) {
    ScriptedFaceEngine engine;
    // Four kinds of frame: values exactly on the thresholds, two faces, a liveness value missing
    // from the answer, and a failed grab.
    ScriptedFrame threshold;
    threshold.faces = {ScriptedFace{.smile = 0.7f, .eyesOpen = 0.5f, .liveness = 0.85f}};
    ScriptedFrame twoFaces;
    twoFaces.faces = {ScriptedFace{.id = 1}, ScriptedFace{.id = 2}};
    ScriptedFrame unreadable;
    unreadable.faces = {ScriptedFace{}};
    unreadable.livenessValueMissing = true;
    ScriptedFrame broken;
    broken.grabResult = kFaceSdkGrabFailed;
    // threshold is scripted again at the end, so the frame that repeats is a normal one.
    engine.AddFrames({threshold, twoFaces, unreadable, broken, threshold});

    // Set to -1 until the engine fills them in.
    FaceCameraHandle camera = -1;
    FaceTrackerHandle tracker = -1;
    ASSERT_EQ(engine.OpenVideoCamera(ScriptedFaceEngine::kCameraName, &camera), kFaceSdkOk);
    ASSERT_EQ(engine.CreateTracker(&tracker), kFaceSdkOk);

    const FrameSeen first = RunFrame(engine, camera, tracker);
    EXPECT_EQ(first.count, 1);
    // Exactly the floats scripted: a gate at 0.85 or 0.5 sees them as equal, not above.
    EXPECT_EQ(first.smile, 0.7f);
    EXPECT_EQ(first.eyesOpen, 0.5f);
    EXPECT_EQ(first.liveness, 0.85f);
    // The second frame reports two faces, so its confidences are not read.
    EXPECT_EQ(RunFrame(engine, camera, tracker).count, 2);
    EXPECT_EQ(RunFrame(engine, camera, tracker).livenessRead, kFaceSdkValueNotFound);
    EXPECT_EQ(RunFrame(engine, camera, tracker).grab, kFaceSdkGrabFailed);
    // The last frame repeats once the script has run out.
    EXPECT_EQ(RunFrame(engine, camera, tracker).liveness, 0.85f);
    EXPECT_EQ(RunFrame(engine, camera, tracker).liveness, 0.85f);

    // Six grabs including the failed one; every image is freed, and there are five feeds, all at
    // camera index 0, because the failed grab fed nothing.
    EXPECT_EQ(engine.FramesGrabbed(), 6u);
    EXPECT_EQ(engine.OpenImages(), 0u);
    EXPECT_EQ(engine.CameraIndexesFed(), std::vector<std::int64_t>(5, 0));
    // Closing the camera and freeing the tracker bring both open counts back to 0.
    EXPECT_EQ(engine.CloseVideoCamera(camera), kFaceSdkOk);
    EXPECT_EQ(engine.FreeTracker(tracker), kFaceSdkOk);
    EXPECT_EQ(engine.OpenCameras(), 0u);
    EXPECT_EQ(engine.OpenTrackers(), 0u);
}

TEST(FaceSDKScriptedEngine, FailsCallsOnDemandAndLetsATestHoldAThread) {
    ScriptedFaceEngine engine;
    // The next OpenVideoCamera returns -7; the call after it succeeds, and both calls are counted.
    engine.FailCalls(FaceCall::OpenVideoCamera, -7);
    FaceCameraHandle camera = -1;
    EXPECT_EQ(engine.OpenVideoCamera(ScriptedFaceEngine::kCameraName, &camera), -7);
    EXPECT_EQ(engine.OpenVideoCamera(ScriptedFaceEngine::kCameraName, &camera), kFaceSdkOk);
    EXPECT_EQ(engine.CallCount(FaceCall::OpenVideoCamera), 2);
    FaceImageHandle image = 0;
    EXPECT_EQ(engine.GrabFrame(camera, &image), kFaceSdkGrabFailed);  // no frames scripted

    // A thread held inside CreateTracker until the test lets it go.
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false, release = false;
    // The hook runs on the calling thread before the call takes effect; for CreateTracker it
    // signals that it is inside and waits up to 10 s for release.
    engine.SetCallHook([&](FaceCall call) {
        if (call != FaceCall::CreateTracker) {
            return;
        }
        std::unique_lock lock(mutex);
        inside = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
    });
    FaceTrackerHandle tracker = -1;
    // CreateTracker runs on a second thread so the test thread can watch it while it is held.
    std::thread thread([&] { engine.CreateTracker(&tracker); });
    {
        std::unique_lock lock(mutex);
        // Waits until the hook has been entered; the tracker is not yet counted, because the count
        // changes only after the hook returns.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return inside; }));
        EXPECT_EQ(engine.OpenTrackers(), 0u);  // still inside the call
        release = true;
        changed.notify_all();
    }
    // Joined before the check, so the call has finished and the tracker is counted.
    thread.join();
    EXPECT_EQ(engine.OpenTrackers(), 1u);
}

}  // namespace
}  // namespace mirun

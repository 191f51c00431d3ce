// The face tracking thread on the scripted engine, stepped frame by frame: the smile and blink
// counters, what each frame publishes, the capture cycle's set-up, grab errors and stops, the
// one thread reused by every capture and its log lines; then once on the real library with
// the file camera.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QObject>

#include "capture/face/KavixFaceRecognition.h"
#include "capture/face/tracking/FaceSDKThread.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/ScriptedFaceEngine.h"
#include "tools/standin/TempDir.h"
#include "tools/standin/face/FaceFixtures.h"

namespace mirun {
namespace {

using namespace std::chrono_literals;
using test::CapturedLog;
using test::FaceCall;
using test::ScriptedFace;
using test::ScriptedFaceEngine;
using test::ScriptedFrame;

// The bound on every wait in this file. A wait that runs out returns false, so ASSERT_TRUE fails
// instead of the test hanging on a thread that never gets there.
constexpr auto kPatience = 10s;
// The format named in SetUp's camera selection. The last test also looks it up in the real
// library's format list.
constexpr VideoFormat k720p{1280, 720, 24};

// Polls cond (handling queued calls meanwhile) until it holds or kPatience has passed.
bool WaitUntil(const std::function<bool()>& cond) {
    // The condition is checked before the deadline, so a condition that already holds returns true
    // even if kPatience has somehow passed.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        // Log lines reach their frame as queued calls, which run only through this thread's event
        // loop. Without this, conditions on collected lines would never come true.
        QCoreApplication::processEvents();
        // The short sleep keeps the poll from spinning a core while the tracking thread works.
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// One face carrying the given smile and eyes-open figures. The default liveness gives every frame
// a liveness worth publishing unless a test asks otherwise.
ScriptedFrame OneFace(float smile, float eyesOpen, float liveness = 0.9f) {
    ScriptedFrame frame;
    frame.faces = {ScriptedFace{.smile = smile, .eyesOpen = eyesOpen, .liveness = liveness}};
    return frame;
}

// Faces get ids 1 to count. Faces(0) is a frame with nobody in it, and Faces(2) is a crowd that
// the publishing test expects to have no position.
ScriptedFrame Faces(int count) {
    ScriptedFrame frame;
    for (int i = 0; i < count; ++i) {
        frame.faces.push_back(ScriptedFace{.id = i + 1, .liveness = 0.9f});
    }
    return frame;
}

// An 8×8 plain picture. Reading pixel (0,0) of the published bitmap tells which frame was
// published.
QImage Picture(QColor colour) {
    QImage picture(8, 8, QImage::Format_RGB888);
    picture.fill(colour);
    return picture;
}

// Lets the thread grab only the frames the test allows, so the test sees the state after each
// one; can also hold the thread inside another call.
class FrameStepper {
public:
    // The engine calls the hook on the tracking thread before each of its calls. The stepper's
    // state is shared with the test thread, so every access takes mutex_.
    explicit FrameStepper(ScriptedFaceEngine& engine) : engine_(engine) {
        engine_.SetCallHook([this](FaceCall call) { Hook(call); });
    }
    ~FrameStepper() {
        // Releasing first frees a thread still blocked in the hook before the hook is removed.
        ReleaseAll();
        engine_.SetCallHook(nullptr);
    }

    // Raising allowed_ lets grabs up to that number go through. Hook compares the running count
    // asked_ with it.
    void Allow(int frames) {
        std::lock_guard lock(mutex_);
        allowed_ += frames;
        changed_.notify_all();
    }
    // True once every allowed frame has been handled and the thread asks for the next.
    bool WaitAtNextGrab() {
        std::unique_lock lock(mutex_);
        // Example: after Allow(1) from zero, grab 1 passes, the frame is handled, and grab 2 is
        // asked and blocks. Now asked_ is 2, which equals allowed_ + 1. Step(0) at the start
        // therefore waits only for set-up to finish and the first grab to be asked.
        return changed_.wait_for(lock, kPatience, [this] { return asked_ == allowed_ + 1; });
    }
    bool Step(int frames) {
        Allow(frames);
        return WaitAtNextGrab();
    }
    int GrabsAsked() {
        std::lock_guard lock(mutex_);
        return asked_;
    }

    // Set this before Start so the thread stops inside that call. The tests then change shared
    // state while the call is still in progress.
    void HoldAt(FaceCall call) {
        std::lock_guard lock(mutex_);
        holdAt_ = call;
    }
    bool WaitHeld() {
        std::unique_lock lock(mutex_);
        // held_ is set by Hook on the tracking thread. The test uses it to know the hold really
        // took place before it acts.
        return changed_.wait_for(lock, kPatience, [this] { return held_; });
    }
    void LetGo() {
        std::lock_guard lock(mutex_);
        holdAt_.reset();
        changed_.notify_all();
    }

    void ReleaseAll() {
        std::lock_guard lock(mutex_);
        released_ = true;
        // Clearing holdAt_ too ends a hold. Once released_ is set, every later grab passes without
        // waiting for Allow.
        holdAt_.reset();
        changed_.notify_all();
    }

private:
    // The two waits are bounded by kPatience as well, so a test that stops stepping delays the
    // thread but cannot block it forever.
    void Hook(FaceCall call) {
        std::unique_lock lock(mutex_);
        if (holdAt_ == call) {
            held_ = true;
            changed_.notify_all();
            // The thread sleeps here until LetGo or ReleaseAll clears holdAt_.
            changed_.wait_for(lock, kPatience, [&] { return holdAt_ != call; });
        }
        if (call == FaceCall::GrabFrame) {
            // asked_ counts grabs asked for, including the one that is blocked. Grab number n goes
            // on only once allowed_ is at least n.
            ++asked_;
            changed_.notify_all();
            changed_.wait_for(lock, kPatience, [this] { return released_ || asked_ <= allowed_; });
        }
    }

    ScriptedFaceEngine& engine_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int allowed_ = 0;
    int asked_ = 0;
    bool released_ = false;
    std::optional<FaceCall> holdAt_;
    bool held_ = false;
};

// A scripted engine, its stepper and a thread of its own (not the process's instance).
struct SteppedThread {
    explicit SteppedThread(const std::vector<ScriptedFrame>& frames) {
        // Zero pause makes grabs return at once. The stepper alone sets the pace.
        engine.SetGrabPause(0ms);
        engine.AddFrames(frames);
    }
    ~SteppedThread() {
        // The stepper is released before Terminate, so a thread blocked on a grab can run on to
        // its end. Members are declared engine first, so the stepper and thread that refer to it
        // are destroyed before it.
        stepper.ReleaseAll();
        thread.Terminate();
    }
    // Start is kept apart from construction so a test can set HoldAt before the thread makes its
    // first call.
    void Start() { thread.Start(); }

    ScriptedFaceEngine engine;
    FrameStepper stepper{engine};
    TFaceSDKThread thread{engine};
};

// Ends the process's thread, when one runs: it must not outlive the engine it works on.
void EndProcessThread() {
    // Terminate is expected to clear the process-wide instance, which the EXPECT_EQ that follows
    // checks.
    if (const auto instance = FaceSDKThreadInstance()) {
        instance->Terminate();
    }
    EXPECT_EQ(FaceSDKThreadInstance(), nullptr);
}

// Declared after the case's engine inside the loop body, so it is destroyed first and ends the
// thread while that engine still exists.
struct ProcessThreadEnder {
    ~ProcessThreadEnder() { EndProcessThread(); }
};

class FaceSDKThreadTest : public testing::Test {
protected:
    void SetUp() override {
        // The stop flag, the camera selection and the published frame are process-wide. Each test
        // resets them so it does not see the previous test's state.
        FaceSDKStopRequested = false;
        // The selection is camera 0 and format 1, the scripted engine's camera in k720p. The log
        // line "Activate camera : 0 : 1" echoes these two figures.
        SetFaceCameraSelection({0, 1, ScriptedFaceEngine::kCameraName, k720p});
        ResetFaceFrame();
    }
    void TearDown() override {
        // The process's thread may use the member engine, so it must end before the fixture
        // destroys that engine. The engine pointer is then cleared for the next test.
        EndProcessThread();
        SetFaceEngineApi(nullptr);
    }

    CapturedLog log;
    ScriptedFaceEngine engine;  // for the process's thread
};

struct SmileCase {
    const char* name;
    std::vector<float> smiles;
    std::vector<int> counts;  // SmileFrameCount after each frame
    int detectedFrom;         // 1-based frame that sets the indicator; 0: none
};

// The tables imply that a frame above 0.7 adds one only when the frame before it also scored above
// 0.7. That is why the first smiling frame leaves the count at 0. In the first case, frames 2 to 7
// bring the count to 6 and set the indicator on frame 7.
TEST_F(FaceSDKThreadTest, SmileCounterCountsAboveSevenTenthsAndSetsTheIndicatorOnTheSixth) {
    const SmileCase cases[] = {
        {"sixth counted frame, then kept",
         {.8f, .8f, .8f, .8f, .8f, .8f, .8f, .05f},
         {0, 1, 2, 3, 4, 5, 6, 0},
         7},
        {"exactly 0.7 does not count", {.8f, .8f, .7f, .8f, .8f}, {0, 1, 1, 1, 2}, 0},
        {"0.1 to 0.7 neither count nor reset",
         {.8f, .8f, .8f, .5f, .1f, .8f, .8f},
         {0, 1, 2, 2, 2, 2, 3},
         0},
        {"below 0.1 resets", {.8f, .8f, .8f, .09f, .8f, .8f}, {0, 1, 2, 0, 0, 1}, 0},
    };
    for (const SmileCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ScriptedFrame> frames;
        for (const float smile : c.smiles) {
            frames.push_back(OneFace(smile, 1));
        }
        SteppedThread stepped(frames);
        stepped.Start();
        for (std::size_t i = 0; i < c.smiles.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i + 1));
            ASSERT_TRUE(stepped.stepper.Step(1));
            EXPECT_EQ(stepped.thread.SmileFrameCount(), c.counts[i]);
            // The thread exposes each frame's raw smile figure unchanged, whatever the counter
            // does.
            EXPECT_EQ(stepped.thread.aConfidenceSmile(), c.smiles[i]);
            const bool detected = c.detectedFrom != 0 && static_cast<int>(i) + 1 >= c.detectedFrom;
            EXPECT_EQ(stepped.thread.SmileDetected(), detected);
        }
    }
    // One capture for the whole test, so any case that set the indicator satisfies this.
    EXPECT_TRUE(log.Contains("TFaceSDKThread.DoAddLog : Smile Detected"));
}

struct BlinkCase {
    const char* name;
    std::vector<float> eyesOpen;
    int detectedFrom;  // 1-based frame that sets the indicator; 0: none
};

// Like the smile counter, the cases imply that a closed frame counts only after another closed
// frame. In the second case, frame 2 is the first closed frame and counts nothing, and frames 3 to
// 8 make six. The fourth case shows that a frame must score above 0.9 to be seen as open.
TEST_F(FaceSDKThreadTest, BlinkCountsClosedEyesOnlyAfterOpenEyesAndSetsTheIndicatorOnTheSixth) {
    const std::vector<float> closed6(6, .05f);
    auto join = [](std::initializer_list<std::vector<float>> parts) {
        std::vector<float> all;
        for (const auto& part : parts) {
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    };
    const BlinkCase cases[] = {
        {"eyes never seen open", std::vector<float>(8, .05f), 0},
        {"sixth closed frame after open eyes, then kept", join({{.95f, .05f}, closed6, {.95f}}), 8},
        {"open eyes restart the count",
         join({{.95f, .05f},
               std::vector<float>(5, .05f),
               {.95f},
               {.05f},
               std::vector<float>(5, .05f)}),
         0},
        {"0.9 is not open", join({{.9f}, std::vector<float>(8, .05f)}), 0},
    };
    for (const BlinkCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ScriptedFrame> frames;
        for (const float eyes : c.eyesOpen) {
            frames.push_back(OneFace(0, eyes));
        }
        SteppedThread stepped(frames);
        stepped.Start();
        for (std::size_t i = 0; i < c.eyesOpen.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i + 1));
            ASSERT_TRUE(stepped.stepper.Step(1));
            EXPECT_EQ(stepped.thread.aConfidenceEyesOpen(), c.eyesOpen[i]);
            const bool detected = c.detectedFrom != 0 && static_cast<int>(i) + 1 >= c.detectedFrom;
            EXPECT_EQ(stepped.thread.BlinkDetected(), detected);
        }
    }
    EXPECT_TRUE(log.Contains("TFaceSDKThread.DoAddLog : Eye Blink Detected"));
}

TEST_F(FaceSDKThreadTest, IndicatorsHoldUntilTheCycleEndsAndTheNextCycleStartsAfresh) {
    std::vector<ScriptedFrame> frames{OneFace(.8f, .95f)};
    for (int i = 0; i < 7; ++i) {
        frames.push_back(OneFace(.8f, .05f));
    }
    SteppedThread stepped(frames);
    stepped.Start();
    // With one open frame and then seven closed smiling frames, the smile count reaches 6 at frame
    // 7 and the blink count reaches 6 at frame 8. Both indicators are therefore set after eight
    // steps.
    ASSERT_TRUE(stepped.stepper.Step(8));
    ASSERT_TRUE(stepped.thread.SmileDetected());
    ASSERT_TRUE(stepped.thread.BlinkDetected());

    // A stop ends the cycle after the frame being grabbed: camera and tracker go.
    FaceSDKStopRequested = true;
    // The stop is read after this ninth grab, which is why FramesGrabbed is 9 below.
    stepped.stepper.Allow(1);
    ASSERT_TRUE(WaitUntil([&] { return stepped.engine.OpenTrackers() == 0; }));
    EXPECT_EQ(stepped.engine.OpenCameras(), 0u);
    EXPECT_EQ(stepped.engine.FramesGrabbed(), 9u);
    EXPECT_FALSE(stepped.thread.SmileDetected());
    EXPECT_FALSE(stepped.thread.BlinkDetected());
    EXPECT_EQ(stepped.thread.SmileFrameCount(), 0);
    // The stop ends only the capture cycle. The thread stays alive and waits for the flag to
    // clear.
    EXPECT_FALSE(stepped.thread.Ended());

    // The next cycle counts from scratch: the first smiling frame has no smiling frame before.
    FaceSDKStopRequested = false;
    // allowed_ is 9, so this waits for grab 10. That grab is the first of the new cycle and comes
    // only after the camera is opened again.
    ASSERT_TRUE(stepped.stepper.WaitAtNextGrab());
    ASSERT_TRUE(stepped.stepper.Step(1));
    EXPECT_EQ(stepped.thread.SmileFrameCount(), 0);
    EXPECT_FALSE(stepped.thread.SmileDetected());
    EXPECT_FALSE(stepped.thread.BlinkDetected());
    EXPECT_EQ(stepped.engine.CallCount(FaceCall::OpenVideoCamera), 2);
}

struct Published {
    std::int32_t count;
    std::int32_t w;
    float liveness;
    QColor colour;
};

TEST_F(FaceSDKThreadTest, EveryFramePublishesItsOwnCountAndZeroesWhatItCannotVouchFor) {
    auto coloured = [](ScriptedFrame frame, QColor colour) {
        frame.picture = Picture(colour);
        return frame;
    };
    ScriptedFrame livenessFails = OneFace(0, 1, .95f);
    livenessFails.livenessResult = kFaceSdkAttributeNotDetected;
    ScriptedFrame positionFails = OneFace(0, 1, .95f);
    positionFails.positionResult = kFaceSdkIdNotFound;
    ScriptedFrame feedFails = OneFace(0, 1, .95f);
    feedFails.feedResult = kFaceSdkFailed;
    SteppedThread stepped({
        coloured(OneFace(0, 1, .95f), Qt::red),
        coloured(Faces(0), Qt::green),
        coloured(OneFace(0, 1, .95f), Qt::blue),
        coloured(Faces(2), Qt::yellow),
        coloured(livenessFails, Qt::cyan),
        coloured(positionFails, Qt::magenta),
        coloured(feedFails, Qt::white),
    });
    // Expected values, in frame order. Two faces give no single position or liveness, a failed
    // liveness read zeroes only liveness, and a failed position read zeroes position and liveness.
    // The failed feed publishes no faces and keeps the previous picture.
    const Published expected[] = {
        {1, 288, .95f, Qt::red}, {0, 0, 0, Qt::green},  {1, 288, .95f, Qt::blue},
        {2, 0, 0, Qt::yellow},   {1, 288, 0, Qt::cyan}, {1, 0, 0, Qt::magenta},
        {0, 0, 0, Qt::magenta},  // a frame the tracker refused leaves the picture
    };
    stepped.Start();
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i + 1));
        ASSERT_TRUE(stepped.stepper.Step(1));
        const FaceFrameSnapshot snapshot = TakeFaceFrameSnapshot();
        EXPECT_EQ(snapshot.faceCount, expected[i].count);
        EXPECT_EQ(snapshot.position.w, expected[i].w);
        // The scripted faces sit at the frame's centre. A face with no published width must also
        // publish no centre.
        EXPECT_EQ(snapshot.position.xc, expected[i].w == 0 ? 0 : 640);
        EXPECT_EQ(snapshot.liveness, expected[i].liveness);
        ASSERT_FALSE(snapshot.bitmap.isNull());
        EXPECT_EQ(snapshot.bitmap.pixelColor(0, 0), expected[i].colour);
        EXPECT_FALSE(snapshot.hasIndicators);  // not the process's thread
    }
    // Every image the thread loaded from a grab was freed again, including the frame whose feed
    // failed.
    EXPECT_EQ(stepped.engine.OpenImages(), 0u);
    const std::vector<std::string> errors = log.Errors();
    for (const char* error : {"FSDK_DetectFacialAttributeUsingFeatures Liveness failed",
                              "FSDK_GetTrackerFacePosition Failed", "FSDK_FeedFrame Failed"}) {
        EXPECT_NE(std::find(errors.begin(), errors.end(), error), errors.end()) << error;
    }
    EXPECT_TRUE(log.Contains("FaceCount = 1 w = 288 liveness = 0.95"));
    EXPECT_FALSE(log.Contains("FaceCount = 1 w = 0"));  // a face whose position was not read
    // The gate's figure comes with its evidence, not read back from the logged text.
    EXPECT_EQ(stepped.engine.CallCount(FaceCall::GetTrackedLivenessEvidence), 2);
    EXPECT_TRUE(log.Contains("AttributeValues = Liveness=0.95;"));
}

TEST_F(FaceSDKThreadTest, SetsUpTheSelectedCameraAndTrackerAndReopensAtOnceAfterAGrabError) {
    ScriptedFrame broken;
    broken.grabResult = kFaceSdkGrabFailed;
    SteppedThread stepped({OneFace(0, 1), OneFace(0, 1), broken, OneFace(0, 1)});
    stepped.Start();
    // Step(0) waits for the first grab, so set-up is complete and its parameters can be checked.
    ASSERT_TRUE(stepped.stepper.Step(0));
    EXPECT_EQ(stepped.engine.MultipleParametersSet(),
              std::vector<std::string>{"RecognizeFaces=false; HandleArbitraryRotations=false; "
                                       "DetermineFaceRotationAngle=false; InternalResizeWidth=100; "
                                       "FaceDetectionThreshold=5;"});
    const std::vector<std::pair<std::string, std::string>> parameters{
        {"DetectLiveness", "true"},
        {"SmoothAttributeLiveness", "true"},
        {"AttributeLivenessSmoothingAlpha", "1"},
        {"LivenessFramesCount", "15"}};
    EXPECT_EQ(stepped.engine.ParametersSet(), parameters);
    EXPECT_TRUE(
        log.Contains("TFaceSDKThread.DoAddLog : Activate camera : 0 : 1 cameraHandle : -1"));

    // allowed_ becomes 3, so the wait ends at grab 4, the first grab on the reopened camera. One
    // close and one free show the cycle was torn down exactly once.
    ASSERT_TRUE(stepped.stepper.Step(3));  // two frames, the failing grab, the reopened camera
    const std::vector<std::pair<std::string, VideoFormat>> formats(
        2, {ScriptedFaceEngine::kCameraName, k720p});
    EXPECT_EQ(stepped.engine.VideoFormatsSet(), formats);
    EXPECT_EQ(stepped.engine.CamerasOpened(),
              std::vector<std::string>(2, ScriptedFaceEngine::kCameraName));
    EXPECT_EQ(stepped.engine.CallCount(FaceCall::CloseVideoCamera), 1);
    EXPECT_EQ(stepped.engine.CallCount(FaceCall::FreeTracker), 1);
    EXPECT_EQ(stepped.engine.OpenCameras(), 1u);
    EXPECT_EQ(stepped.engine.OpenTrackers(), 1u);
    // Only the two good frames were fed to the tracker, both with camera index 0 from the
    // selection.
    EXPECT_EQ(stepped.engine.CameraIndexesFed(), std::vector<std::int64_t>(2, 0));
    EXPECT_EQ(log.Errors(), std::vector<std::string>{"FSDK_GrabFrame Error"});
    EXPECT_TRUE(log.Contains("TFaceSDKThread.DoAddLog : FSDK_GrabFrame Error"));
    EXPECT_FALSE(stepped.thread.Ended());
}

TEST_F(FaceSDKThreadTest, ACameraThatDeliversNothingIsOpenedAgainAfterAPause) {
    // No frames are added to the member engine, so every grab fails and the thread keeps reopening
    // the camera.
    engine.SetGrabPause(0ms);  // no frames: every grab fails
    TFaceSDKThread thread(engine);
    const auto started = std::chrono::steady_clock::now();
    thread.Start();
    ASSERT_TRUE(WaitUntil([&] { return engine.CallCount(FaceCall::OpenVideoCamera) >= 3; }));
    // Two pauses of about 200 ms lie between three opens; a tight loop would take microseconds.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    // The upper bound catches a retry loop with no pause. Three opens within kPatience would
    // otherwise still pass the wait.
    EXPECT_LE(engine.CallCount(FaceCall::OpenVideoCamera), 10);

    FaceSDKStopRequested = true;
    ASSERT_TRUE(WaitUntil([&] { return engine.OpenCameras() == 0; }));
    // Terminate comes only after the cycle has closed its camera, so the assertion that follows
    // checks the tracker was also freed.
    thread.Terminate();
    EXPECT_EQ(engine.OpenTrackers(), 0u);
}

TEST_F(FaceSDKThreadTest, AStopDuringSetUpTakesEffectBeforeTheFirstFrame) {
    SteppedThread stepped({OneFace(0, 1)});
    stepped.stepper.HoldAt(FaceCall::OpenVideoCamera);
    stepped.Start();
    // The thread is now inside the camera open, so the stop set next arrives in the middle of
    // set-up.
    ASSERT_TRUE(stepped.stepper.WaitHeld());
    FaceSDKStopRequested = true;
    stepped.stepper.LetGo();

    // The tracker is created after the camera and freed once the stop is seen. No grab is ever
    // asked for.
    ASSERT_TRUE(WaitUntil([&] { return stepped.engine.CallCount(FaceCall::FreeTracker) == 1; }));
    EXPECT_EQ(stepped.engine.CallCount(FaceCall::CreateTracker), 1);  // set-up finished
    EXPECT_EQ(stepped.stepper.GrabsAsked(), 0);
    EXPECT_EQ(stepped.engine.OpenCameras(), 0u);
    EXPECT_EQ(stepped.engine.OpenTrackers(), 0u);
    EXPECT_FALSE(stepped.thread.Ended());

    // Idle, not ended: the next capture's start opens the camera again.
    FaceSDKStopRequested = false;
    // allowed_ is still 0, so this waits for grab 1 of the new cycle, on a second camera open.
    ASSERT_TRUE(stepped.stepper.WaitAtNextGrab());
    EXPECT_EQ(stepped.engine.CallCount(FaceCall::OpenVideoCamera), 2);
}

TEST_F(FaceSDKThreadTest, OneThreadServesEveryCaptureAndLogsToTheCurrentFrame) {
    engine.SetCameras({"Cam A", "Cam B"});
    engine.SetVideoFormats({{640, 480, 24}, k720p});
    engine.SetGrabPause(5ms);
    engine.AddFrame(OneFace(0, 1));
    // Routes the process-wide thread that StartFaceSDKThread creates to the scripted engine.
    SetFaceEngineApi(&engine);
    EXPECT_EQ(FaceSDKThreadInstance(), nullptr);
    // Indicators are published only by the process's thread, and none runs yet.
    EXPECT_FALSE(TakeFaceFrameSnapshot().hasIndicators);

    auto firstFrame = std::make_unique<QObject>();
    std::vector<std::string> firstLines;
    SetFaceCameraSelection({0, 1, "Cam A", k720p});
    FaceSDKStopRequested = false;
    const auto first = StartFaceSDKThread(
        firstFrame.get(), [&](const std::string& line) { firstLines.push_back(line); });
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(FaceSDKThreadInstance(), first);
    ASSERT_TRUE(WaitUntil([&] { return engine.FramesGrabbed() > 0 && !firstLines.empty(); }));
    EXPECT_EQ(firstLines.front(), "TFaceSDKThread.Execute");
    EXPECT_TRUE(TakeFaceFrameSnapshot().hasIndicators);

    // The dialog closes: the thread idles; a line still queued for the gone frame is dropped.
    FaceSDKStopRequested = true;
    ASSERT_TRUE(WaitUntil([&] { return engine.OpenCameras() == 0; }));
    first->DoAddLog("late line");
    firstFrame.reset();
    EXPECT_EQ(first->UIFrame(), nullptr);
    // Delivers anything still queued. The dropped line must not reach firstLines.
    QCoreApplication::processEvents();
    EXPECT_EQ(std::count(firstLines.begin(), firstLines.end(), "late line"), 0);

    // The next capture, with another camera, reuses the idle thread.
    QObject secondFrame;
    std::vector<std::string> secondLines;
    // Camera index 1 and format index 0 now, so the second activation logs "1 : 0", and grabs are
    // fed with camera index 1.
    SetFaceCameraSelection({1, 0, "Cam B", {640, 480, 24}});
    FaceSDKStopRequested = false;
    const auto second = StartFaceSDKThread(
        &secondFrame, [&](const std::string& line) { secondLines.push_back(line); });
    EXPECT_EQ(second, first);
    const std::string activate = "Activate camera : 1 : 0 cameraHandle : -1";
    ASSERT_TRUE(WaitUntil(
        [&] { return std::count(secondLines.begin(), secondLines.end(), activate) == 1; }));
    EXPECT_EQ(engine.CamerasOpened(), (std::vector<std::string>{"Cam A", "Cam B"}));
    EXPECT_EQ(engine.VideoFormatsSet().back(),
              (std::pair<std::string, VideoFormat>{"Cam B", {640, 480, 24}}));
    ASSERT_TRUE(WaitUntil([&] {
        return !engine.CameraIndexesFed().empty() && engine.CameraIndexesFed().back() == 1;
    }));
    const auto messages = log.Messages();
    // "Execute" is logged once across both captures, confirming that the same thread served them
    // both rather than a restarted one.
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         "TFaceSDKThread.DoAddLog : TFaceSDKThread.Execute"),
              1);
}

struct SetUpFailure {
    FaceCall call;
    std::int32_t code;
    std::string line;
};

TEST_F(FaceSDKThreadTest, ASetUpErrorEndsTheThreadAndTheNextCaptureMakesANewOne) {
    // Each failure aborts set-up at a different step. The logged line carries the error code that
    // FailCalls injected.
    const SetUpFailure failures[] = {
        {FaceCall::SetVideoFormat, kFaceSdkFormatNotSupported, "Error SetVideoFormat : -18"},
        {FaceCall::OpenVideoCamera, kFaceSdkCameraNotOpened, "Error opening camera : -19"},
        {FaceCall::CreateTracker, kFaceSdkFailed, "Error create tracker : 0 : -1"},
    };
    for (const SetUpFailure& failure : failures) {
        SCOPED_TRACE(failure.line);
        ScriptedFaceEngine caseEngine;
        const ProcessThreadEnder ender;
        caseEngine.AddFrame(OneFace(0, 1));
        caseEngine.FailCalls(failure.call, failure.code);
        SetFaceEngineApi(&caseEngine);
        std::vector<std::string> lines;
        QObject frame;
        FaceSDKStopRequested = false;
        const auto thread =
            StartFaceSDKThread(&frame, [&](const std::string& line) { lines.push_back(line); });
        // A set-up error ends the thread itself, so the process-wide instance clears without
        // Terminate.
        ASSERT_TRUE(WaitUntil([&] { return FaceSDKThreadInstance() == nullptr; }));
        EXPECT_TRUE(thread->Ended());
        ASSERT_TRUE(
            WaitUntil([&] { return !lines.empty() && lines.back() == "TFaceSDKThread.stop"; }));
        EXPECT_NE(std::find(lines.begin(), lines.end(), failure.line), lines.end());
        // Whatever set-up opened before failing has been closed again.
        EXPECT_EQ(caseEngine.FramesGrabbed(), 0u);
        EXPECT_EQ(caseEngine.OpenCameras(), 0u);
        EXPECT_EQ(caseEngine.OpenTrackers(), 0u);

        // The next start makes a new thread, which captures.
        const auto next = StartFaceSDKThread(&frame, {});
        EXPECT_NE(next, thread);
        EXPECT_TRUE(caseEngine.WaitForGrabs(1, kPatience));
    }
}

TEST_F(FaceSDKThreadTest, TracksTheFileCamerasFaceOnTheRealLibrary) {
    test::TempDir folder;
    // The still scene is written as three frames, which the scoped file camera presents as a
    // camera to the real library.
    const auto scene = test::WriteFaceScene(test::FaceScene::Still, folder.Path() / "still", 3);
    const test::ScopedFileCamera fileCamera(scene);
    ASSERT_TRUE(StartFaceEngine());
    FaceSDKApi& api = FaceEngineApi();
    std::vector<std::string> cameras;
    std::int32_t cameraCount = 0;
    ASSERT_EQ(api.GetCameraList(&cameras, &cameraCount), kFaceSdkOk);
    ASSERT_FALSE(cameras.empty());
    std::vector<VideoFormat> formats;
    std::int32_t formatCount = 0;
    ASSERT_EQ(api.GetVideoFormatList(cameras.back(), &formats, &formatCount), kFaceSdkOk);
    const auto format = std::find(formats.begin(), formats.end(), k720p);
    ASSERT_NE(format, formats.end());

    // The selection names the last camera in the list and the list index of k720p, the way the
    // capture dialog passes both indexes and values.
    SetFaceCameraSelection({static_cast<std::int32_t>(cameras.size()) - 1,
                            static_cast<std::int32_t>(format - formats.begin()), cameras.back(),
                            *format});
    FaceSDKStopRequested = false;
    // No frame and no log callback: this run checks only what the thread publishes.
    StartFaceSDKThread(nullptr, {});
    FaceFrameSnapshot snapshot;
    ASSERT_TRUE(WaitUntil([&] {
        snapshot = TakeFaceFrameSnapshot();
        return snapshot.faceCount == 1;
    }));
    EXPECT_EQ(snapshot.bitmap.size(), QSize(1280, 720));
    // The scene's face is expected to be at least 250 px wide and near the middle of the 1280-wide
    // frame.
    EXPECT_GE(snapshot.position.w, 250);
    EXPECT_NEAR(snapshot.position.xc, 640, 100);
    EXPECT_TRUE(snapshot.hasIndicators);
    EXPECT_GT(snapshot.confidenceEyesOpen, 0.5f);
    // The thread runs on the real library, so it is ended here as well as in TearDown.
    EndProcessThread();
}

}  // namespace
}  // namespace mirun

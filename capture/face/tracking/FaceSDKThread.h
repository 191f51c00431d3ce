#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <QImage>
#include <QMetaObject>

#include "capture/face/library/FaceSDKApi.h"
#include "capture/face/tracking/FaceSDKThreadIndicators.h"

class QObject;

namespace mirun {

// ---- Capture state shared by the tracking thread and the capture frame ----------------------

// Guards the four published values below. Held only to copy or replace them: never across a
// face library call or a log hand-off.
extern std::mutex FaceFrameLock;
extern QImage FaceFrameBitmap;           // the latest camera frame
extern TFacePosition FaceFramePosition;  // the tracked face in it; all zero unless one face
extern std::int32_t FaceFrameFaceCount;  // faces tracked in it
extern float FaceFrameLiveness;          // 0 to 1; 0 unless one face

// Set by the frame to end a capture, cleared by the frame's start; the thread tests it before
// every frame and, while idle, every 100 ms.
extern std::atomic<bool> FaceSDKStopRequested;

// The frame's choice: indexes into the frame's camera and format lists, with the entries they
// pick, so the thread never reads the frame's lists. Read by the thread when a cycle starts.
struct FaceCameraSelection {
    std::int32_t SelectedCameraIndex = 0;
    std::int32_t SelectedVideoFormatIndex = 0;
    std::string CameraName;
    VideoFormat Format;
};
// Store the selection before clearing FaceSDKStopRequested.
void SetFaceCameraSelection(const FaceCameraSelection& selection);
FaceCameraSelection GetFaceCameraSelection();

// One polling pass's copy of what the thread published, with the thread's indicators.
struct FaceFrameSnapshot {
    QImage bitmap;
    TFacePosition position;
    std::int32_t faceCount = 0;
    float liveness = 0;
    // False when no thread runs (none started yet, or it ended on a set-up error): the
    // indicator values below are then zero.
    bool hasIndicators = false;
    float confidenceEyesOpen = 0;
    float confidenceSmile = 0;
    std::int32_t smileFrameCount = 0;
    bool blinkDetected = false;
    bool smileDetected = false;
};
FaceFrameSnapshot TakeFaceFrameSnapshot();

// Empties the published picture and zeroes count, liveness and position (a capture's start).
void ResetFaceFrame();

// ---- The tracking thread ---------------------------------------------------------------------

// Appends one line to the log memo of a capture frame; runs on the main thread.
using FaceSDKLogAppender = std::function<void(const std::string& line)>;

// The one worker thread of the live face capture. Each capture cycle opens the selected
// camera, feeds its frames to a tracker with liveness on, counts smile and blink frames and
// publishes the picture, face count, position and liveness above. Between captures it idles;
// a set-up error (format refused, camera not opened, no tracker) ends it.
class TFaceSDKThread {
public:
    // Made suspended: nothing runs before Start.
    explicit TFaceSDKThread(FaceSDKApi& api);
    // Asks the thread to end and waits for it (the end of the process, or a test).
    ~TFaceSDKThread();
    TFaceSDKThread(const TFaceSDKThread&) = delete;
    TFaceSDKThread& operator=(const TFaceSDKThread&) = delete;

    void Start();
    // Ends the thread after its current frame (or at once while idle) and waits for it.
    void Terminate();
    // The thread has left its work: after a set-up error or Terminate.
    bool Ended() const { return ended_.load(); }

    // The frame whose log memo receives the thread's lines, or none (nullptr). Lines posted to
    // a frame that is destroyed before they arrive are dropped; every line also goes to the
    // log session. Main thread only.
    void SetUIFrame(QObject* frame, FaceSDKLogAppender appendLine);
    QObject* UIFrame() const;

    // Logs the line as a message and hands it to the frame's memo without waiting.
    void DoAddLog(const std::string& text);

    bool BlinkDetected() const { return FBlinkDetected.load(); }
    bool SmileDetected() const { return FSmileDetected.load(); }
    float aConfidenceEyesOpen() const { return ConfidenceEyesOpen.load(); }
    float aConfidenceSmile() const { return ConfidenceSmile.load(); }
    std::int32_t SmileFrameCount() const { return FSmileFrameCount.load(); }

private:
    // How a capture cycle ended: stop request, a grab error after frames (opened again at once)
    // or before any (opened again after a pause), or a set-up error (the thread ends).
    enum class CycleEnd { Stopped, GrabFailed, NothingGrabbed, SetUpFailed };

    void Execute();
    CycleEnd RunCaptureCycle();
    bool SetUpCamera(const FaceCameraSelection& selection);
    void HandleFrame();
    // Position and liveness of the one tracked face; false, with both left zero, unless its
    // position, features and expression were read.
    bool ReadTrackedFace(TFacePosition* position, float* liveness);
    void ReadExpression(const std::string& attributeValues);
    void EndCycle();
    // Waits up to duration; false when the thread is to end.
    bool Pause(std::chrono::milliseconds duration);
    bool TerminateRequested() const { return terminate_.load(); }

    FaceSDKApi& api_;
    std::thread thread_;

    FaceImageHandle imageHandle = 0;
    std::int64_t faceCount = 0;
    FaceTrackerHandle tracker = -1;
    std::int32_t err = 0;
    std::int64_t IDs[256] = {};
    FSDK_Features FacialFeatures{};
    FaceCameraHandle cameraHandle = -1;
    std::int32_t FCurrentCameraIndex = 0;
    std::int32_t FcurrentVideoIndex = 0;
    FaceExpressionIndicators indicators_;

    // Written by this thread, read by the frame.
    std::atomic<float> ConfidenceSmile{0};
    std::atomic<float> ConfidenceEyesOpen{0};
    std::atomic<std::int32_t> FSmileFrameCount{0};
    std::atomic<bool> FBlinkDetected{false};
    std::atomic<bool> FSmileDetected{false};

    // FUIFrame is cleared when its frame is destroyed, under uiMutex_, so a line is never
    // posted to a frame that is gone.
    mutable std::mutex uiMutex_;
    QObject* FUIFrame = nullptr;
    FaceSDKLogAppender appendLine_;
    QMetaObject::Connection frameDestroyed_;

    std::mutex wakeMutex_;
    std::condition_variable wake_;
    std::atomic<bool> terminate_{false};
    std::atomic<bool> ended_{false};
};

// The process's only tracking thread; null until the first capture starts one, and again
// once it has ended on a set-up error.
std::shared_ptr<TFaceSDKThread> FaceSDKThreadInstance();

// A capture's start: makes and starts the thread on FaceEngineApi() when none runs, and in
// every case points its log lines at uiFrame. Store the selection and clear the stop request
// first. The thread is stopped and joined when the application object is destroyed.
std::shared_ptr<TFaceSDKThread> StartFaceSDKThread(QObject* uiFrame, FaceSDKLogAppender appendLine);

}  // namespace mirun

/*
 * Runs the face capture on its own thread. Execute loops until Terminate: while a stop is
 * requested it idles, otherwise each cycle sets up the camera and a tracker, grabs frames until
 * stop, terminate or a grab error, and EndCycle releases both. Each frame is fed to the tracker,
 * turned into a QImage, and, with exactly one face, read for position, expression and liveness
 * evidence, then published under FaceFrameLock. Log lines go to MainLog and are queued to the UI
 * frame under uiMutex_. Terminate sets its flag under wakeMutex_ and notifies, so any Pause ends
 * at once.
 */
#include "capture/face/tracking/FaceSDKThread.h"

#include <charconv>
#include <cstring>
#include <exception>

#include <QObject>

#include "ApplicationSupport/log/LogSession.h"
#include "capture/face/liveness/FaceSDKLivenessScore.h"

namespace mirun {
namespace {

using namespace std::chrono_literals;

// How long the thread sleeps between checks of the stop request; a terminate request cuts it
// short.
constexpr auto kIdlePoll = 100ms;
// A camera that opens but delivers nothing is opened again no faster than this.
constexpr auto kGrabRetryPause = 200ms;
// Size of the attribute text buffer, passed to the library as its limit and to strnlen as the most
// to read.
constexpr std::int64_t kAttributeTextSize = 1024;

// Applied in one call to every tracker SetUpCamera creates, as a semicolon-separated list of
// Name=value pairs.
constexpr const char* kTrackerParameters =
    "RecognizeFaces=false; HandleArbitraryRotations=false; DetermineFaceRotationAngle=false; "
    "InternalResizeWidth=100; FaceDetectionThreshold=5;";

std::string FloatText(float value) {
    char buffer[32];
    // to_chars writes the shortest text that reads back as the same float; if it fails, "0" is
    // returned instead.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::string("0");
}

// The library's text, never read past the buffer even when it is not terminated.
std::string AttributeText(const char (&values)[kAttributeTextSize]) {
    // Stops at the first NUL or after kAttributeTextSize characters, whichever comes first.
    return std::string(values, ::strnlen(values, kAttributeTextSize));
}

std::string Text(std::int64_t value) {
    return std::to_string(value);
}

}  // namespace

TFaceSDKThread::TFaceSDKThread(FaceSDKApi& api) : api_(api) {}

// Joins the thread before disconnecting, so Execute cannot log after this point; the disconnect
// then runs under uiMutex_, so the destroyed handler, which captures this, is not left connected
// after destruction.
TFaceSDKThread::~TFaceSDKThread() {
    Terminate();
    std::lock_guard lock(uiMutex_);
    QObject::disconnect(frameDestroyed_);
}

void TFaceSDKThread::Start() {
    // Starts only when no thread is running and Execute has never finished: once ended_ is set,
    // the object does not run again.
    if (!thread_.joinable() && !ended_.load()) {
        thread_ = std::thread([this] { Execute(); });
    }
}

void TFaceSDKThread::Terminate() {
    {
        // Setting the flag under the same mutex Pause waits on means the notify cannot fall
        // between Pause's predicate check and its wait.
        std::lock_guard lock(wakeMutex_);
        terminate_.store(true);
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        // Joining from the thread itself would deadlock, so in that case the thread is detached.
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }
}

void TFaceSDKThread::SetUIFrame(QObject* frame, FaceSDKLogAppender appendLine) {
    std::lock_guard lock(uiMutex_);
    // The previous frame's connection goes first, so the old frame's destruction cannot clear the
    // new one.
    QObject::disconnect(frameDestroyed_);
    FUIFrame = frame;
    appendLine_ = std::move(appendLine);
    if (frame != nullptr) {
        // Runs on the main thread at the start of the frame's destruction, before Qt drops
        // the lines still queued for it.
        frameDestroyed_ = QObject::connect(frame, &QObject::destroyed, [this, frame] {
            std::lock_guard destroyedLock(uiMutex_);
            // The handler clears only the frame it was connected for.
            if (FUIFrame == frame) {
                FUIFrame = nullptr;
                appendLine_ = nullptr;
            }
        });
    }
}

QObject* TFaceSDKThread::UIFrame() const {
    std::lock_guard lock(uiMutex_);
    return FUIFrame;
}

void TFaceSDKThread::DoAddLog(const std::string& text) {
    // MainLog gets every line, whether or not a UI frame is set.
    MainLog().Message("TFaceSDKThread.DoAddLog : " + text);
    std::lock_guard lock(uiMutex_);
    if (FUIFrame == nullptr || !appendLine_) {
        return;
    }
    // Queued, never waited for: the main thread may be closing the dialog right now.
    QMetaObject::invokeMethod(
        FUIFrame,
        [append = appendLine_, text] {
            try {
                append(text);
            } catch (...) {
            }
        },
        Qt::QueuedConnection);
}

bool TFaceSDKThread::Pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(wakeMutex_);
    // True when the whole duration passed without a terminate request, false as soon as one is
    // seen.
    return !wake_.wait_for(lock, duration, [this] { return terminate_.load(); });
}

void TFaceSDKThread::Execute() {
    try {
        DoAddLog("TFaceSDKThread.Execute");
        // -1 means no camera is open; SetUpCamera and EndCycle test for it.
        cameraHandle = -1;
        indicators_.Reset();
        while (!TerminateRequested()) {
            if (FaceSDKStopRequested.load()) {
                Pause(kIdlePoll);
                continue;
            }
            // A failed set-up ends the loop for good; a camera that gave no frame is retried after
            // kGrabRetryPause; a grab error after some frames, or a stop, loops again at once.
            const CycleEnd end = RunCaptureCycle();
            if (end == CycleEnd::SetUpFailed) {
                break;
            }
            if (end == CycleEnd::NothingGrabbed) {
                Pause(kGrabRetryPause);
            }
        }
        DoAddLog("TFaceSDKThread.stop");
    } catch (const std::exception& e) {
        MainLog().Error(std::string("TFaceSDKThread.Execute : ") + e.what());
    } catch (...) {
        MainLog().Error("TFaceSDKThread.Execute : unknown exception");
    }
    try {
        // Runs after normal exit and after an exception alike, so the camera and tracker are
        // released; its own exceptions are swallowed. ended_ is set last, so Start cannot begin a
        // new thread before this.
        EndCycle();
    } catch (...) {
    }
    ended_.store(true);
}

TFaceSDKThread::CycleEnd TFaceSDKThread::RunCaptureCycle() {
    ResetFaceFrame();
    const FaceCameraSelection selection = GetFaceCameraSelection();
    DoAddLog("Activate camera : " + Text(selection.SelectedCameraIndex) + " : " +
             Text(selection.SelectedVideoFormatIndex) + " cameraHandle : " + Text(cameraHandle));
    if (!SetUpCamera(selection)) {
        // Releases whatever SetUpCamera managed to create before it failed.
        EndCycle();
        return CycleEnd::SetUpFailed;
    }

    CycleEnd end = CycleEnd::Stopped;
    bool grabbed = false;
    while (!FaceSDKStopRequested.load() && !TerminateRequested()) {
        if (api_.GrabFrame(cameraHandle, &imageHandle) != kFaceSdkOk) {
            MainLog().Error("FSDK_GrabFrame Error");
            DoAddLog("FSDK_GrabFrame Error");
            // A failure on the first grab means the camera opened but delivered nothing.
            end = grabbed ? CycleEnd::GrabFailed : CycleEnd::NothingGrabbed;
            break;
        }
        grabbed = true;
        HandleFrame();
    }
    EndCycle();
    return end;
}

bool TFaceSDKThread::SetUpCamera(const FaceCameraSelection& selection) {
    // A camera still open from before is closed before its format is set again.
    if (cameraHandle != -1) {
        api_.CloseVideoCamera(cameraHandle);
        cameraHandle = -1;
    }
    const std::int32_t formatSet = api_.SetVideoFormat(selection.CameraName, selection.Format);
    if (formatSet != kFaceSdkOk) {
        DoAddLog("Error SetVideoFormat : " + Text(formatSet));
        return false;
    }
    DoAddLog("SetVideoFormat -> " + Text(formatSet));
    FCurrentCameraIndex = selection.SelectedCameraIndex;
    FcurrentVideoIndex = selection.SelectedVideoFormatIndex;

    FaceCameraHandle camera = -1;
    const std::int32_t opened = api_.OpenVideoCamera(selection.CameraName, &camera);
    // Only a negative result counts as failure here, while the other calls are compared with
    // kFaceSdkOk.
    if (opened < 0) {
        DoAddLog("Error opening camera : " + Text(opened));
        return false;
    }
    cameraHandle = camera;
    DoAddLog("FSDK_OpenVideoCamera : " + Text(opened));

    FaceTrackerHandle created = -1;
    const std::int32_t trackerMade = api_.CreateTracker(&created);
    if (trackerMade != kFaceSdkOk) {
        DoAddLog("Error create tracker : 0 : " + Text(trackerMade));
        return false;
    }
    tracker = created;
    DoAddLog("FSDK_CreateTracker : " + Text(trackerMade));

    err = 0;
    api_.SetTrackerMultipleParameters(tracker, kTrackerParameters, &err);
    api_.SetTrackerParameter(tracker, "DetectLiveness", "true");
    api_.SetTrackerParameter(tracker, "SmoothAttributeLiveness", "true");
    api_.SetTrackerParameter(tracker, "AttributeLivenessSmoothingAlpha", "1");
    api_.SetTrackerParameter(tracker, "LivenessFramesCount", "15");
    DoAddLog("Tracker = " + Text(tracker) + " cameraHandle = " + Text(cameraHandle));
    return true;
}

void TFaceSDKThread::HandleFrame() {
    // Every frame publishes what it shows: a frame without exactly one readable face zeroes
    // the position and liveness, so the capture gate never passes on an earlier frame's face.
    std::int32_t count = 0;
    TFacePosition position;
    float liveness = 0;
    QImage bitmap;
    bool havePicture = false;
    bool faceRead = false;

    faceCount = 0;
    if (api_.FeedFrame(tracker, FCurrentCameraIndex, imageHandle, &faceCount, IDs,
                       static_cast<std::int64_t>(sizeof IDs)) != kFaceSdkOk) {
        MainLog().Error("FSDK_FeedFrame Failed");
    } else if (api_.SaveImageToHBitmap(imageHandle, &bitmap) != kFaceSdkOk) {
        MainLog().Error("FSDK_SaveImageToHbitmap Failed");
    } else {
        havePicture = true;
        count = static_cast<std::int32_t>(faceCount);
        MainLog().Message("FaceCount = " + Text(faceCount));
        // Only a frame with exactly one face is read; none or several publish the zeroed values.
        if (faceCount == 1) {
            faceRead = ReadTrackedFace(&position, &liveness);
        }
    }

    {
        // The old bitmap is swapped into this local, declared before the lock, so it is destroyed
        // only after the lock is released.
        QImage replaced;
        std::lock_guard lock(FaceFrameLock);
        if (havePicture) {
            replaced.swap(FaceFrameBitmap);
            FaceFrameBitmap = std::move(bitmap);
        }
        // Published even when no picture was made, so a failed frame clears the earlier face.
        FaceFramePosition = position;
        FaceFrameFaceCount = count;
        FaceFrameLiveness = liveness;
    }
    if (faceRead) {
        MainLog().Message("FaceCount = " + Text(count) + " w = " + Text(position.w) +
                          " liveness = " + FloatText(liveness));
    }
    // Freed on every path; 0 marks the handle as released.
    api_.FreeImage(imageHandle);
    imageHandle = 0;
}

bool TFaceSDKThread::ReadTrackedFace(TFacePosition* position, float* liveness) {
    TFacePosition FacePosition;
    char AttributeValues[kAttributeTextSize] = {};
    if (api_.GetTrackerFacePosition(tracker, FCurrentCameraIndex, IDs[0], &FacePosition) !=
        kFaceSdkOk) {
        MainLog().Error("FSDK_GetTrackerFacePosition Failed");
        return false;
    }
    if (api_.GetTrackerFacialFeatures(tracker, FCurrentCameraIndex, IDs[0], &FacialFeatures) !=
        kFaceSdkOk) {
        MainLog().Error("FSDK_GetTrackerFacialFeatures Failed");
        return false;
    }
    if (api_.DetectFacialAttributeUsingFeatures(imageHandle, FacialFeatures, "Expression",
                                                AttributeValues,
                                                kAttributeTextSize) != kFaceSdkOk) {
        MainLog().Error("FSDK_DetectFacialAttributeUsingFeatures Failed");
        return false;
    }
    const std::string expression = AttributeText(AttributeValues);
    // Zeroed before parsing, so a value missing from the text reads as 0 for this frame.
    ConfidenceSmile.store(0);
    ConfidenceEyesOpen.store(0);
    MainLog().Message("AttributeValues = " + expression);
    ReadExpression(expression);

    *position = FacePosition;
    AttributeValues[0] = '\0';
    if (api_.DetectFacialAttributeUsingFeatures(imageHandle, FacialFeatures, "Liveness",
                                                AttributeValues,
                                                kAttributeTextSize) != kFaceSdkOk) {
        MainLog().Error("FSDK_DetectFacialAttributeUsingFeatures Liveness failed");
        return true;
    }
    MainLog().Message("AttributeValues = " + AttributeText(AttributeValues));
    // The gate judges the figure the tracker computed, carried with what it rests on.
    facesdk::LivenessEvidence evidence;
    // The published liveness is the evidence's figure; the Liveness attribute text above is only
    // logged.
    if (api_.GetTrackedLivenessEvidence(tracker, FCurrentCameraIndex, IDs[0], &evidence) !=
        kFaceSdkOk) {
        MainLog().Error("GetTrackedLivenessEvidence failed");
        return true;
    }
    *liveness = evidence.figure;
    return true;
}

void TFaceSDKThread::ReadExpression(const std::string& attributeValues) {
    float confidence = 0;
    if (api_.GetValueConfidence(attributeValues, "Smile", &confidence) == kFaceSdkOk) {
        ConfidenceSmile.store(confidence);
        // AddSmile's result is true on the frame the detection happens, so "Smile Detected" is
        // logged then.
        const bool detectedNow = indicators_.AddSmile(confidence);
        FSmileFrameCount.store(indicators_.SmileFrameCount());
        FSmileDetected.store(indicators_.SmileDetected());
        if (detectedNow) {
            DoAddLog("Smile Detected");
        }
    }
    if (api_.GetValueConfidence(attributeValues, "EyesOpen", &confidence) == kFaceSdkOk) {
        ConfidenceEyesOpen.store(confidence);
        const bool detectedNow = indicators_.AddEyesOpen(confidence);
        FBlinkDetected.store(indicators_.BlinkDetected());
        if (detectedNow) {
            DoAddLog("Eye Blink Detected");
        }
    }
}

void TFaceSDKThread::EndCycle() {
    if (cameraHandle != -1) {
        api_.CloseVideoCamera(cameraHandle);
        cameraHandle = -1;
    }
    if (tracker != -1) {
        api_.FreeTracker(tracker);
        tracker = -1;
    }
    // Indicators and their published flags reset with every cycle, so a smile or blink counts only
    // within the cycle it was seen in.
    indicators_.Reset();
    FSmileFrameCount.store(0);
    FBlinkDetected.store(false);
    FSmileDetected.store(false);
}

}  // namespace mirun

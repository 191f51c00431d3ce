#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <QImage>

#include "capture/face/library/FaceSDKApi.h"

namespace mirun::test {

enum class FaceCall {
    Initialize,
    LoadImageFromHBitmap,
    SetFaceDetectionParameters,
    SetFaceDetectionThreshold,
    DetectFace,
    DetectEyesInRegion,
    GetFaceTemplateInRegion,
    MatchFaces,
    FreeImage,
    InitializeCapturing,
    GetCameraList,
    GetVideoFormatList,
    SetVideoFormat,
    OpenVideoCamera,
    GrabFrame,
    SaveImageToHBitmap,
    CloseVideoCamera,
    CreateTracker,
    SetTrackerMultipleParameters,
    SetTrackerParameter,
    FeedFrame,
    GetTrackerFacePosition,
    GetTrackerFacialFeatures,
    DetectFacialAttributeUsingFeatures,
    GetValueConfidence,
    GetTrackedLivenessEvidence,
    FreeTracker,
};

// One tracked face of a scripted frame, with the confidences its attribute texts carry.
struct ScriptedFace {
    std::int64_t id = 1;
    TFacePosition position{640, 360, 288, 0};
    FSDK_Features features{};
    float smile = 0;
    float eyesOpen = 1;
    float liveness = 0;
};

// One camera frame and how the engine answers about it; a non-zero result makes that call
// fail for this frame.
struct ScriptedFrame {
    QImage picture;  // null: a plain grey 1280 x 720 picture
    std::vector<ScriptedFace> faces;
    std::int32_t grabResult = kFaceSdkOk;
    std::int32_t feedResult = kFaceSdkOk;
    std::int32_t saveBitmapResult = kFaceSdkOk;
    std::int32_t positionResult = kFaceSdkOk;
    std::int32_t featuresResult = kFaceSdkOk;
    std::int32_t expressionResult = kFaceSdkOk;
    std::int32_t livenessResult = kFaceSdkOk;  // the "Liveness" text and the evidence
    // The "Liveness" text then carries no Liveness value, so reading it fails.
    bool livenessValueMissing = false;
};

// What the still-picture calls answer.
struct ScriptedStillPicture {
    std::int32_t detectResult = kFaceSdkOk;
    TFacePosition position{256, 300, 230, 0};
    std::int32_t eyesResult = kFaceSdkOk;
    FSDK_Features features{};
    std::int32_t templateResult = kFaceSdkOk;
    FSDK_FaceTemplate faceTemplate{};  // all zero: bytes 0..1039 counting up
    float similarity = 0.5f;
};

// A face engine whose answers a test writes down: counts, positions, confidences and failures
// exactly where a gate or a counter changes, which no picture produces on demand. It keeps
// the handles it hands out, so a test sees images, cameras or trackers left unreleased, and
// it records every call and the arguments that matter. Attribute texts are read with the
// library's own FSDK_GetValueConfidence; confidences come back exactly as scripted.
//
// Thread-safe: a tracking thread may grab and feed while the test scripts and inspects.
class ScriptedFaceEngine final : public FaceSDKApi {
public:
    static constexpr const char* kCameraName = "Scripted Camera";

    ScriptedFaceEngine();

    // ---- script -------------------------------------------------------------------------
    void SetCameras(std::vector<std::string> names);
    void SetVideoFormats(std::vector<VideoFormat> formats);  // of every camera
    void SetStillPicture(const ScriptedStillPicture& still);
    // Frames in grab order. When they run out, the last one repeats (a camera showing a
    // still scene); without any frame, grabs fail with kFaceSdkGrabFailed.
    void AddFrame(ScriptedFrame frame);
    void AddFrames(const std::vector<ScriptedFrame>& frames);
    // Each grab waits this long first, as a camera does (default 1 ms), so a thread that
    // grabs in a loop does not take a whole core.
    void SetGrabPause(std::chrono::milliseconds pause);
    // The next `times` calls of `call` return `result` and do nothing else.
    void FailCalls(FaceCall call, std::int32_t result, int times = 1);
    // Runs at the start of every call, outside the engine's lock: a test may block a thread
    // there (inside OpenVideoCamera, say) and act meanwhile.
    void SetCallHook(std::function<void(FaceCall)> hook);

    // ---- observations ---------------------------------------------------------------------
    int CallCount(FaceCall call) const;
    std::vector<FaceCall> Calls() const;
    std::size_t FramesGrabbed() const;
    // True once `count` frames have been grabbed (successful or not), false after timeout.
    bool WaitForGrabs(std::size_t count, std::chrono::milliseconds timeout) const;
    std::size_t OpenImages() const;
    std::size_t OpenCameras() const;
    std::size_t OpenTrackers() const;
    std::vector<std::pair<std::string, VideoFormat>> VideoFormatsSet() const;
    std::vector<std::string> CamerasOpened() const;
    std::vector<std::string> MultipleParametersSet() const;
    std::vector<std::pair<std::string, std::string>> ParametersSet() const;
    std::vector<std::int64_t> CameraIndexesFed() const;
    std::optional<FaceDetectionSettings> LastDetectionSettings() const;
    // The library-wide settings calls: (rotations, angle, width) and thresholds.
    std::vector<std::tuple<bool, bool, std::int32_t>> DetectionParametersSet() const;
    std::vector<std::int32_t> DetectionThresholdsSet() const;

    // ---- FaceSDKApi -----------------------------------------------------------------------
    std::int32_t Initialize() override;
    std::int32_t LoadImageFromHBitmap(FaceImageHandle* image, const QImage& bitmap) override;
    std::int32_t SetFaceDetectionParameters(bool handleArbitraryRotations,
                                            bool determineFaceRotationAngle,
                                            std::int32_t internalResizeWidth) override;
    std::int32_t SetFaceDetectionThreshold(std::int32_t threshold) override;
    std::int32_t DetectFace(FaceImageHandle image, const FaceDetectionSettings& settings,
                            TFacePosition* position) override;
    std::int32_t DetectEyesInRegion(FaceImageHandle image, const TFacePosition& position,
                                    FSDK_Features* features) override;
    std::int32_t GetFaceTemplateInRegion(FaceImageHandle image, const TFacePosition& position,
                                         FSDK_FaceTemplate* faceTemplate) override;
    std::int32_t MatchFaces(const FSDK_FaceTemplate& first, const FSDK_FaceTemplate& second,
                            float* similarity) override;
    std::int32_t FreeImage(FaceImageHandle image) override;
    std::int32_t InitializeCapturing() override;
    std::int32_t GetCameraList(std::vector<std::string>* cameraNames, std::int32_t* count) override;
    std::int32_t GetVideoFormatList(const std::string& cameraName,
                                    std::vector<VideoFormat>* formats,
                                    std::int32_t* count) override;
    std::int32_t SetVideoFormat(const std::string& cameraName, VideoFormat format) override;
    std::int32_t OpenVideoCamera(const std::string& cameraName, FaceCameraHandle* camera) override;
    std::int32_t GrabFrame(FaceCameraHandle camera, FaceImageHandle* image) override;
    std::int32_t SaveImageToHBitmap(FaceImageHandle image, QImage* bitmap) override;
    std::int32_t CloseVideoCamera(FaceCameraHandle camera) override;
    std::int32_t CreateTracker(FaceTrackerHandle* tracker) override;
    std::int32_t SetTrackerMultipleParameters(FaceTrackerHandle tracker,
                                              const std::string& parameters,
                                              std::int32_t* errorPosition) override;
    std::int32_t SetTrackerParameter(FaceTrackerHandle tracker, const std::string& name,
                                     const std::string& value) override;
    std::int32_t FeedFrame(FaceTrackerHandle tracker, std::int64_t cameraIndex,
                           FaceImageHandle image, std::int64_t* faceCount, std::int64_t* ids,
                           std::int64_t idsSizeInBytes) override;
    std::int32_t GetTrackerFacePosition(FaceTrackerHandle tracker, std::int64_t cameraIndex,
                                        std::int64_t id, TFacePosition* position) override;
    std::int32_t GetTrackerFacialFeatures(FaceTrackerHandle tracker, std::int64_t cameraIndex,
                                          std::int64_t id, FSDK_Features* features) override;
    std::int32_t DetectFacialAttributeUsingFeatures(FaceImageHandle image,
                                                    const FSDK_Features& features,
                                                    const std::string& attributeName,
                                                    char* attributeValues,
                                                    std::int64_t maxSizeInBytes) override;
    std::int32_t GetValueConfidence(const std::string& attributeValues,
                                    const std::string& valueName, float* confidence) override;
    // The evidence carries the face's scripted liveness as its figure.
    std::int32_t GetTrackedLivenessEvidence(FaceTrackerHandle tracker, std::int64_t cameraIndex,
                                            std::int64_t id,
                                            facesdk::LivenessEvidence* evidence) override;
    std::int32_t FreeTracker(FaceTrackerHandle tracker) override;

private:
    // Counts the call and runs the hook; a scripted failure for it, if one is due. Takes the
    // lock it returns.
    std::pair<std::unique_lock<std::mutex>, std::optional<std::int32_t>> Begin(FaceCall call);
    const ScriptedFrame* FrameOfImage(FaceImageHandle image) const;
    const ScriptedFace* FaceOf(FaceTrackerHandle tracker, std::int64_t cameraIndex,
                               std::int64_t id) const;
    // The scripted still-picture answer for a known image; copies the value on success.
    template <typename Value>
    std::int32_t StillAnswer(FaceImageHandle image, std::int32_t ScriptedStillPicture::*result,
                             Value ScriptedStillPicture::*value, Value* out) const;
    // A tracked face's value after the frame's scripted result for that read.
    template <typename Value>
    std::int32_t TrackedFaceAnswer(FaceTrackerHandle tracker, std::int64_t cameraIndex,
                                   std::int64_t id, std::int32_t ScriptedFrame::*result,
                                   Value ScriptedFace::*value, Value* out) const;

    mutable std::mutex mutex_;
    mutable std::condition_variable grabbed_;
    std::function<void(FaceCall)> hook_;
    std::vector<FaceCall> calls_;
    std::map<FaceCall, std::deque<std::int32_t>> failures_;

    std::vector<std::string> cameras_;
    std::vector<VideoFormat> formats_;
    ScriptedStillPicture still_;
    std::vector<ScriptedFrame> frames_;
    std::size_t nextFrame_ = 0;
    std::size_t framesGrabbed_ = 0;
    std::chrono::milliseconds grabPause_{1};

    std::int32_t nextHandle_ = 1;
    std::map<FaceImageHandle, std::optional<std::size_t>> images_;  // frame index, or a still
    std::map<FaceCameraHandle, std::string> openCameras_;
    std::map<FaceTrackerHandle, std::map<std::int64_t, std::size_t>> trackers_;  // last frame fed

    std::vector<std::pair<std::string, VideoFormat>> formatsSet_;
    std::vector<std::string> camerasOpened_;
    std::vector<std::string> multipleParameters_;
    std::vector<std::pair<std::string, std::string>> parameters_;
    std::vector<std::int64_t> cameraIndexesFed_;
    std::optional<FaceDetectionSettings> lastSettings_;
    std::vector<std::tuple<bool, bool, std::int32_t>> detectionParameters_;
    std::vector<std::int32_t> detectionThresholds_;
};

}  // namespace mirun::test

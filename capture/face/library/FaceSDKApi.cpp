/*
 * Routes every face library call through one replaceable object. SystemFaceSDK holds no state and
 * passes each FaceSDKApi method unchanged to the FSDK_ function of the same name, except liveness,
 * which goes to facesdk::GetTrackedLivenessEvidence. Each status code comes back untouched.
 * FaceEngineApi reads an atomic pointer that SetFaceEngineApi swaps, and falls back to one
 * process-wide SystemFaceSDK while that pointer is null. An installed engine is never owned or
 * deleted here, so it must outlive every caller still holding the reference FaceEngineApi gave
 * out.
 */
#include "capture/face/library/FaceSDKApi.h"

#include <atomic>

#include "capture/face/library/FaceSDK.h"

namespace mirun {
namespace {

// Has no fields, so the single static instance can be shared by every thread that reaches it
// through FaceEngineApi.
class SystemFaceSDK final : public FaceSDKApi {
public:
    std::int32_t Initialize() override { return FSDK_Initialize(); }

    // This forwarder keeps no record of image handles; pairing each loaded or grabbed image with
    // FreeImage is left to the caller.
    std::int32_t LoadImageFromHBitmap(FaceImageHandle* image, const QImage& bitmap) override {
        return FSDK_LoadImageFromHBitmap(image, bitmap);
    }
    // Stored settings from here and SetFaceDetectionThreshold are read only by the one-argument
    // FSDK_DetectFace; DetectFace below uses the overload that takes its settings per call, so
    // values set here never reach it.
    std::int32_t SetFaceDetectionParameters(bool handleArbitraryRotations,
                                            bool determineFaceRotationAngle,
                                            std::int32_t internalResizeWidth) override {
        return FSDK_SetFaceDetectionParameters(handleArbitraryRotations, determineFaceRotationAngle,
                                               internalResizeWidth);
    }
    std::int32_t SetFaceDetectionThreshold(std::int32_t threshold) override {
        return FSDK_SetFaceDetectionThreshold(threshold);
    }
    // Forwards to the three-argument FSDK_DetectFace, which checks settings itself and rejects a
    // non-positive width or threshold with kFaceSdkInvalidArgument.
    std::int32_t DetectFace(FaceImageHandle image, const FaceDetectionSettings& settings,
                            TFacePosition* position) override {
        return FSDK_DetectFace(image, settings, position);
    }
    std::int32_t DetectEyesInRegion(FaceImageHandle image, const TFacePosition& position,
                                    FSDK_Features* features) override {
        return FSDK_DetectEyesInRegion(image, position, features);
    }
    std::int32_t GetFaceTemplateInRegion(FaceImageHandle image, const TFacePosition& position,
                                         FSDK_FaceTemplate* faceTemplate) override {
        return FSDK_GetFaceTemplateInRegion(image, position, faceTemplate);
    }
    std::int32_t MatchFaces(const FSDK_FaceTemplate& first, const FSDK_FaceTemplate& second,
                            float* similarity) override {
        return FSDK_MatchFaces(first, second, similarity);
    }
    std::int32_t FreeImage(FaceImageHandle image) override { return FSDK_FreeImage(image); }

    std::int32_t InitializeCapturing() override { return FSDK_InitializeCapturing(); }
    std::int32_t GetCameraList(std::vector<std::string>* cameraNames,
                               std::int32_t* count) override {
        return FSDK_GetCameraList(cameraNames, count);
    }
    std::int32_t GetVideoFormatList(const std::string& cameraName,
                                    std::vector<VideoFormat>* formats,
                                    std::int32_t* count) override {
        return FSDK_GetVideoFormatList(cameraName, formats, count);
    }
    std::int32_t SetVideoFormat(const std::string& cameraName, VideoFormat format) override {
        return FSDK_SetVideoFormat(cameraName, format);
    }
    std::int32_t OpenVideoCamera(const std::string& cameraName, FaceCameraHandle* camera) override {
        return FSDK_OpenVideoCamera(cameraName, camera);
    }
    std::int32_t GrabFrame(FaceCameraHandle camera, FaceImageHandle* image) override {
        return FSDK_GrabFrame(camera, image);
    }
    std::int32_t SaveImageToHBitmap(FaceImageHandle image, QImage* bitmap) override {
        return FSDK_SaveImageToHBitmap(image, bitmap);
    }
    std::int32_t CloseVideoCamera(FaceCameraHandle camera) override {
        return FSDK_CloseVideoCamera(camera);
    }

    std::int32_t CreateTracker(FaceTrackerHandle* tracker) override {
        return FSDK_CreateTracker(tracker);
    }
    std::int32_t SetTrackerMultipleParameters(FaceTrackerHandle tracker,
                                              const std::string& parameters,
                                              std::int32_t* errorPosition) override {
        return FSDK_SetTrackerMultipleParameters(tracker, parameters, errorPosition);
    }
    std::int32_t SetTrackerParameter(FaceTrackerHandle tracker, const std::string& name,
                                     const std::string& value) override {
        return FSDK_SetTrackerParameter(tracker, name, value);
    }
    // The capacity of ids is given in bytes, not in elements, and is forwarded as is.
    std::int32_t FeedFrame(FaceTrackerHandle tracker, std::int64_t cameraIndex,
                           FaceImageHandle image, std::int64_t* faceCount, std::int64_t* ids,
                           std::int64_t idsSizeInBytes) override {
        return FSDK_FeedFrame(tracker, cameraIndex, image, faceCount, ids, idsSizeInBytes);
    }
    std::int32_t GetTrackerFacePosition(FaceTrackerHandle tracker, std::int64_t cameraIndex,
                                        std::int64_t id, TFacePosition* position) override {
        return FSDK_GetTrackerFacePosition(tracker, cameraIndex, id, position);
    }
    std::int32_t GetTrackerFacialFeatures(FaceTrackerHandle tracker, std::int64_t cameraIndex,
                                          std::int64_t id, FSDK_Features* features) override {
        return FSDK_GetTrackerFacialFeatures(tracker, cameraIndex, id, features);
    }
    // On success attributeValues holds a NUL-terminated "Name=value;" text, and maxSizeInBytes
    // must also cover that terminator: a 34-character text needs at least 35 bytes.
    std::int32_t DetectFacialAttributeUsingFeatures(FaceImageHandle image,
                                                    const FSDK_Features& features,
                                                    const std::string& attributeName,
                                                    char* attributeValues,
                                                    std::int64_t maxSizeInBytes) override {
        return FSDK_DetectFacialAttributeUsingFeatures(image, features, attributeName,
                                                       attributeValues, maxSizeInBytes);
    }
    // attributeValues is the text DetectFacialAttributeUsingFeatures wrote; valueName is matched
    // ignoring case, and *confidence is written only on success.
    std::int32_t GetValueConfidence(const std::string& attributeValues,
                                    const std::string& valueName, float* confidence) override {
        return FSDK_GetValueConfidence(attributeValues, valueName, confidence);
    }
    // The one method not backed by an FSDK_ function of its own name.
    std::int32_t GetTrackedLivenessEvidence(FaceTrackerHandle tracker, std::int64_t cameraIndex,
                                            std::int64_t id,
                                            facesdk::LivenessEvidence* evidence) override {
        return facesdk::GetTrackedLivenessEvidence(tracker, cameraIndex, id, evidence);
    }
    std::int32_t FreeTracker(FaceTrackerHandle tracker) override {
        return FSDK_FreeTracker(tracker);
    }
};

// Null means the system library. Being atomic lets SetFaceEngineApi and FaceEngineApi run on
// different threads without a data race on the pointer; the object it points at gets no such
// protection.
std::atomic<FaceSDKApi*> installedApi{nullptr};

}  // namespace

// A function-local static, so it is built on first use with thread-safe initialisation and lives
// until the process exits.
FaceSDKApi& SystemFaceSDKApi() {
    static SystemFaceSDK api;
    return api;
}

// Loads the pointer once per call: a caller that keeps the returned reference goes on using that
// engine even after SetFaceEngineApi installs another.
FaceSDKApi& FaceEngineApi() {
    FaceSDKApi* api = installedApi.load();
    return api != nullptr ? *api : SystemFaceSDKApi();
}

// exchange returns the previous pointer in the same atomic step. For example, a test installs its
// fake, gets nullptr back, and later passes that nullptr to return to the library; nothing is
// deleted either way.
FaceSDKApi* SetFaceEngineApi(FaceSDKApi* api) {
    return installedApi.exchange(api);
}

}  // namespace mirun

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QImage>

#include "capture/face/library/FaceSDKTypes.h"

namespace mirun {
namespace facesdk {
struct LivenessEvidence;
}

// The face library calls of the face engine wrapper, the capture frame and the tracking
// thread, behind one seam: the library itself by default, a scripted engine in tests that need
// exact confidences, counts and failures. Each method is the FSDK_ function of the same name.
// Still-picture detection takes its settings with the call, so threads never share them.
class FaceSDKApi {
public:
    virtual ~FaceSDKApi() = default;

    // engine
    virtual std::int32_t Initialize() = 0;

    // still pictures
    virtual std::int32_t LoadImageFromHBitmap(FaceImageHandle* image, const QImage& bitmap) = 0;
    virtual std::int32_t SetFaceDetectionParameters(bool handleArbitraryRotations,
                                                    bool determineFaceRotationAngle,
                                                    std::int32_t internalResizeWidth) = 0;
    virtual std::int32_t SetFaceDetectionThreshold(std::int32_t threshold) = 0;
    virtual std::int32_t DetectFace(FaceImageHandle image, const FaceDetectionSettings& settings,
                                    TFacePosition* position) = 0;
    virtual std::int32_t DetectEyesInRegion(FaceImageHandle image, const TFacePosition& position,
                                            FSDK_Features* features) = 0;
    virtual std::int32_t GetFaceTemplateInRegion(FaceImageHandle image,
                                                 const TFacePosition& position,
                                                 FSDK_FaceTemplate* faceTemplate) = 0;
    virtual std::int32_t MatchFaces(const FSDK_FaceTemplate& first, const FSDK_FaceTemplate& second,
                                    float* similarity) = 0;
    virtual std::int32_t FreeImage(FaceImageHandle image) = 0;

    // cameras
    virtual std::int32_t InitializeCapturing() = 0;
    virtual std::int32_t GetCameraList(std::vector<std::string>* cameraNames,
                                       std::int32_t* count) = 0;
    virtual std::int32_t GetVideoFormatList(const std::string& cameraName,
                                            std::vector<VideoFormat>* formats,
                                            std::int32_t* count) = 0;
    virtual std::int32_t SetVideoFormat(const std::string& cameraName, VideoFormat format) = 0;
    virtual std::int32_t OpenVideoCamera(const std::string& cameraName,
                                         FaceCameraHandle* camera) = 0;
    virtual std::int32_t GrabFrame(FaceCameraHandle camera, FaceImageHandle* image) = 0;
    virtual std::int32_t SaveImageToHBitmap(FaceImageHandle image, QImage* bitmap) = 0;
    virtual std::int32_t CloseVideoCamera(FaceCameraHandle camera) = 0;

    // tracker
    virtual std::int32_t CreateTracker(FaceTrackerHandle* tracker) = 0;
    virtual std::int32_t SetTrackerMultipleParameters(FaceTrackerHandle tracker,
                                                      const std::string& parameters,
                                                      std::int32_t* errorPosition) = 0;
    virtual std::int32_t SetTrackerParameter(FaceTrackerHandle tracker, const std::string& name,
                                             const std::string& value) = 0;
    virtual std::int32_t FeedFrame(FaceTrackerHandle tracker, std::int64_t cameraIndex,
                                   FaceImageHandle image, std::int64_t* faceCount,
                                   std::int64_t* ids, std::int64_t idsSizeInBytes) = 0;
    virtual std::int32_t GetTrackerFacePosition(FaceTrackerHandle tracker, std::int64_t cameraIndex,
                                                std::int64_t id, TFacePosition* position) = 0;
    virtual std::int32_t GetTrackerFacialFeatures(FaceTrackerHandle tracker,
                                                  std::int64_t cameraIndex, std::int64_t id,
                                                  FSDK_Features* features) = 0;
    virtual std::int32_t DetectFacialAttributeUsingFeatures(FaceImageHandle image,
                                                            const FSDK_Features& features,
                                                            const std::string& attributeName,
                                                            char* attributeValues,
                                                            std::int64_t maxSizeInBytes) = 0;
    virtual std::int32_t GetValueConfidence(const std::string& attributeValues,
                                            const std::string& valueName, float* confidence) = 0;
    // facesdk::GetTrackedLivenessEvidence.
    virtual std::int32_t GetTrackedLivenessEvidence(FaceTrackerHandle tracker,
                                                    std::int64_t cameraIndex, std::int64_t id,
                                                    facesdk::LivenessEvidence* evidence) = 0;
    virtual std::int32_t FreeTracker(FaceTrackerHandle tracker) = 0;
};

// The face library itself.
FaceSDKApi& SystemFaceSDKApi();

// The face library the process works on: the station's own library unless a test installed
// another. The engine wrapper, the capture frame and the tracking thread all use it.
FaceSDKApi& FaceEngineApi();
// Installs api (nullptr: the library itself) and returns the one it replaces. Set it before
// the first face call of the process.
FaceSDKApi* SetFaceEngineApi(FaceSDKApi* api);

}  // namespace mirun

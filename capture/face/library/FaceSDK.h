#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QImage>

#include "capture/face/library/FaceSDKTypes.h"

// The station's face library: detection and 68 landmarks (dlib), expression and liveness from
// landmark geometry, 1040-byte templates, cameras (V4L2 and the file camera) and a face
// tracker. Every function returns a FaceSdkCode and may be called from any thread.
namespace mirun {

// ---- engine -------------------------------------------------------------------------------
// Loads the landmark model. Once per process; later calls return at once. Detection,
// templates and the tracker answer kFaceSdkNotInitialized until it has succeeded.
std::int32_t FSDK_Initialize();

// ---- still pictures -----------------------------------------------------------------------
// The library keeps its own copy of the picture.
std::int32_t FSDK_LoadImageFromHBitmap(FaceImageHandle* image, const QImage& bitmap);
// The caller owns the bitmap it receives.
std::int32_t FSDK_SaveImageToHBitmap(FaceImageHandle image, QImage* bitmap);
std::int32_t FSDK_FreeImage(FaceImageHandle image);

// Library-wide detection settings, read by the FSDK_DetectFace overload without settings.
// Threads that detect at the same time pass their own settings instead.
std::int32_t FSDK_SetFaceDetectionParameters(bool handleArbitraryRotations,
                                             bool determineFaceRotationAngle,
                                             std::int32_t internalResizeWidth);
std::int32_t FSDK_SetFaceDetectionThreshold(std::int32_t threshold);
FaceDetectionSettings FSDK_CurrentFaceDetectionSettings();

// The most prominent face of the picture.
std::int32_t FSDK_DetectFace(FaceImageHandle image, TFacePosition* position);
std::int32_t FSDK_DetectFace(FaceImageHandle image, const FaceDetectionSettings& settings,
                             TFacePosition* position);
// The 70 feature points of the face at the position (a region partly outside the picture is
// fine; one whose eyes fall outside it fails with kFaceSdkFeaturesNotFound).
std::int32_t FSDK_DetectEyesInRegion(FaceImageHandle image, const TFacePosition& position,
                                     FSDK_Features* features);
std::int32_t FSDK_GetFaceTemplateInRegion(FaceImageHandle image, const TFacePosition& position,
                                          FSDK_FaceTemplate* faceTemplate);
// Similarity from 0 to 1, higher meaning more alike.
std::int32_t FSDK_MatchFaces(const FSDK_FaceTemplate& first, const FSDK_FaceTemplate& second,
                             float* similarity);

// ---- cameras ------------------------------------------------------------------------------
std::int32_t FSDK_InitializeCapturing();
// V4L2 capture devices in device-number order, then the file camera (SetFileCamera).
std::int32_t FSDK_GetCameraList(std::vector<std::string>* cameraNames, std::int32_t* count);
std::int32_t FSDK_GetVideoFormatList(const std::string& cameraName,
                                     std::vector<VideoFormat>* formats, std::int32_t* count);
// Chooses the format the camera is opened with next.
std::int32_t FSDK_SetVideoFormat(const std::string& cameraName, VideoFormat format);
// A negative result is a failure.
std::int32_t FSDK_OpenVideoCamera(const std::string& cameraName, FaceCameraHandle* camera);
// Waits for the camera's next frame.
std::int32_t FSDK_GrabFrame(FaceCameraHandle camera, FaceImageHandle* image);
std::int32_t FSDK_CloseVideoCamera(FaceCameraHandle camera);

// ---- tracker ------------------------------------------------------------------------------
std::int32_t FSDK_CreateTracker(FaceTrackerHandle* tracker);
std::int32_t FSDK_FreeTracker(FaceTrackerHandle tracker);
// "Name=value;" pairs, all or nothing; on a fault errorPosition is the offset of the pair
// that was refused.
std::int32_t FSDK_SetTrackerMultipleParameters(FaceTrackerHandle tracker,
                                               const std::string& parameters,
                                               std::int32_t* errorPosition);
std::int32_t FSDK_SetTrackerParameter(FaceTrackerHandle tracker, const std::string& name,
                                      const std::string& value);
// Tracks the faces of one camera's frame; a face keeps its ID from frame to frame of the same
// camera index. ids receives at most idsSizeInBytes / 8 IDs.
std::int32_t FSDK_FeedFrame(FaceTrackerHandle tracker, std::int64_t cameraIndex,
                            FaceImageHandle image, std::int64_t* faceCount, std::int64_t* ids,
                            std::int64_t idsSizeInBytes);
std::int32_t FSDK_GetTrackerFacePosition(FaceTrackerHandle tracker, std::int64_t cameraIndex,
                                         std::int64_t id, TFacePosition* position);
std::int32_t FSDK_GetTrackerFacialFeatures(FaceTrackerHandle tracker, std::int64_t cameraIndex,
                                           std::int64_t id, FSDK_Features* features);
namespace facesdk {
struct LivenessEvidence;  // capture/face/liveness/FaceSDKLivenessScore.h
// What a tracked face's liveness rests on after the last frame fed, with the figure that frame
// gave: each rule's own measure, for the gate and for telling why a face does or does not
// pass. Answers with the codes of FSDK_GetTrackerFacePosition.
std::int32_t GetTrackedLivenessEvidence(FaceTrackerHandle tracker, std::int64_t cameraIndex,
                                        std::int64_t id, LivenessEvidence* evidence);
}  // namespace facesdk

// ---- attributes ---------------------------------------------------------------------------
// "Expression" gives "Smile=...;EyesOpen=...;", "Liveness" gives "Liveness=...;" (for a face
// of a frame just fed to a tracker that detects liveness). The text, with its terminating
// zero, must fit in maxSizeInBytes.
std::int32_t FSDK_DetectFacialAttributeUsingFeatures(FaceImageHandle image,
                                                     const FSDK_Features& features,
                                                     const std::string& attributeName,
                                                     char* attributeValues,
                                                     std::int64_t maxSizeInBytes);
std::int32_t FSDK_GetValueConfidence(const std::string& attributeValues,
                                     const std::string& valueName, float* confidence);

}  // namespace mirun

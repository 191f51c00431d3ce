#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace mirun {

// Result codes of the face library: 0 is success, every failure is negative.
enum FaceSdkCode : std::int32_t {
    kFaceSdkOk = 0,
    kFaceSdkFailed = -1,
    kFaceSdkNotInitialized = -2,
    kFaceSdkModelNotLoaded = -3,
    kFaceSdkInvalidArgument = -4,
    kFaceSdkInvalidHandle = -5,
    kFaceSdkFaceNotFound = -6,
    kFaceSdkFeaturesNotFound = -7,
    kFaceSdkIdNotFound = -8,
    kFaceSdkInsufficientBuffer = -9,
    kFaceSdkUnknownAttribute = -10,
    kFaceSdkAttributeNotDetected = -11,
    kFaceSdkValueNotFound = -12,
    kFaceSdkSyntaxError = -13,
    kFaceSdkParameterNotFound = -14,
    kFaceSdkUnsupportedValue = -15,
    kFaceSdkInvalidTemplate = -16,
    kFaceSdkCameraNotFound = -17,
    kFaceSdkFormatNotSupported = -18,
    kFaceSdkCameraNotOpened = -19,
    kFaceSdkGrabFailed = -20,
};

// A short English name of a result code, for log lines.
std::string_view FaceSdkCodeText(std::int32_t code);

// Images, cameras and trackers are handles owned by the library until released.
using FaceImageHandle = std::int32_t;
using FaceCameraHandle = std::int32_t;
using FaceTrackerHandle = std::int32_t;

// A face: centre and width in pixels, rotation of the eye line in degrees.
struct TFacePosition {
    std::int32_t xc = 0;
    std::int32_t yc = 0;
    std::int32_t w = 0;
    double angle = 0;
};

struct FSDK_Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// The 68 landmarks of the common 68-point scheme (jaw 0-16, brows 17-26, nose 27-35, eyes
// 36-47, mouth 48-67), then the centres of the eye on the picture's left and on its right.
constexpr int kFacialFeatureCount = 70;
constexpr int kLeftEyeCentreFeature = 68;
constexpr int kRightEyeCentreFeature = 69;
using FSDK_Features = std::array<FSDK_Point, kFacialFeatureCount>;

constexpr std::size_t kFaceTemplateSize = 1040;
using FSDK_FaceTemplate = std::array<std::uint8_t, kFaceTemplateSize>;

struct VideoFormat {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::int32_t BitsPerPixel = 0;

    friend bool operator==(const VideoFormat&, const VideoFormat&) = default;
};

// How still pictures are searched for faces. InternalResizeWidth is the width the picture is
// scaled to before the search; the library never searches narrower than
// kMinimumDetectionWidth, as its detector window is 80 pixels and a narrower picture would
// hide every face a webcam shows. Threshold 1 accepts the weakest candidates, higher values
// ask for clearer faces (3 is the detector's own balance).
struct FaceDetectionSettings {
    bool handleArbitraryRotations = false;
    bool determineFaceRotationAngle = false;
    std::int32_t internalResizeWidth = 384;
    std::int32_t threshold = 3;
};

constexpr std::int32_t kMinimumDetectionWidth = 480;

}  // namespace mirun

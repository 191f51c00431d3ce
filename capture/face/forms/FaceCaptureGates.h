#pragma once

#include <cstdint>
#include <string>

#include <QColor>
#include <QImage>

#include "capture/face/library/FaceSDKTypes.h"
#include "capture/face/liveness/FaceSDKLivenessScore.h"

// What the live capture frame judges on every pass: the capture gate, the box around the face,
// the face crop and the spacing of crops.
namespace mirun {

inline constexpr std::int32_t kMinimumFaceWidth = 250;
// The liveness figure's own gate, beside its rule.
using facesdk::kLivenessGate;
inline constexpr float kEyesOpenGate = 0.5f;

enum class CaptureGate {
    NoSingleFace,  // none, or more than one
    FaceTooSmall,
    NotLive,  // liveness or eyes-open confidence too low
    Passed,
};

CaptureGate JudgeCaptureGate(std::int64_t faceCount, std::int32_t faceWidth, float liveness,
                             float eyesOpen);
// Red while no single face of the width is seen, yellow while it is not live, green when passed.
QColor CaptureGateColour(CaptureGate gate);

inline const QColor kGateRed{255, 0, 0};
inline const QColor kGateYellow{255, 255, 0};
inline const QColor kGateGreen{0, 128, 0};

// The box drawn around a face and cut out as its crop: 1.6 face widths wide and 2.1 high,
// reaching further below the face centre than above it.
struct FaceBox {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    std::int32_t Width() const { return right - left; }
    std::int32_t Height() const { return bottom - top; }
    friend bool operator==(const FaceBox&, const FaceBox&) = default;
};

// Each product of the width is rounded half to even; computed in tenths, so 0.9 x 25 is
// exactly 22.5 and gives 22.
FaceBox FaceBoxOf(const TFacePosition& position);

// tenths / 10 rounded to the nearest integer, halves to the even one.
std::int64_t RoundTenthsHalfEven(std::int64_t tenths);

// The box's pixels of picture as a 24-bit picture of the box's size. Where the box leaves the
// picture the crop is black. Null for an empty box or a null picture.
QImage CropFace(const QImage& picture, const FaceBox& box);

inline constexpr std::int64_t kFaceCropSpacingMs = 1500;
inline constexpr int kMaximumFaceCrops = 10;

// A crop is taken when more than the spacing has passed since the last one and the gallery
// still has room.
bool FaceCropDue(std::int64_t nowMs, std::int64_t lastCropMs, int cropsHeld);

// Monotonic milliseconds, the clock of the crop spacing.
std::int64_t CaptureTickMs();

}  // namespace mirun

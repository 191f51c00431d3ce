/*
 * Makes the pure decisions of the live capture: whether a face passes the gate, the colour of its
 * box, where the box lies, what is cut out of the picture and when a crop is due. Box arithmetic
 * is done in 64 bits and saturated to 32, so a face near the edge of the integer range cannot wrap
 * round.
 */
#include "capture/face/forms/FaceCaptureGates.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

#include <QRect>

namespace mirun {
namespace {

// Saturates instead of wrapping: 3,000,000,000 becomes 2,147,483,647.
std::int32_t ClampToInt32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

CaptureGate JudgeCaptureGate(std::int64_t faceCount, std::int32_t faceWidth, float liveness,
                             float eyesOpen) {
    // The checks run in order, so two faces report NoSingleFace whatever their width or liveness.
    if (faceCount != 1) {
        return CaptureGate::NoSingleFace;
    }
    if (faceWidth < kMinimumFaceWidth) {
        return CaptureGate::FaceTooSmall;
    }
    // Both gates are strict: a score exactly at its gate fails.
    if (liveness <= kLivenessGate || eyesOpen <= kEyesOpenGate) {
        return CaptureGate::NotLive;
    }
    return CaptureGate::Passed;
}

QColor CaptureGateColour(CaptureGate gate) {
    switch (gate) {
        case CaptureGate::NoSingleFace:
        case CaptureGate::FaceTooSmall:
            return kGateRed;
        case CaptureGate::NotLive:
            return kGateYellow;
        case CaptureGate::Passed:
            return kGateGreen;
    }
    // Reached only for a value outside the enumerators.
    return kGateRed;
}

std::int64_t RoundTenthsHalfEven(std::int64_t tenths) {
    // Floor division keeps the remainder in 0..9 for negative values too.
    std::int64_t whole = tenths / 10;
    std::int64_t rest = tenths % 10;
    if (rest < 0) {
        whole -= 1;
        rest += 10;
    }
    // 35 tenths gives whole 3 and rest 5, and rounds to the even 4. -15 becomes whole -2 and rest
    // 5, and stays -2.
    if (rest > 5 || (rest == 5 && whole % 2 != 0)) {
        return whole + 1;
    }
    return whole;
}

FaceBox FaceBoxOf(const TFacePosition& position) {
    const std::int64_t w = position.w;
    // A face of width 100 gives 80 on each side, 90 above the centre and 120 below it: a box 160
    // wide and 210 high.
    const std::int64_t halfWidth = RoundTenthsHalfEven(8 * w);
    return FaceBox{
        ClampToInt32(position.xc - halfWidth),
        ClampToInt32(position.yc - RoundTenthsHalfEven(9 * w)),
        ClampToInt32(position.xc + halfWidth),
        ClampToInt32(position.yc + RoundTenthsHalfEven(12 * w)),
    };
}

QImage CropFace(const QImage& picture, const FaceBox& box) {
    const std::int64_t width = static_cast<std::int64_t>(box.right) - box.left;
    const std::int64_t height = static_cast<std::int64_t>(box.bottom) - box.top;
    if (picture.isNull() || width <= 0 || height <= 0 || width > std::numeric_limits<int>::max() ||
        height > std::numeric_limits<int>::max()) {
        return {};
    }
    QImage crop(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB888);
    if (crop.isNull()) {
        return {};
    }
    crop.fill(Qt::black);

    // Only the part of the box inside the picture is read; the rest stays black.
    const std::int64_t left = std::max<std::int64_t>(box.left, 0);
    const std::int64_t top = std::max<std::int64_t>(box.top, 0);
    const std::int64_t right = std::min<std::int64_t>(box.right, picture.width());
    const std::int64_t bottom = std::min<std::int64_t>(box.bottom, picture.height());
    // A box wholly outside the picture gives an all-black crop rather than null.
    if (left >= right || top >= bottom) {
        return crop;
    }
    const QImage part =
        picture
            .copy(QRect(static_cast<int>(left), static_cast<int>(top),
                        static_cast<int>(right - left), static_cast<int>(bottom - top)))
            .convertToFormat(QImage::Format_RGB888);
    // With the box's left edge at -10 on a picture 100 pixels wide, picture columns 0 to 99 go
    // into crop columns 10 to 109, and the rest stays black.
    const int targetX = static_cast<int>(left - box.left);
    const int targetY = static_cast<int>(top - box.top);
    const std::size_t rowBytes = static_cast<std::size_t>(part.width()) * 3;
    for (int row = 0; row < part.height(); ++row) {
        std::memcpy(crop.scanLine(targetY + row) + static_cast<std::size_t>(targetX) * 3,
                    part.constScanLine(row), rowBytes);
    }
    return crop;
}

bool FaceCropDue(std::int64_t nowMs, std::int64_t lastCropMs, int cropsHeld) {
    // A crop is due only after strictly more than 1500 ms, and only while fewer than 10 crops are
    // held.
    return nowMs - lastCropMs > kFaceCropSpacingMs && cropsHeld < kMaximumFaceCrops;
}

std::int64_t CaptureTickMs() {
    // The steady clock, so a change of the wall clock neither hastens nor holds back a crop.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace mirun

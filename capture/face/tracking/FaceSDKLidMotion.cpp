#include "capture/face/tracking/FaceSDKLidMotion.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <opencv2/imgproc.hpp>

namespace mirun::facesdk {
namespace {

// One eye's patch: the corners sit kCorner pixels in from each side on row kCornerRow.
constexpr int kEyeWidth = 32;
constexpr int kEyeHeight = 24;
constexpr float kCorner = 8;
constexpr float kCornerRow = 14;
// A frame part of the way is one whose closest blend takes between these shares of the open
// frame.
constexpr double kLeastPart = 0.2;
constexpr double kMostPart = 0.8;
// A blend of the open and shut eyes (camera noise, compression and the eye corners' jitter
// included) leaves less than this share of their difference unexplained; a lid's edge part of
// the way down leaves more.
constexpr double kBlendNoise = 0.3;
// Frames are compared at these shifts too, so that the corners' jitter is not taken for a lid.
constexpr int kShift = 1;

void AddEye(const cv::Mat& gray, const FaceShape& s, std::size_t outer, std::size_t inner,
            bool leftOfPicture, cv::Mat out) {
    // The eye on the picture's left first, its corners in picture order.
    const cv::Point2f a = leftOfPicture ? s[outer] : s[inner];
    const cv::Point2f b = leftOfPicture ? s[inner] : s[outer];
    const cv::Point2f from = b - a;
    const float length = std::max(1.0f, static_cast<float>(cv::norm(from)));
    const float scale = (kEyeWidth - 2 * kCorner) / length;
    const float c = scale * from.x / length, sn = scale * from.y / length;
    // Rotates and scales the corner line onto the patch's row, a onto (kCorner, kCornerRow).
    cv::Matx23d m(c, sn, 0, -sn, c, 0);
    const cv::Point2d moved(m(0, 0) * a.x + m(0, 1) * a.y, m(1, 0) * a.x + m(1, 1) * a.y);
    m(0, 2) = kCorner - moved.x;
    m(1, 2) = kCornerRow - moved.y;
    cv::warpAffine(gray, out, m, out.size(), cv::INTER_AREA, cv::BORDER_REPLICATE);
}

double Norm(const cv::Mat& m) {
    return cv::norm(m, cv::NORM_L2) / std::sqrt(static_cast<double>(m.total()));
}

}  // namespace

cv::Mat EyePatch(const cv::Mat& gray, const FaceShape& shape) {
    cv::Mat patch(kEyeHeight, 2 * kEyeWidth, CV_8U);
    AddEye(gray, shape, 36, 39, true, patch.colRange(0, kEyeWidth));
    AddEye(gray, shape, 45, 42, false, patch.colRange(kEyeWidth, 2 * kEyeWidth));
    cv::Mat out;
    patch.convertTo(out, CV_32F);
    return out;
}

LidFrame JudgeLidFrame(const cv::Mat& open, const cv::Mat& shut, const cv::Mat& frame) {
    const cv::Rect inner(kShift, kShift, open.cols - 2 * kShift, open.rows - 2 * kShift);
    const cv::Mat o = open(inner), s = shut(inner);
    const cv::Mat d = o - s;
    const double span = d.dot(d);
    LidFrame best{0, 1e9};
    if (span <= 0) {
        return best;
    }
    const double spanNorm = Norm(d);
    for (int dy = -kShift; dy <= kShift; ++dy) {
        for (int dx = -kShift; dx <= kShift; ++dx) {
            const cv::Mat f = frame(inner + cv::Point(dx, dy)) - s;
            const double weight = std::clamp(f.dot(d) / span, 0.0, 1.0);
            const double left = Norm(f - weight * d) / spanNorm;
            if (left < best.unexplained) {
                best = {weight, left};
            }
        }
    }
    return best;
}

bool LidMoved(const cv::Mat& open, const cv::Mat& shut, const std::vector<cv::Mat>& between) {
    return std::any_of(between.begin(), between.end(), [&](const cv::Mat& frame) {
        const LidFrame f = JudgeLidFrame(open, shut, frame);
        if (std::getenv("DEBUG_LIVENESS")) {  // DEBUG
            std::fprintf(stderr, "[w%.2f u%.2f] ", f.openWeight, f.unexplained);
        }
        return f.openWeight >= kLeastPart && f.openWeight <= kMostPart &&
               f.unexplained > kBlendNoise;
    });
}

}  // namespace mirun::facesdk

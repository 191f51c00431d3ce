#include "capture/face/liveness/FaceSDKLidMotion.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace mirun::facesdk {
namespace {

// One eye's patch: the middle of its brow sits kBrowX pixels in from the left on row kBrowRow,
// the two brows' middles kBrows pixels apart. The brows place the patch, not the eye's own
// corners: those move as the lids close.
constexpr int kEyeWidth = 32;
constexpr int kEyeHeight = 24;
constexpr double kBrowX = 16;
constexpr double kBrowRow = 1;
constexpr double kBrows = 40;
// A frame part of the way is one whose closest blend takes between these shares of the open
// frame.
constexpr double kLeastPart = 0.25;
constexpr double kMostPart = 0.85;
// A lid part of the way down has covered the top of the eye and not yet its bottom: the closest
// blend of the open and shut eyes takes this much more of the open eyes below than above. A
// cross-fade takes the same share everywhere.
constexpr double kLidSplit = 0.2;
// Frames are compared at these shifts too, so that the brows' jitter is not taken for a lid.
constexpr int kShift = 1;

cv::Point2d Middle(const FaceShape& s, std::size_t first, std::size_t count) {
    cv::Point2d sum(0, 0);
    for (std::size_t i = first; i < first + count; ++i) {
        sum += cv::Point2d(s[i].x, s[i].y);
    }
    return sum / static_cast<double>(count);
}

// The brow's middle onto (kBrowX, kBrowRow), the line between the brows level.
void AddEye(const cv::Mat& gray, const cv::Point2d& brow, const cv::Point2d& across, cv::Mat out) {
    const double length = std::max(1.0, cv::norm(across));
    const double scale = kBrows / length;
    const double c = scale * across.x / length, sn = scale * across.y / length;
    cv::Matx23d m(c, sn, 0, -sn, c, 0);
    m(0, 2) = kBrowX - (m(0, 0) * brow.x + m(0, 1) * brow.y);
    m(1, 2) = kBrowRow - (m(1, 0) * brow.x + m(1, 1) * brow.y);
    cv::warpAffine(gray, out, m, out.size(), cv::INTER_AREA, cv::BORDER_REPLICATE);
}

double Norm(const cv::Mat& m) {
    return cv::norm(m, cv::NORM_L2) / std::sqrt(static_cast<double>(m.total()));
}

}  // namespace

cv::Mat EyePatch(const cv::Mat& gray, const FaceShape& shape) {
    cv::Mat patch(kEyeHeight, 2 * kEyeWidth, CV_8U);
    // The brows (17-21 on the picture's left, 22-26) move with the head but not with the lids.
    const cv::Point2d left = Middle(shape, 17, 5), right = Middle(shape, 22, 5);
    AddEye(gray, left, right - left, patch.colRange(0, kEyeWidth));
    AddEye(gray, right, right - left, patch.colRange(kEyeWidth, 2 * kEyeWidth));
    cv::Mat out;
    patch.convertTo(out, CV_32F);
    return out;
}

LidFrame JudgeLidFrame(const cv::Mat& open, const cv::Mat& shut, const cv::Mat& frame) {
    const cv::Rect inner(kShift, kShift, open.cols - 2 * kShift, open.rows - 2 * kShift);
    const cv::Mat o = open(inner), s = shut(inner);
    const cv::Mat d = o - s;
    const double span = d.dot(d);
    LidFrame best{0, 0, 0, 1e9};
    if (span <= 0) {
        return best;
    }
    // Rows by what differs between open and shut eyes: the upper two fifths are the lid's skin
    // and the top of the eye, the lower two fifths the eye the lid uncovers last.
    cv::Mat rows;
    cv::reduce(d.mul(d), rows, 1, cv::REDUCE_SUM);
    const auto rowAt = [&](double share) {
        int row = 0;
        for (double sum = 0; row < rows.rows - 1 && sum < share * span; ++row) {
            sum += rows.at<float>(row);
        }
        return std::max(row, 1);
    };
    // The middle fifth, where the lid's edge may be in either, is left out.
    const cv::Range upper(0, rowAt(0.4)), lower(std::min(rowAt(0.6), d.rows - 1), d.rows);
    const auto weight = [](const cv::Mat& f, const cv::Mat& dd) {
        const double energy = dd.dot(dd);
        return energy > 0 ? f.dot(dd) / energy : 0.0;
    };
    const double spanNorm = Norm(d);
    for (int dy = -kShift; dy <= kShift; ++dy) {
        for (int dx = -kShift; dx <= kShift; ++dx) {
            const cv::Mat f = frame(inner + cv::Point(dx, dy)) - s;
            const double w = std::clamp(f.dot(d) / span, 0.0, 1.0);
            const double left = Norm(f - w * d) / spanNorm;
            if (left < best.unexplained) {
                best = {w, weight(f.rowRange(upper), d.rowRange(upper)),
                        weight(f.rowRange(lower), d.rowRange(lower)), left};
            }
        }
    }
    return best;
}

bool LidMoved(const cv::Mat& open, const cv::Mat& shut, const std::vector<cv::Mat>& between) {
    return std::any_of(between.begin(), between.end(), [&](const cv::Mat& frame) {
        const LidFrame f = JudgeLidFrame(open, shut, frame);
        return f.openWeight >= kLeastPart && f.openWeight <= kMostPart &&
               f.lowerOpen - f.upperOpen > kLidSplit;
    });
}

}  // namespace mirun::facesdk

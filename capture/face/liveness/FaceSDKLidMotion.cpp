#include "capture/face/liveness/FaceSDKLidMotion.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "capture/face/library/FaceSDKLandmarks.h"

namespace mirun::facesdk {
namespace {

// One eye's patch: kEyeWidth x kEyeHeight pixels from kLeft to kRight eye widths along the
// line through the eye's corners, and from kAbove eye widths above that line to kBelow below.
constexpr int kEyeWidth = 48;
constexpr int kEyeHeight = 36;
constexpr double kLeft = -0.35;
constexpr double kRight = 1.35;
constexpr double kAbove = -0.75;
constexpr double kBelow = 0.45;
// The points a blink leaves in place, for each eye: its corners, the top and bridge of the
// nose, the brow's inner end.
constexpr std::array<int, 5> kStillNearLeftEye = {
    landmark::kLeftEye, landmark::kLeftEye + landmark::kEyeOtherCorner, landmark::kNoseTop,
    landmark::kNoseBridgeFirst, landmark::kLeftBrowInner};
constexpr std::array<int, 5> kStillNearRightEye = {
    landmark::kRightEye, landmark::kRightEye + landmark::kEyeOtherCorner, landmark::kNoseTop,
    landmark::kNoseBridgeFirst, landmark::kRightBrowInner};
// The region kept around the eyes and brows, in eye distances.
constexpr double kRegionMargin = 0.5;
// A frame part of the way is one whose closest blend takes between these shares of the open
// frame.
constexpr double kLeastPart = 0.3;
constexpr double kMostPart = 0.8;
// The rows a lid's edge travels: from this many rows above the open upper lid to this many
// below the lower lid (the skin above moves as the lid folds and unfolds, and differs between
// faces and glasses).
constexpr double kRowsAboveLid = 3;
constexpr double kRowsBelowLid = 2;
// A lid's edge blurs over this many rows of a patch.
constexpr double kEdgeRows = 4;
// Frames are compared at these shifts too, so that a pixel of jitter is not taken for a lid.
constexpr int kShift = 1;

// The least-squares similarity taking `from` onto `to`, as a 2 x 3 matrix.
cv::Matx23d Similarity(const std::vector<cv::Point2d>& from, const std::vector<cv::Point2d>& to) {
    cv::Point2d meanFrom(0, 0), meanTo(0, 0);
    for (std::size_t i = 0; i < from.size(); ++i) {
        meanFrom += from[i];
        meanTo += to[i];
    }
    meanFrom /= static_cast<double>(from.size());
    meanTo /= static_cast<double>(to.size());
    double spread = 0, c = 0, s = 0;
    for (std::size_t i = 0; i < from.size(); ++i) {
        const cv::Point2d p = from[i] - meanFrom, q = to[i] - meanTo;
        spread += p.dot(p);
        c += p.x * q.x + p.y * q.y;
        s += p.x * q.y - p.y * q.x;
    }
    if (spread <= 0) {
        return {1, 0, meanTo.x - meanFrom.x, 0, 1, meanTo.y - meanFrom.y};
    }
    c /= spread;
    s /= spread;
    return {c, -s, meanTo.x - (c * meanFrom.x - s * meanFrom.y),
            s, c,  meanTo.y - (s * meanFrom.x + c * meanFrom.y)};
}

cv::Point2d At(const FaceShape& shape, int point) {
    return {shape[static_cast<std::size_t>(point)].x, shape[static_cast<std::size_t>(point)].y};
}

// One eye of `frame`, cut where it sits in `reference`.
void AddEye(const EyeRegion& frame, const FaceShape& reference, int first,
            const std::array<int, 5>& still, cv::Mat out) {
    std::vector<cv::Point2d> from, to;
    for (const int p : still) {
        from.push_back(At(reference, p));
        to.push_back(At(frame.shape, p));
    }
    const cv::Matx23d m = Similarity(from, to);
    const cv::Point2d a = At(reference, first),
                      b = At(reference, first + landmark::kEyeOtherCorner);
    const cv::Point2d across = b - a, down(-across.y, across.x);
    // Patch column and row to the reference, then the similarity to the frame's region.
    const double du = (kRight - kLeft) / kEyeWidth, dv = (kBelow - kAbove) / kEyeHeight;
    const cv::Point2d start = a + (kLeft + du / 2) * across + (kAbove + dv / 2) * down;
    const cv::Matx22d linear(m(0, 0), m(0, 1), m(1, 0), m(1, 1));
    const cv::Point2d column = linear * (du * across), row = linear * (dv * down);
    const cv::Point2d origin = linear * start + cv::Point2d(m(0, 2), m(1, 2)) -
                               cv::Point2d(frame.origin.x, frame.origin.y);
    const cv::Matx23d toRegion(column.x, row.x, origin.x, column.y, row.y, origin.y);
    cv::Mat eye;
    cv::warpAffine(frame.gray, eye, toRegion, out.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                   cv::BORDER_REPLICATE);
    eye.convertTo(out, CV_32F);
}

// What one eye's rows say: the blend's weight of the open eye, what the blend and the best
// step leave unexplained, and how much the rows differ between open and shut.
struct EyeRows {
    double openWeight = 0;
    double blendLeft = 0;
    double stepLeft = 0;
    double span = 0;
};

EyeRows ReadRows(const cv::Mat& frame, const cv::Mat& shut, const cv::Mat& difference) {
    EyeRows eye;
    std::vector<double> weight(static_cast<std::size_t>(difference.rows));
    std::vector<double> open(weight.size());
    double weighted = 0;
    for (int r = 0; r < difference.rows; ++r) {
        const cv::Mat d = difference.row(r);
        const double w = d.dot(d) + 1e-9;
        const double o = (frame.row(r) - shut.row(r)).dot(d) / w;
        weight[static_cast<std::size_t>(r)] = w;
        open[static_cast<std::size_t>(r)] = o;
        eye.span += w;
        weighted += w * o;
    }
    eye.openWeight = weighted / eye.span;
    eye.stepLeft = std::numeric_limits<double>::max();
    for (double edge = -1; edge <= difference.rows + 1; edge += 0.25) {
        double left = 0;
        for (std::size_t r = 0; r < weight.size(); ++r) {
            const double step =
                std::clamp((static_cast<double>(r) - edge) / kEdgeRows + 0.5, 0.0, 1.0);
            left += weight[r] * (open[r] - step) * (open[r] - step);
        }
        eye.stepLeft = std::min(eye.stepLeft, left);
    }
    for (std::size_t r = 0; r < weight.size(); ++r) {
        eye.blendLeft += weight[r] * (open[r] - eye.openWeight) * (open[r] - eye.openWeight);
    }
    return eye;
}

}  // namespace

EyeRegion CutEyeRegion(const cv::Mat& gray, const FaceShape& shape) {
    // From the brows down to the eyes, the nose's top between them.
    cv::Rect2f around(shape[landmark::kBrowsFirst], shape[landmark::kBrowsFirst]);
    for (std::size_t p = landmark::kBrowsFirst; p <= landmark::kEyesLast; ++p) {
        around |= cv::Rect2f(shape[p], cv::Size2f(1, 1));
    }
    const double margin = std::max(8.0, kRegionMargin * cv::norm(EyeLine(shape)));
    const cv::Rect wanted(static_cast<int>(std::floor(around.x - margin)),
                          static_cast<int>(std::floor(around.y - margin)),
                          static_cast<int>(std::ceil(around.width + 2 * margin)),
                          static_cast<int>(std::ceil(around.height + 2 * margin)));
    const cv::Rect kept = wanted & cv::Rect(0, 0, gray.cols, gray.rows);
    EyeRegion region;
    region.shape = shape;
    region.origin = kept.tl();
    region.gray = kept.empty() ? cv::Mat(1, 1, CV_8U, cv::Scalar(0)) : gray(kept).clone();
    return region;
}

cv::Range LidRows(const FaceShape& reference) {
    const double rowHeight = (kBelow - kAbove) / kEyeHeight;
    const auto row = [&](double v) { return (v - kAbove) / rowHeight - 0.5; };
    double top = kEyeHeight, bottom = 0;
    for (const int first : {landmark::kLeftEye, landmark::kRightEye}) {
        const cv::Point2d a = At(reference, first),
                          b = At(reference, first + landmark::kEyeOtherCorner);
        const cv::Point2d across = b - a, down(-across.y, across.x);
        const double length = across.dot(across);
        if (length <= 0) {
            continue;
        }
        const auto v = [&](int p, int q) {
            return ((At(reference, first + p) + At(reference, first + q)) / 2 - a).dot(down) /
                   length;
        };
        top = std::min(top, row(v(1, 2)) - kRowsAboveLid);
        bottom = std::max(bottom, row(v(4, 5)) + kRowsBelowLid);
    }
    const int first = std::clamp(static_cast<int>(std::floor(top)), 0, kEyeHeight - 2);
    return {first, std::clamp(static_cast<int>(std::ceil(bottom)) + 1, first + 2, kEyeHeight)};
}

cv::Mat EyePatches(const EyeRegion& frame, const FaceShape& reference) {
    cv::Mat patches(kEyeHeight, 2 * kEyeWidth, CV_32F);
    AddEye(frame, reference, landmark::kLeftEye, kStillNearLeftEye, patches.colRange(0, kEyeWidth));
    AddEye(frame, reference, landmark::kRightEye, kStillNearRightEye,
           patches.colRange(kEyeWidth, 2 * kEyeWidth));
    return patches;
}

LidFrame JudgeLidFrame(const cv::Mat& open, const cv::Mat& shut, const cv::Mat& frame,
                       const cv::Range& lidRows) {
    LidFrame best{0, kNoLidFrame};
    double bestLeft = std::numeric_limits<double>::max();
    const int width = open.cols / 2 - 2 * kShift, height = open.rows - 2 * kShift;
    // The rows the lid's edge travels, in the inner rectangle's own rows.
    const cv::Range rows(std::clamp(lidRows.start - kShift, 0, height - 1),
                         std::clamp(lidRows.end - kShift, 1, height));
    for (int dy = -kShift; dy <= kShift; ++dy) {
        for (int dx = -kShift; dx <= kShift; ++dx) {
            // The shift at which the frame is best explained by a blend is the one it is
            // judged at.
            double left = 0, span = 0, weighted = 0, likeness = 0;
            for (int eye = 0; eye < 2; ++eye) {
                const cv::Rect inner(kShift + eye * open.cols / 2, kShift, width, height);
                const cv::Mat o = open(inner), s = shut(inner);
                const cv::Mat difference = o - s;
                const cv::Mat f = frame(inner + cv::Point(dx, dy));
                const EyeRows lid =
                    ReadRows(f.rowRange(rows), s.rowRange(rows), difference.rowRange(rows));
                const double w = std::clamp(lid.openWeight, 0.0, 1.0);
                left += cv::norm(f - s - w * difference, cv::NORM_L2SQR);
                span += lid.span;
                weighted += lid.openWeight * lid.span;
                // A cross-fade at weight w leaves a step min(w, 1 - w) off on every row.
                const double nearer = std::max(std::min(w, 1 - w), 0.1);
                likeness += (lid.blendLeft - lid.stepLeft) / (lid.span * nearer * nearer) / 2;
            }
            if (span > 0 && left < bestLeft) {
                bestLeft = left;
                best = {weighted / span, likeness};
            }
        }
    }
    return best;
}

double MostLidLike(const cv::Mat& open, const cv::Mat& shut, const std::vector<cv::Mat>& between,
                   const cv::Range& lidRows) {
    double most = kNoLidFrame;
    for (const cv::Mat& frame : between) {
        const LidFrame f = JudgeLidFrame(open, shut, frame, lidRows);
        if (f.openWeight >= kLeastPart && f.openWeight <= kMostPart) {
            most = std::max(most, f.lidLikeness);
        }
    }
    return most;
}

}  // namespace mirun::facesdk

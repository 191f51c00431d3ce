#include "capture/face/tracking/FaceSDKLiveness.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/core.hpp>

namespace mirun::facesdk {
namespace {

// Eye ratios relative to the baseline: at or above the first the eyes are open, at or below
// the second shut; in between they are on their way.
constexpr double kOpenShare = 0.85;
constexpr double kShutShare = 0.65;
// The baseline is this quantile of the eye ratios of the last frames of the track: blinks and
// squints fall below it, a stray wide fit above.
constexpr double kBaselineQuantile = 0.8;
constexpr std::size_t kBaselineFrames = 90;
// A blink starts from eyes seen open on this many frames in a row, passes at least this many
// frames half shut on the way down and as many on the way up (a picture swapped shows at most
// a stray one), and is over within this many frames.
constexpr int kOpenBeforeBlink = 3;
constexpr int kHalfShutFrames = 2;
constexpr long kLongestBlink = 15;
// Unexplained motion, in eye distances. A still picture under camera noise leaves up to about
// 0.015 of landmark jitter, a flat picture moved, turned and tilted up to about 0.04 at its
// worst moments; a head turning by ten degrees leaves 0.05 and more. Motion above the first
// counts, the second earns the whole motion half.
constexpr double kStillJitter = 0.03;
constexpr double kLivelyMotion = 0.045;
// A shape that changes by more than this from one frame to the next, beyond what one plane
// explains, is a new fit or a new picture, not motion: the evidence starts over.
constexpr double kLargestShapeStep = 0.045;
// Landmarks of faces tilted further than this in the picture's plane go astray on this
// model; such a face gives no evidence.
constexpr double kMostTilt = 20;
// Motion is judged between shapes averaged over this many frames (fewer in a short window),
// which takes the edge off the jitter.
constexpr std::size_t kMotionAverage = 3;

double Quantile(std::vector<double> values, double share) {
    const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at),
                     values.end());
    return values[at];
}

double EyeRatio(const FaceShape& s, std::size_t first) {
    const double width = cv::norm(s[first] - s[first + 3]);
    if (width <= 0) {
        return 0;
    }
    return (cv::norm(s[first + 1] - s[first + 5]) + cv::norm(s[first + 2] - s[first + 4])) /
           (2 * width);
}

// The points a blink leaves alone.
bool OutsideEyes(std::size_t point) {
    return point < 36 || point > 47;
}

// Moves the points' mean to 0 and their mean distance from it to sqrt(2), for a
// well-conditioned homography.
cv::Matx33d Normalising(const std::vector<cv::Point2d>& points) {
    cv::Point2d mean(0, 0);
    for (const auto& p : points) {
        mean += p;
    }
    mean /= static_cast<double>(points.size());
    double spread = 0;
    for (const auto& p : points) {
        spread += cv::norm(p - mean);
    }
    spread /= static_cast<double>(points.size());
    const double s = spread > 0 ? std::sqrt(2.0) / spread : 1;
    return {s, 0, -s * mean.x, 0, s, -s * mean.y, 0, 0, 1};
}

cv::Point2d Apply(const cv::Matx33d& h, const cv::Point2d& p) {
    const cv::Vec3d q = h * cv::Vec3d(p.x, p.y, 1);
    return std::abs(q[2]) > 1e-12 ? cv::Point2d(q[0] / q[2], q[1] / q[2]) : cv::Point2d(0, 0);
}

// Direct linear transform of the least-squares homography taking `from` onto `to`.
cv::Matx33d FitHomography(const std::vector<cv::Point2d>& from,
                          const std::vector<cv::Point2d>& to) {
    const cv::Matx33d nFrom = Normalising(from);
    const cv::Matx33d nTo = Normalising(to);
    cv::Mat a(static_cast<int>(2 * from.size()), 9, CV_64F, cv::Scalar(0));
    for (std::size_t i = 0; i < from.size(); ++i) {
        const cv::Point2d p = Apply(nFrom, from[i]);
        const cv::Point2d q = Apply(nTo, to[i]);
        double* r1 = a.ptr<double>(static_cast<int>(2 * i));
        double* r2 = a.ptr<double>(static_cast<int>(2 * i + 1));
        const double row1[9] = {-p.x, -p.y, -1, 0, 0, 0, q.x * p.x, q.x * p.y, q.x};
        const double row2[9] = {0, 0, 0, -p.x, -p.y, -1, q.y * p.x, q.y * p.y, q.y};
        std::copy(row1, row1 + 9, r1);
        std::copy(row2, row2 + 9, r2);
    }
    cv::Mat w, u, vt;
    cv::SVD::compute(a, w, u, vt, cv::SVD::FULL_UV);
    cv::Matx33d h;
    for (int i = 0; i < 9; ++i) {
        h.val[i] = vt.at<double>(8, i);
    }
    return nTo.inv() * h * nFrom;
}

FaceShape Average(const std::deque<FaceShape>& shapes, std::size_t first, std::size_t count) {
    FaceShape mean{};
    for (std::size_t i = first; i < first + count; ++i) {
        for (std::size_t p = 0; p < mean.size(); ++p) {
            mean[p] += shapes[i][p];
        }
    }
    for (auto& p : mean) {
        p /= static_cast<float>(count);
    }
    return mean;
}

}  // namespace

double EyesOpenAgainstBaseline(double eyeRatio, double openEyeBaseline) {
    const double baseline = std::max(openEyeBaseline, kLowestOpenEyeRatio);
    return std::clamp((eyeRatio / baseline - kShutShare) / (kOpenShare - kShutShare), 0.0, 1.0);
}

double UnexplainedByPlane(const FaceShape& from, const FaceShape& to) {
    std::vector<cv::Point2d> a, b;
    for (std::size_t i = 0; i < from.size(); ++i) {
        if (OutsideEyes(i)) {
            a.emplace_back(from[i].x, from[i].y);
            b.emplace_back(to[i].x, to[i].y);
        }
    }
    const double eyeDistance = cv::norm(EyeCentre(from, 42) - EyeCentre(from, 36));
    if (eyeDistance <= 0) {
        return 0;
    }
    const cv::Matx33d h = FitHomography(a, b);
    double squares = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const cv::Point2d d = Apply(h, a[i]) - b[i];
        squares += d.dot(d);
    }
    return std::sqrt(squares / static_cast<double>(a.size())) / eyeDistance;
}

void LivenessEstimator::Restart() {
    frames_.clear();
    tracked_ = 0;
    lids_ = Lids::Unsure;
    openRun_ = 0;
    blinkEndedAt_ = -1;
    unexplained_ = 0;
    motionShare_ = 0;
    smoothedYet_ = false;
    smoothed_ = 0;
}

bool LivenessEstimator::RecentBlink() const {
    return blinkEndedAt_ >= 0 && tracked_ - blinkEndedAt_ < window_;
}

void LivenessEstimator::FollowLids(double r) {
    const bool open = r >= kOpenShare;
    const bool shut = r <= kShutShare;
    switch (lids_) {
        case Lids::Unsure:
        case Lids::Open:
            if (open) {
                ++openRun_;
                lids_ = Lids::Open;
                return;
            }
            // Shut at once, from open eyes, is a picture swapped, not a blink.
            if (lids_ == Lids::Open && openRun_ >= kOpenBeforeBlink && !shut) {
                lids_ = Lids::Closing;
                lidsMovedAt_ = tracked_;
                halfShut_ = 1;
                openWhileClosing_ = 0;
            } else {
                lids_ = Lids::Unsure;
            }
            openRun_ = 0;
            return;
        case Lids::Closing:
            if (shut) {
                lids_ = halfShut_ >= kHalfShutFrames ? Lids::Shut : Lids::Unsure;
            } else if (open) {
                // One frame read open on the way down is the lid's fit; two are a squint.
                if (++openWhileClosing_ >= 2) {
                    lids_ = Lids::Open;
                    openRun_ = openWhileClosing_;
                }
                return;
            } else {
                ++halfShut_;
            }
            openWhileClosing_ = 0;
            break;
        case Lids::Shut:
            if (open) {
                lids_ = Lids::Open;  // open at once: a swap
                openRun_ = 1;
            } else if (!shut) {
                lids_ = Lids::Opening;
                halfShut_ = 1;
            }
            break;
        case Lids::Opening:
            if (open) {
                if (halfShut_ >= kHalfShutFrames && tracked_ - lidsMovedAt_ <= kLongestBlink) {
                    blinkEndedAt_ = tracked_;
                }
                lids_ = Lids::Open;
                openRun_ = 1;
            } else if (shut) {
                lids_ = Lids::Shut;
            } else {
                ++halfShut_;
            }
            break;
    }
    if (lids_ != Lids::Open && tracked_ - lidsMovedAt_ > kLongestBlink) {
        lids_ = Lids::Unsure;  // too slow for a blink
    }
}

double LivenessEstimator::WindowMotion(std::size_t window) const {
    const std::size_t average = std::min(kMotionAverage, window / 2);
    if (average == 0) {
        return 0;
    }
    std::deque<FaceShape> shapes;
    for (std::size_t i = frames_.size() - window; i < frames_.size(); ++i) {
        shapes.push_back(frames_[i].shape);
    }
    const FaceShape first = Average(shapes, 0, average);
    const FaceShape last = Average(shapes, window - average, average);
    const FaceShape middle = Average(shapes, (window - average) / 2, average);
    return std::max({UnexplainedByPlane(first, last), UnexplainedByPlane(first, middle),
                     UnexplainedByPlane(middle, last)});
}

double LivenessEstimator::Add(const FaceShape& shape, const TrackerParameters& parameters) {
    window_ = std::max(1, parameters.livenessFramesCount);
    const cv::Point2f eyeLine = EyeCentre(shape, 42) - EyeCentre(shape, 36);
    const double tilt = std::abs(std::atan2(eyeLine.y, eyeLine.x)) * 180 / CV_PI;
    if (tilt > kMostTilt ||
        (!frames_.empty() && UnexplainedByPlane(frames_.back().shape, shape) > kLargestShapeStep)) {
        Restart();
    }
    const double ratio = (EyeRatio(shape, 36) + EyeRatio(shape, 42)) / 2;
    frames_.push_back({shape});
    while (frames_.size() > static_cast<std::size_t>(window_)) {
        frames_.pop_front();
    }
    eyeRatios_.push_back(ratio);
    while (eyeRatios_.size() > kBaselineFrames) {
        eyeRatios_.pop_front();
    }
    ++tracked_;
    baseline_ = std::max(Quantile({eyeRatios_.begin(), eyeRatios_.end()}, kBaselineQuantile),
                         kLowestOpenEyeRatio);
    FollowLids(ratio / baseline_);

    const std::size_t window = std::min(frames_.size(), static_cast<std::size_t>(window_));
    unexplained_ = WindowMotion(window);
    motionShare_ =
        std::clamp((unexplained_ - kStillJitter) / (kLivelyMotion - kStillJitter), 0.0, 1.0);
    const double fill = std::min(1.0, static_cast<double>(tracked_) / static_cast<double>(window_));
    const double raw = fill * (0.5 * motionShare_ + 0.5 * (RecentBlink() ? 1.0 : 0.0));
    if (!parameters.smoothAttributeLiveness) {
        return raw;
    }
    const double alpha = parameters.attributeLivenessSmoothingAlpha;
    smoothed_ = smoothedYet_ ? alpha * raw + (1 - alpha) * smoothed_ : raw;
    smoothedYet_ = true;
    return smoothed_;
}

}  // namespace mirun::facesdk

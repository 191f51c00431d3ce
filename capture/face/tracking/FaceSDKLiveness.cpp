#include "capture/face/tracking/FaceSDKLiveness.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/core.hpp>

#include "capture/face/tracking/FaceSDKLidMotion.h"

namespace mirun::facesdk {
namespace {

// Eye ratios relative to the baseline: at or above the first the eyes count fully open, at
// or below the second shut (for the eyes-open confidence).
constexpr double kOpenShare = 0.85;
constexpr double kShutShare = 0.65;
// The baseline is this quantile of the eye ratios of the last frames of the track: blinks and
// squints fall below it, a stray wide fit above.
constexpr double kBaselineQuantile = 0.8;
constexpr std::size_t kBaselineFrames = 90;
// Frames kept for the lid check: the longest blink and the open frames around it.
constexpr std::size_t kLidFrames = BlinkDetector::kLongestLow + 2;
// A shape that changes by more than this from one frame to the next, beyond what one plane
// explains, is a new fit or a new picture, not motion: the evidence starts over.
constexpr double kLargestShapeStep = 0.045;
// Landmarks of faces tilted further than this in the picture's plane go astray on this
// model; such a face gives no evidence.
constexpr double kMostTilt = 20;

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

}  // namespace

double EyesOpenAgainstBaseline(double eyeRatio, double openEyeBaseline) {
    const double baseline = std::max(openEyeBaseline, kLowestOpenEyeRatio);
    return std::clamp((eyeRatio / baseline - kShutShare) / (kOpenShare - kShutShare), 0.0, 1.0);
}

void LivenessEstimator::Restart() {
    frames_.clear();
    tracked_ = 0;
    blinks_.Restart();
    blinkEndedAt_ = -1;
    depth_ = {};
    motionShare_ = 0;
    smoothedYet_ = false;
    smoothed_ = 0;
}

bool LivenessEstimator::RecentBlink() const {
    return blinkEndedAt_ >= 0 && tracked_ - blinkEndedAt_ < window_;
}

bool LivenessEstimator::LidsMoved(const BlinkFrames& blink) const {
    if (static_cast<std::size_t>(blink.openBefore) >= frames_.size()) {
        return false;
    }
    const auto back = [&](int frames) -> const Frame& {
        return frames_[frames_.size() - 1 - static_cast<std::size_t>(frames)];
    };
    // Each frame of the blink against the open eyes on its side of the most shut frame and the
    // shut eyes nearest to it in time: the head moves meanwhile, and frames far apart differ by
    // more than their lids.
    for (int i = blink.firstLow; i >= blink.lastLow; --i) {
        int shut = -1;
        for (int j = blink.firstLow; j >= blink.lastLow; --j) {
            if (j != i && back(j).relativeRatio <= kBlinkShutShare &&
                (shut < 0 || std::abs(j - i) < std::abs(shut - i))) {
                shut = j;
            }
        }
        if (shut < 0) {
            continue;
        }
        const int open = i > blink.mostShut ? blink.openBefore : 0;
        if (LidMoved(back(open).eyes, back(shut).eyes, {back(i).eyes})) {
            return true;
        }
    }
    return false;
}

double LivenessEstimator::Add(const FaceShape& shape, const cv::Mat& gray,
                              const TrackerParameters& parameters) {
    window_ = std::max(1, parameters.livenessFramesCount);
    const cv::Point2f eyeLine = EyeCentre(shape, 42) - EyeCentre(shape, 36);
    const double tilt = std::abs(std::atan2(eyeLine.y, eyeLine.x)) * 180 / CV_PI;
    if (tilt > kMostTilt ||
        (!frames_.empty() && UnexplainedByPlane(frames_.back().shape, shape) > kLargestShapeStep)) {
        Restart();
    }
    const double ratio = (EyeRatio(shape, 36) + EyeRatio(shape, 42)) / 2;
    frames_.push_back({shape, EyePatch(gray, shape), 0});
    while (frames_.size() > std::max(static_cast<std::size_t>(window_), kLidFrames)) {
        frames_.pop_front();
    }
    eyeRatios_.push_back(ratio);
    while (eyeRatios_.size() > kBaselineFrames) {
        eyeRatios_.pop_front();
    }
    ++tracked_;
    baseline_ = std::max(Quantile({eyeRatios_.begin(), eyeRatios_.end()}, kBaselineQuantile),
                         kLowestOpenEyeRatio);
    frames_.back().relativeRatio = ratio / baseline_;
    if (const auto blink = blinks_.Add(ratio / baseline_); blink && LidsMoved(*blink)) {
        blinkEndedAt_ = tracked_;
    }
    const std::size_t window = std::min(frames_.size(), static_cast<std::size_t>(window_));
    std::deque<FaceShape> shapes;
    for (std::size_t i = frames_.size() - window; i < frames_.size(); ++i) {
        shapes.push_back(frames_[i].shape);
    }
    depth_ = DepthFromMotion(shapes);
    motionShare_ = DepthMotionShare(depth_);
    const double fill = std::min(1.0, static_cast<double>(tracked_) / static_cast<double>(window_));
    const double blink = RecentBlink() && motionShare_ > 0 ? 1.0 : 0.0;
    const double raw = fill * (0.5 * motionShare_ + 0.5 * blink);
    if (!parameters.smoothAttributeLiveness) {
        return raw;
    }
    const double alpha = parameters.attributeLivenessSmoothingAlpha;
    smoothed_ = smoothedYet_ ? alpha * raw + (1 - alpha) * smoothed_ : raw;
    smoothedYet_ = true;
    return smoothed_;
}

}  // namespace mirun::facesdk

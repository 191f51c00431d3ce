#include "capture/face/liveness/FaceSDKLiveness.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/core.hpp>

#include "capture/face/liveness/FaceSDKLidMotion.h"

namespace mirun::facesdk {
namespace {

// The baseline is this quantile of the eye ratios of the last frames of the track: blinks and
// squints fall below it, a stray wide fit above.
constexpr double kBaselineQuantile = 0.8;
constexpr std::size_t kBaselineFrames = 90;
// A blink's lids are judged again on this many frames after the eyes read open again, with
// the most open of them, and of this many frames before the blink, as the open eyes.
constexpr int kLidFramesAfter = 3;
constexpr int kOpenReach = 2;
// Frames kept for the lid check: the longest blink and the open frames around it.
constexpr std::size_t kLidFrames = BlinkDetector::kLongestLow + 2 + kOpenReach + kLidFramesAfter;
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

void LivenessEstimator::Restart() {
    frames_.clear();
    tracked_ = 0;
    blinks_.Restart();
    blinkEndedAt_ = -1;
    pendingBlink_.reset();
    pendingAge_ = 0;
    depth_ = {};
    motionShare_ = 0;
    smoothedYet_ = false;
    smoothed_ = 0;
}

bool LivenessEstimator::RecentBlink() const {
    return blinkEndedAt_ >= 0 && tracked_ - blinkEndedAt_ < window_;
}

bool LivenessEstimator::LidsMoved(const BlinkFrames& blink, int age) const {
    const int kept = static_cast<int>(frames_.size());
    if (blink.openBefore + age >= kept) {
        return false;
    }
    const auto back = [&](int frames) -> const Frame& {
        return frames_[static_cast<std::size_t>(kept - 1 - frames)];
    };
    const auto mostOpen = [&](int from, int to) {
        int best = from;
        for (int k = from; k <= std::min(to, kept - 1); ++k) {
            if (back(k).relativeRatio > back(best).relativeRatio) {
                best = k;
            }
        }
        return best;
    };
    // The open eyes on each side: the frame next to the blink that first read open, and the
    // most open frame near it (the first frame that reads open may still have the lid part of
    // the way, above all on narrow eyes, while frames further apart differ by more than their
    // lids as the head moves).
    const int firstAfter = age, firstBefore = blink.openBefore + age;
    const int after = mostOpen(0, firstAfter);
    const int before = mostOpen(firstBefore, firstBefore + kOpenReach);
    const int firstLow = blink.firstLow + age, lastLow = blink.lastLow + age;
    // Each frame between them against the open eyes on its side of the most shut frame and the
    // shut eyes nearest to it in time.
    for (int i = before - 1; i > after; --i) {
        int shut = -1;
        for (int j = firstLow; j >= lastLow; --j) {
            if (j != i && back(j).relativeRatio <= kBlinkShutShare &&
                (shut < 0 || std::abs(j - i) < std::abs(shut - i))) {
                shut = j;
            }
        }
        if (shut < 0) {
            continue;
        }
        const bool closing = i > blink.mostShut + age;
        for (const int open : {closing ? firstBefore : firstAfter, closing ? before : after}) {
            if (open == i) {
                continue;
            }
            if (LidMoved(back(open).eyes, back(shut).eyes, {back(i).eyes})) {
                return true;
            }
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
    if (const auto blink = blinks_.Add(ratio / baseline_)) {
        pendingBlink_ = blink;
        pendingAge_ = 0;
    } else if (pendingBlink_) {
        ++pendingAge_;
    }
    if (pendingBlink_) {
        const bool moved = LidsMoved(*pendingBlink_, pendingAge_);
        if (moved) {
            blinkEndedAt_ = tracked_ - pendingAge_;
        }
        if (moved || pendingAge_ >= kLidFramesAfter) {
            pendingBlink_.reset();
        }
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

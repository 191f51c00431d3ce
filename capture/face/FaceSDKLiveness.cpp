/*
 * Scores how alive one tracked face looks from its landmarks. NonRigidDistance measures the
 * landmark motion left after the best shift, turn and scale between two shapes. LivenessEstimator
 * keeps a sliding window of shapes and a blink state across calls. Add must be called once per
 * frame, in order; Motion and BlinkSeen read what Add has stored.
 */
#include "capture/face/FaceSDKLiveness.h"

#include <algorithm>
#include <cmath>

namespace mirun::facesdk {
namespace {

// Eyes-open confidences that count as open and as shut for a blink.
constexpr double kOpenEyes = 0.6;
// A blink is open, then shut, then open again; values between the two thresholds change nothing.
constexpr double kShutEyes = 0.2;
// Mean non-rigid motion per frame, in eye distances, that earns the full motion half.
constexpr double kLivelyMotion = 0.01;

}  // namespace

double NonRigidDistance(const FaceShape& from, const FaceShape& to) {
    const auto count = static_cast<float>(from.size());
    cv::Point2f meanFrom(0, 0), meanTo(0, 0);
    for (std::size_t i = 0; i < from.size(); ++i) {
        meanFrom += from[i];
        meanTo += to[i];
    }
    meanFrom /= count;
    meanTo /= count;
    // Least-squares similarity taking `to` onto `from`: x' = a x - b y, y' = b x + a y.
    double a = 0, b = 0, norm = 0;
    for (std::size_t i = 0; i < from.size(); ++i) {
        const cv::Point2f p = to[i] - meanTo;
        const cv::Point2f q = from[i] - meanFrom;
        a += p.x * q.x + p.y * q.y;
        b += p.x * q.y - p.y * q.x;
        norm += p.x * p.x + p.y * p.y;
    }
    // Zero when every point of `to` sits at its mean, which leaves no turn or scale to fit.
    if (norm <= 0) {
        return 0;
    }
    a /= norm;
    b /= norm;
    double squares = 0;
    for (std::size_t i = 0; i < from.size(); ++i) {
        const cv::Point2f p = to[i] - meanTo;
        const double dx = a * p.x - b * p.y - (from[i].x - meanFrom.x);
        const double dy = b * p.x + a * p.y - (from[i].y - meanFrom.y);
        squares += dx * dx + dy * dy;
    }
    const double eyeDistance = cv::norm(EyeCentre(from, 42) - EyeCentre(from, 36));
    // A residual RMS of 0.5 pixels with eyes 50 pixels apart gives 0.01, which earns the full
    // motion half of kLivelyMotion.
    return eyeDistance > 0 ? std::sqrt(squares / count) / eyeDistance : 0;
}

double LivenessEstimator::Add(const FaceShape& shape, double eyesOpen,
                              const TrackerParameters& parameters) {
    // The window holds at least one frame, even for a zero or negative parameter.
    const auto window = static_cast<std::size_t>(std::max(1, parameters.livenessFramesCount));
    shapes_.push_back(shape);
    while (shapes_.size() > window) {
        shapes_.pop_front();
    }
    if (eyesOpen >= kOpenEyes) {
        // Once set, blinkSeen_ stays true for the estimator's life.
        blinkSeen_ = blinkSeen_ || eyesClosedSinceOpen_;
        eyesWereOpen_ = true;
        eyesClosedSinceOpen_ = false;
    } else if (eyesOpen <= kShutEyes && eyesWereOpen_) {
        eyesClosedSinceOpen_ = true;
    }
    const double fill = static_cast<double>(shapes_.size()) / static_cast<double>(window);
    const double motion = std::min(1.0, Motion() / kLivelyMotion);
    // A window of 10 holding 5 frames, with motion at its cap and no blink, gives 0.5 × (0.5 + 0)
    // = 0.25.
    const double raw = fill * (0.5 * motion + 0.5 * (blinkSeen_ ? 1.0 : 0.0));
    if (!parameters.smoothAttributeLiveness) {
        return raw;
    }
    const double alpha = parameters.attributeLivenessSmoothingAlpha;
    // Exponential smoothing, with the first value taken raw: alpha 0.3, previous 0.5 and raw 1
    // give 0.65.
    smoothed_ = smoothedYet_ ? alpha * raw + (1 - alpha) * smoothed_ : raw;
    smoothedYet_ = true;
    return smoothed_;
}

double LivenessEstimator::Motion() const {
    if (shapes_.size() < 2) {
        return 0;
    }
    double sum = 0;
    for (std::size_t i = 1; i < shapes_.size(); ++i) {
        sum += NonRigidDistance(shapes_[i - 1], shapes_[i]);
    }
    return sum / static_cast<double>(shapes_.size() - 1);
}

}  // namespace mirun::facesdk

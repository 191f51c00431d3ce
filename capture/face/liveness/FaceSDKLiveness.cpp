#include "capture/face/liveness/FaceSDKLiveness.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "capture/face/library/FaceSDKLandmarks.h"
#include "capture/face/liveness/FaceSDKPlane.h"

namespace mirun::facesdk {
namespace {

// The baseline is this quantile of the eye ratios of the last frames of the track: blinks and
// squints fall below it, a stray wide fit above.
constexpr double kBaselineQuantile = 0.8;
constexpr std::size_t kBaselineFrames = 90;
// A blink's open eyes are the most open frame within this many frames before it and after it.
constexpr int kOpenReach = 4;
// Frames kept for the lid check: the longest blink and the open frames around it.
constexpr std::size_t kLidFrames = BlinkDetector::kLongestLow + 2 * kOpenReach + 2;
// Landmarks of faces tilted further than this in the picture's plane go astray on this
// model; such a face gives no evidence.
constexpr double kMostTilt = 30;

double Quantile(std::vector<double> values, double share) {
    const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at),
                     values.end());
    return values[at];
}

// Points that stay on the same features of the picture while the face moves, and whose
// surroundings a blink leaves alone: the nose, the mouth's corners, the inner ends of the brows.
constexpr int kFollowedPoints[] = {landmark::kNoseTop,         landmark::kNoseTip,
                                   landmark::kNostrilsFirst,   landmark::kNostrilsLast,
                                   landmark::kMouthLeftCorner, landmark::kMouthRightCorner,
                                   landmark::kLeftBrowInner,   landmark::kRightBrowInner};
// The picture around each of them that is followed, and how far it is looked for, in eye
// distances either way.
constexpr double kFollowedPatch = 0.07;
// Grey levels of spread a patch needs to be followed.
constexpr double kLeastTexture = 2;

struct Following {
    double slip = 0;
    double likeness = 1;
};

// How the picture around the landmarks went from one frame to the next: the median over the
// points of how far, in eye distances, the picture's features moved away from the landmarks
// on them, and of how alike the best match is (normalised correlation, 1 for the same
// picture).
Following Follow(const cv::Mat& before, const FaceShape& from, const cv::Mat& after,
                 const FaceShape& to, PatchMatcher& matcher) {
    const double eyes = cv::norm(EyeLine(to));
    if (eyes <= 0 || before.empty()) {
        return {};
    }
    const int half = std::max(3, static_cast<int>(std::lround(kFollowedPatch * eyes)));
    const int reach = half;
    std::vector<double> slips, likeness;
    for (const int p : kFollowedPoints) {
        const cv::Point a(static_cast<int>(std::lround(from[static_cast<std::size_t>(p)].x)),
                          static_cast<int>(std::lround(from[static_cast<std::size_t>(p)].y)));
        const cv::Point b(static_cast<int>(std::lround(to[static_cast<std::size_t>(p)].x)),
                          static_cast<int>(std::lround(to[static_cast<std::size_t>(p)].y)));
        const cv::Rect patch(a.x - half, a.y - half, 2 * half + 1, 2 * half + 1);
        const cv::Rect area(b.x - half - reach, b.y - half - reach, 2 * (half + reach) + 1,
                            2 * (half + reach) + 1);
        if ((patch & cv::Rect(0, 0, before.cols, before.rows)) != patch ||
            (area & cv::Rect(0, 0, after.cols, after.rows)) != area) {
            continue;
        }
        cv::Scalar mean, spread;
        cv::meanStdDev(before(patch), mean, spread);
        if (spread[0] < kLeastTexture) {
            continue;  // plain skin or background: nothing to follow
        }
        const PatchMatcher::Found found = matcher.Find(after, area, before(patch));
        slips.push_back(cv::norm(found.best - cv::Point(reach, reach)) / eyes);
        likeness.push_back(found.likeness);
    }
    if (slips.empty()) {
        return {};
    }
    return {Quantile(slips, 0.5), Quantile(likeness, 0.5)};
}

}  // namespace

void LivenessEstimator::Restart() {
    frames_.clear();
    tracked_ = 0;
    blinks_.Restart();
    blinkEndedAt_ = -1;
    pendingBlink_.reset();
    depth_.Restart();
    surface_.Restart();
    surfaceDepth_.Restart();
    surfaceStandOuts_.clear();
    lastShape_.reset();
    slips_.clear();
    lastGray_.release();
    held_.reset();
    evidence_ = {};
    smoothedYet_ = false;
    smoothed_ = 0;
}

double LivenessEstimator::JudgeLids(const BlinkFrames& blink, int age) const {
    const int kept = static_cast<int>(frames_.size());
    const auto back = [&](int frames) -> const Frame& {
        return frames_[static_cast<std::size_t>(kept - 1 - frames)];
    };
    const int firstLow = blink.firstLow + age, lastLow = blink.lastLow + age;
    if (firstLow + 1 >= kept) {
        return kNoLidFrame;
    }
    // The open eyes on each side are the most open frame near the blink: the frame next to it
    // may still have the lid part of the way. The shut eyes are the most shut frame.
    const auto mostOpen = [&](int from, int to) {
        int best = from;
        for (int k = from; k <= to; ++k) {
            if (back(k).relativeRatio > back(best).relativeRatio) {
                best = k;
            }
        }
        return best;
    };
    const int before = mostOpen(firstLow + 1, std::min(firstLow + kOpenReach, kept - 1));
    const int after = mostOpen(std::max(0, lastLow - kOpenReach), lastLow - 1);
    int shut = lastLow;
    for (int k = lastLow; k <= firstLow; ++k) {
        if (back(k).relativeRatio < back(shut).relativeRatio) {
            shut = k;
        }
    }
    // Each frame in between against the open eyes on its side of the shut frame, all laid onto
    // those open eyes.
    double most = kNoLidFrame;
    for (const auto& [open, from, to] :
         {std::tuple{before, shut + 1, before - 1}, std::tuple{after, after + 1, shut - 1}}) {
        const FaceShape& reference = back(open).eyes.shape;
        std::vector<cv::Mat> between;
        for (int k = from; k <= to; ++k) {
            between.push_back(EyePatches(back(k).eyes, reference));
        }
        if (!between.empty()) {
            most = std::max(most, MostLidLike(EyePatches(back(open).eyes, reference),
                                              EyePatches(back(shut).eyes, reference), between,
                                              LidRows(reference)));
        }
    }
    return most;
}

void LivenessEstimator::JudgePendingBlink() {
    evidence_.lidLikeness = JudgeLids(pendingBlink_->frames, pendingBlink_->age);
    if (LidsMoved(evidence_.lidLikeness)) {
        blinkEndedAt_ = tracked_ - pendingBlink_->age;
    }
    pendingBlink_.reset();
}

double LivenessEstimator::Add(const FaceShape& shape, const cv::Mat& gray,
                              const TrackerParameters& parameters) {
    const cv::Point2f eyeLine = EyeLine(shape);
    const double tilt = std::abs(std::atan2(eyeLine.y, eyeLine.x)) * 180 / CV_PI;
    if (tilt > kMostTilt) {
        Restart();
    }
    EyeRegion eyes = CutEyeRegion(gray, shape);
    const auto change = [&](const FaceShape& from, const cv::Mat& before) {
        const Following following = Follow(before, from, gray, shape, matcher_);
        return Change{UnexplainedByPlane(from, shape), following.slip, following.likeness};
    };
    Change since;
    if (lastShape_) {
        since = change(*lastShape_, lastGray_);
    }
    // A new picture or a new fit: the shape changed more than a head moves in a frame, or the
    // picture around the landmarks is no longer the one that was there.
    const bool jumped = lastShape_ && (since.shapeStep > kLargestShapeStep ||
                                       since.pictureLikeness < kLeastPictureLikeness);
    if (held_) {
        Held held = std::move(*held_);
        held_.reset();
        if (jumped) {
            // The jump stayed: what came before may have been another picture.
            Restart();
            AddFrame(held.shape, held.eyes, held.gray, {}, parameters);
            since = change(held.shape, held.gray);
        } else {
            // A refit gone astray for one frame, back on the face now: left out.
            ++evidence_.glitches;
        }
    } else if (jumped) {
        held_ = Held{shape, std::move(eyes), gray};
        return 0;
    }
    return AddFrame(shape, eyes, gray, since, parameters);
}

double LivenessEstimator::AddFrame(const FaceShape& shape, const EyeRegion& eyes,
                                   const cv::Mat& gray, const Change& since,
                                   const TrackerParameters& parameters) {
    const int window = std::max(1, parameters.livenessFramesCount);
    const int horizon = kEvidenceWindows * window;
    if (lastShape_) {
        evidence_.largestShapeStep = std::max(evidence_.largestShapeStep, since.shapeStep);
        evidence_.leastPictureLikeness =
            std::min(evidence_.leastPictureLikeness, since.pictureLikeness);
        slips_.push_back(since.slip);
        while (static_cast<int>(slips_.size()) > horizon) {
            slips_.pop_front();
        }
        evidence_.typicalSlip = Quantile({slips_.begin(), slips_.end()}, 0.5);
    }
    lastGray_ = gray;
    lastShape_ = shape;
    const double ratio = landmark::EyeAspectRatio(shape);
    frames_.push_back({eyes, 0});
    while (frames_.size() > kLidFrames) {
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
        if (pendingBlink_) {
            JudgePendingBlink();  // with the open frames there are
        }
        pendingBlink_ = PendingBlink{*blink, 0};
    } else if (pendingBlink_) {
        ++pendingBlink_->age;
    }
    if (pendingBlink_ && pendingBlink_->age + 1 >= kOpenReach) {
        JudgePendingBlink();
    }
    depth_.Add(shape, horizon);
    evidence_.depth = depth_.Depth();
    surfaceDepth_.Add(surface_.Follow(gray, shape), horizon);
    surfaceStandOuts_.push_back(surfaceDepth_.Depth().noseStandOut);
    while (static_cast<int>(surfaceStandOuts_.size()) > kSurfaceWindows * window) {
        surfaceStandOuts_.pop_front();
    }
    evidence_.steadySurfaceStandOut =
        Quantile({surfaceStandOuts_.begin(), surfaceStandOuts_.end()}, kSurfaceQuantile);
    evidence_.recentBlink = blinkEndedAt_ >= 0 && tracked_ - blinkEndedAt_ < horizon;
    evidence_.fill = std::min(1.0, static_cast<double>(tracked_) / window);
    const double raw = LivenessScore(evidence_);
    if (!parameters.smoothAttributeLiveness) {
        return raw;
    }
    const double alpha = parameters.attributeLivenessSmoothingAlpha;
    smoothed_ = smoothedYet_ ? alpha * raw + (1 - alpha) * smoothed_ : raw;
    smoothedYet_ = true;
    return smoothed_;
}

}  // namespace mirun::facesdk

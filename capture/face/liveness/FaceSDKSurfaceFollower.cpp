#include "capture/face/liveness/FaceSDKSurfaceFollower.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "capture/face/library/FaceSDKLandmarks.h"

namespace mirun::facesdk {
namespace {

// The look that is followed around each point, and how far from where the landmarks' motion
// puts it the point is looked for, in eye distances either way.
constexpr double kPatch = 0.08;
constexpr double kReach = 0.05;
// The look is taken afresh from the newest picture every this many frames: a head turning
// changes it slowly, and each new look carries the points on where they were.
constexpr int kReferenceFrames = 15;
// A followed point this far from its landmark, in eye distances, has lost its feature: it
// starts again at the landmark.
constexpr double kMostApart = 0.25;
// Grey levels of spread a look needs to be followed; a plain one goes with the landmarks.
constexpr double kLeastSpread = 1;

}  // namespace

void SurfaceFollower::Restart() {
    *this = SurfaceFollower();
}

FaceShape SurfaceFollower::Follow(const cv::Mat& gray, const FaceShape& shape) {
    const double eyes = cv::norm(EyeLine(shape));
    if (!followed_ || eyes <= 0 || gray.empty()) {
        followed_ = shape;
        lastShape_ = shape;
        reference_ = gray;
        referenceAt_ = shape;
        sinceReference_ = 0;
        looksHalf_ = 0;
        return shape;
    }
    const int half = std::max(3, static_cast<int>(std::lround(kPatch * eyes)));
    const int reach = std::max(2, static_cast<int>(std::lround(kReach * eyes)));
    const cv::Size patchSize(2 * half + 1, 2 * half + 1);
    const cv::Rect frame(0, 0, gray.cols, gray.rows);
    FaceShape& followed = *followed_;
    if (half != looksHalf_) {
        looks_.assign(static_cast<std::size_t>(landmark::kCount), Look{});
        looksHalf_ = half;
    }
    for (int p = 0; p < landmark::kCount; ++p) {
        const auto i = static_cast<std::size_t>(p);
        // Where the landmarks' own motion would put the point.
        const cv::Point2f predicted = followed[i] + (shape[i] - lastShape_[i]);
        if (landmark::OnAnEye(p)) {
            followed[i] = shape[i];
            continue;
        }
        const cv::Point centre(static_cast<int>(std::lround(predicted.x)),
                               static_cast<int>(std::lround(predicted.y)));
        const cv::Rect area(centre.x - half - reach, centre.y - half - reach,
                            2 * (half + reach) + 1, 2 * (half + reach) + 1);
        const cv::Rect from(static_cast<int>(std::floor(referenceAt_[i].x)) - half - 1,
                            static_cast<int>(std::floor(referenceAt_[i].y)) - half - 1,
                            2 * half + 3, 2 * half + 3);
        if ((area & frame) != area || (from & frame) != from) {
            followed[i] = predicted;
            continue;
        }
        Look& look = looks_[i];
        if (!look.taken) {
            cv::getRectSubPix(reference_, patchSize, referenceAt_[i], look.patch, CV_32F);
            cv::Scalar mean, spread;
            cv::meanStdDev(look.patch, mean, spread);
            look.followable = spread[0] >= kLeastSpread;
            look.taken = true;
        }
        if (!look.followable) {
            followed[i] = predicted;
            continue;
        }
        const PatchMatcher::Found match = matcher_.Find(gray, area, look.patch);
        const cv::Point2f found =
            cv::Point2f(static_cast<float>(area.x + half), static_cast<float>(area.y + half)) +
            match.offset;
        followed[i] = cv::norm(found - shape[i]) > kMostApart * eyes ? shape[i] : found;
    }
    lastShape_ = shape;
    if (++sinceReference_ >= kReferenceFrames) {
        reference_ = gray;
        referenceAt_ = followed;
        sinceReference_ = 0;
        looksHalf_ = 0;
    }
    return followed;
}

}  // namespace mirun::facesdk

#pragma once

#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "capture/face/library/FaceSDKDetection.h"
#include "capture/face/liveness/FaceSDKPatchMatch.h"

namespace mirun::facesdk {

// Where the picture's own features that lay under the landmarks when the face was first seen
// are now, followed from frame to frame by their look. The landmark model places its points
// from what a face looks like: a print bent round an axis foreshortens as a turning head
// does, and the model's nose then moves as a head's nose would, while the print's own nose
// moves with the sheet. Followed by their look, the points of a print move as the sheet does.
// The eyes are not followed: their lids move.
class SurfaceFollower {
public:
    void Restart();
    // The followed points in this frame (the grey picture the landmarks were fitted on).
    FaceShape Follow(const cv::Mat& gray, const FaceShape& shape);

private:
    std::optional<FaceShape> followed_;
    FaceShape lastShape_{};
    cv::Mat reference_;  // the picture the followed points' look is taken from
    FaceShape referenceAt_{};
    int sinceReference_ = 0;
    // Each point's look in the reference, taken when first needed and kept until the reference
    // or the size of the looks changes.
    struct Look {
        bool taken = false;
        bool followable = false;  // spread enough to be followed
        cv::Mat patch;
    };
    std::vector<Look> looks_;
    int looksHalf_ = 0;
    PatchMatcher matcher_;
};

}  // namespace mirun::facesdk

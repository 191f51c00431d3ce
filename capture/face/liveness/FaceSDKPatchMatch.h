#pragma once

#include <opencv2/core.hpp>

namespace mirun::facesdk {

// Where a small look of a picture is found again in an area of another, by normalised
// correlation: the one matching routine of the landmarks' checks. Keeps its work buffers from
// call to call, whose areas are mostly of the same size.
class PatchMatcher {
public:
    struct Found {
        cv::Point best;            // whole pixels from the area's top left to the best place
        cv::Point2f offset{0, 0};  // the same to a fraction of a pixel
        double likeness = 0;       // 1 for the same picture
    };
    // area lies inside picture (8-bit grey); look is single-channel, of any depth, smaller
    // than area.
    Found Find(const cv::Mat& picture, const cv::Rect& area, const cv::Mat& look);

private:
    cv::Mat look_, around_, score_;
};

}  // namespace mirun::facesdk

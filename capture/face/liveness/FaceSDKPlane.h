#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "capture/face/library/FaceSDKDetection.h"

namespace mirun::facesdk {

// The least-squares homography taking `from` onto `to`: how one plane moves in the picture,
// whatever way it is turned, tilted or moved.
cv::Matx33d FitHomography(const std::vector<cv::Point2d>& from, const std::vector<cv::Point2d>& to);
cv::Point2d ApplyHomography(const cv::Matx33d& h, const cv::Point2d& p);

// Root-mean-square distance left between the faces' landmarks (eyes left out: they blink)
// after the best homography maps one onto the other, in eye distances of the first. A flat
// picture moved, turned or tilted in any way leaves only the fitting jitter.
double UnexplainedByPlane(const FaceShape& from, const FaceShape& to);

}  // namespace mirun::facesdk

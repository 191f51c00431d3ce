#pragma once

#include <array>
#include <vector>

#include <opencv2/core.hpp>

#include "capture/FaceSDKTypes.h"

// Face detection and landmarks for the still-picture path and the tracker.
namespace mirun::facesdk {

using FaceShape = std::array<cv::Point2f, 68>;

struct DetectedFace {
    cv::Rect2f box;
    double score = 0;
};

// Candidate faces of a grey picture in its own coordinates, the largest first.
std::vector<DetectedFace> FindFaces(const cv::Mat& gray, std::int32_t internalResizeWidth,
                                    std::int32_t threshold);

// Landmarks fitted from a starting box, then refitted `refinements` times from the box the
// landmarks themselves imply: detector boxes jump between scales, landmark boxes do not.
FaceShape FitShape(const cv::Mat& gray, const cv::Rect2f& box, int refinements);

// The square box a face's eye and mouth geometry implies.
cv::Rect2f BoxOfShape(const FaceShape& shape);
cv::Rect2f BoxOfPosition(const TFacePosition& position);
TFacePosition PositionOfShape(const FaceShape& shape, bool determineAngle);

FSDK_Features FeaturesOfShape(const FaceShape& shape);
// False when the landmarks cannot be a face seen in this picture (eyes outside it, eye and
// mouth distances out of proportion), as the model answers every box with some shape.
bool IsPlausibleFace(const FaceShape& shape, const cv::Size& picture);

double Overlap(const cv::Rect2f& a, const cv::Rect2f& b);

}  // namespace mirun::facesdk

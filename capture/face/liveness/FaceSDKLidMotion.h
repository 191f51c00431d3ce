#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "capture/face/library/FaceSDKDetection.h"

namespace mirun::facesdk {

// Both eyes of a face cut out side by side at a fixed size, placed by the brows, with the skin
// above them where the upper lid comes from: what the lid check compares across a blink.
cv::Mat EyePatch(const cv::Mat& gray, const FaceShape& shape);

// How one frame of a blink relates to the open and the shut frame: the weight of the open frame
// in the closest blend of the two, over the whole patch and over its upper and its lower two
// fifths (rows counted by how much open and shut differ there), and what the blend leaves
// unexplained, as a share of the difference between open and shut.
struct LidFrame {
    double openWeight = 0;
    double upperOpen = 0;
    double lowerOpen = 0;
    double unexplained = 0;
};
LidFrame JudgeLidFrame(const cv::Mat& open, const cv::Mat& shut, const cv::Mat& frame);

// A lid that moves covers the eye from the top: part of the way down, the upper part of the eye
// looks shut and the lower part open. A cross-fade between two photos fades both parts alike,
// and a photo swapped in shows no frame part of the way.
bool LidMoved(const cv::Mat& open, const cv::Mat& shut, const std::vector<cv::Mat>& between);

}  // namespace mirun::facesdk

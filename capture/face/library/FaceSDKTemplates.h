#pragma once

#include <opencv2/core.hpp>

#include "capture/face/library/FaceSDKDetection.h"
#include "capture/face/library/FaceSDKTypes.h"

// Face templates: a 16-byte header, then 16 cells (4 x 4) of 64-bin uniform LBP histograms
// over a 64 x 64 grey crop aligned on the eyes. Each bin holds 255 x the square root of its
// share of the cell, so a cell compares by a dot product (the Bhattacharyya coefficient).
namespace mirun::facesdk {

inline constexpr int kTemplateCropSize = 64;
inline constexpr int kTemplateCells = 16;
inline constexpr int kTemplateBins = 64;
inline constexpr std::size_t kTemplateHeaderSize = 16;

// The eye-aligned crop a template is made from.
cv::Mat AlignedFaceCrop(const cv::Mat& gray, const FaceShape& shape);
FSDK_FaceTemplate MakeFaceTemplate(const cv::Mat& gray, const FaceShape& shape);
bool IsValidFaceTemplate(const FSDK_FaceTemplate& faceTemplate);

}  // namespace mirun::facesdk

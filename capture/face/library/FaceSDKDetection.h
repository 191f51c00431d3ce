#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "capture/face/library/FaceSDKLandmarks.h"
#include "capture/face/library/FaceSDKTypes.h"

// Face detection and landmarks for the still-picture path and the tracker.
namespace mirun::facesdk {

using FaceShape = std::array<cv::Point2f, landmark::kCount>;

struct DetectedFace {
    cv::Rect2f box;
    double score = 0;
};

// Candidate faces of a grey picture in its own coordinates, the largest first.
std::vector<DetectedFace> FindFaces(const cv::Mat& gray, std::int32_t internalResizeWidth,
                                    std::int32_t threshold);

// The face best overlapping `box` in the box's surroundings, searched at a scale that shows
// it well above the detector's smallest size; cheaper than a search of the whole picture.
std::optional<DetectedFace> FindFaceNear(const cv::Mat& gray, const cv::Rect2f& box,
                                         std::int32_t threshold);

// A face found near the smallest size the detector sees gets a loose box, up to a third too
// large, and landmarks fitted from a loose box go astray. This searches the face's
// surroundings again, scaled so the face is well above that size, for a tight box.
DetectedFace RefineFace(const cv::Mat& gray, const DetectedFace& coarse, std::int32_t threshold);

struct FittedFace {
    FaceShape shape{};
    cv::Rect2f box;  // the box the shape was fitted from
};

// Landmarks fitted from a starting box, then refitted (at most `refits` times) from the box
// the landmarks imply until that box stays where it was: detector boxes jump between scales,
// the implied box settles. A shape fitted from the same box is the same shape, so a still
// picture gives still landmarks.
FittedFace FitFace(const cv::Mat& gray, const cv::Rect2f& start, int refits);

// Landmarks of a face the detector found. A detector box sits a little off the face, and from
// a box too low or too large the model can settle on a wrong face shape (the hat and collar
// taken for brow and chin). Fits start from a smaller, higher box at three places across the
// face, and the shape most of them agree on wins.
FittedFace FitDetectedFace(const cv::Mat& gray, const cv::Rect2f& detected);

// The box a face's eye and mouth geometry implies, placed as the detector places its boxes.
cv::Rect2f BoxOfShape(const FaceShape& shape);
cv::Rect2f BoxOfPosition(const TFacePosition& position);
TFacePosition PositionOfShape(const FaceShape& shape, bool determineAngle);

FSDK_Features FeaturesOfShape(const FaceShape& shape);
// Centre of the eye whose six points start at landmark::kLeftEye (the picture's left) or
// landmark::kRightEye.
cv::Point2f EyeCentre(const FaceShape& shape, int firstPoint);
// From the picture's left eye's centre to its right eye's.
cv::Point2f EyeLine(const FaceShape& shape);
// False when the landmarks cannot be a face seen in this picture (eyes outside it, eye and
// mouth distances out of proportion), as the model answers every box with some shape.
bool IsPlausibleFace(const FaceShape& shape, const cv::Size& picture);

double Overlap(const cv::Rect2f& a, const cv::Rect2f& b);

// Detector and landmark-model runs made by the calling thread, for the benchmark that does the
// same work without the library around it.
struct FaceWork {
    long wholePictureSearches = 0;
    long nearSearches = 0;
    long landmarkFits = 0;
};
const FaceWork& ThreadFaceWork();

// The scale at which the whole picture is searched, and the one at which a face's
// surroundings are.
double WholePictureScale(const cv::Size& picture, std::int32_t internalResizeWidth);
double NearSearchScale(const cv::Rect2f& box);
// The surroundings of a box that a near search looks at, inside the picture.
cv::Rect NearSearchRegion(const cv::Size& picture, const cv::Rect2f& box);

class FaceImage;

// The picture behind `image` once the landmark model is loaded; otherwise the FSDK code
// saying why landmarks cannot be fitted.
std::int32_t FindImageForLandmarks(FaceImageHandle image,
                                   std::shared_ptr<const FaceImage>* picture);

// Fits the landmarks of the face at `position` and hands them with the grey picture to `use`;
// answers with the FSDK code of the first check that fails, or of an exception from either.
std::int32_t UseFaceInRegion(
    FaceImageHandle image, const TFacePosition& position,
    const std::function<void(const cv::Mat& gray, const FaceShape& shape)>& use);

}  // namespace mirun::facesdk

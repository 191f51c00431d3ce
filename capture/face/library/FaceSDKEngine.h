#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include <opencv2/core.hpp>

#include "capture/face/library/FaceSDKTypes.h"

namespace dlib {
class shape_predictor;
}

// What the parts of the face library share: the landmark model and the pictures behind image
// handles.
namespace mirun::facesdk {

// What the tracker found for one face of a picture it was fed: its liveness (when asked for)
// and the eye ratio of its open eyes, which eyes-open confidence is judged against.
struct LivenessNote {
    FSDK_Features features;
    bool livenessKnown = false;
    float liveness = 0;
    double openEyeBaseline = 0;
};

// A picture owned by the library: BGR pixels, its grey version made once on first use, and
// what the tracker noted about it.
class FaceImage {
public:
    explicit FaceImage(cv::Mat bgr) : bgr_(std::move(bgr)) {}

    const cv::Mat& Bgr() const { return bgr_; }
    const cv::Mat& Gray() const;

    void SetLivenessNotes(std::vector<LivenessNote> notes) const;
    std::vector<LivenessNote> LivenessNotes() const;

private:
    cv::Mat bgr_;
    mutable std::once_flag grayOnce_;
    mutable cv::Mat gray_;
    mutable std::mutex notesMutex_;
    mutable std::vector<LivenessNote> notes_;
};

FaceImageHandle AddImage(cv::Mat bgr);
std::shared_ptr<const FaceImage> FindImage(FaceImageHandle image);
std::size_t ImageCount();

// Null until FSDK_Initialize has loaded the model.
const dlib::shape_predictor* LandmarkModel();

}  // namespace mirun::facesdk

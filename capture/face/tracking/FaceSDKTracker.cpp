#include <algorithm>
#include <exception>
#include <map>
#include <mutex>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "capture/face/library/FaceSDK.h"
#include "capture/face/library/FaceSDKAttributes.h"
#include "capture/face/library/FaceSDKDetection.h"
#include "capture/face/library/FaceSDKEngine.h"
#include "capture/face/library/FaceSDKHandles.h"
#include "capture/face/library/FaceSDKTrackerParameters.h"
#include "capture/face/liveness/FaceSDKLiveness.h"

namespace mirun {
namespace facesdk {
namespace {

// A detection continues a face of the previous frame when their boxes overlap this much.
constexpr double kSameFaceOverlap = 0.3;
// While the detector's box overlaps a face's own box this much, the face is refitted from its
// own box, which keeps the landmarks of a still face still.
constexpr double kSteadyOverlap = 0.5;
// A face's box does not shrink or grow by more than this much from one frame to the next.
constexpr float kLargestStep = 0.8f;
// A face whose centre moves more than this share of its width, or whose width changes by more
// than this share, from one frame to the next has jumped: its liveness evidence starts over.
constexpr float kLargestJump = 0.07f;
// Standard deviation, in pixels, of the smoothing of tracked pictures.
constexpr double kSmoothing = 1.0;
// Two fitted faces overlapping this much are one face found twice.
constexpr double kDuplicateOverlap = 0.5;
// The whole picture is searched every this many frames, and whenever no face is tracked; in
// between, tracked faces are looked for near where they were, at a fraction of the cost. A
// face that comes into the picture is found at most this many frames late.
constexpr int kWholePictureEvery = 3;

// A face already tracked is confirmed near its box one detector step more leniently than a new
// face is accepted.
std::int32_t TrackedFaceThreshold(const TrackerParameters& p) {
    return std::max<std::int32_t>(1, p.faceDetectionThreshold - 1);
}

struct TrackedFace {
    std::int64_t id = 0;
    FaceShape shape{};
    cv::Rect2f box;  // implied by the landmarks
    TFacePosition position;
    FSDK_Features features{};
    LivenessEstimator liveness;
    LivenessEvidence livenessEvidence;  // with the last frame's figure
};

bool Jumped(const cv::Rect2f& from, const cv::Rect2f& to) {
    const cv::Point2f moved = (to.tl() + to.br() - from.tl() - from.br()) * 0.5f;
    const float width = std::max(1.0f, from.width);
    return cv::norm(moved) > kLargestJump * width ||
           std::abs(to.width - from.width) > kLargestJump * width;
}

struct CameraFaces {
    std::vector<TrackedFace> faces;
    int framesSinceSearch = 0;
};

struct FaceTracker {
    std::mutex mutex;
    TrackerParameters parameters;
    std::map<std::int64_t, CameraFaces> cameras;
    std::int64_t nextId = 1;
};

HandleTable<FaceTracker>& Trackers() {
    static HandleTable<FaceTracker> trackers;
    return trackers;
}

// Where faces may be in the new frame. A tracked face is looked for near where it was, also
// when the whole picture is searched and that search missed it: a face half turned with its
// eyes shut is still the face being tracked, and losing it would start its evidence over.
std::vector<DetectedFace> Candidates(const TrackerParameters& p, CameraFaces& camera,
                                     const cv::Mat& gray) {
    const auto nearTracked = [&](std::vector<DetectedFace>& found) {
        for (const TrackedFace& face : camera.faces) {
            const bool seen = std::any_of(found.begin(), found.end(), [&](const DetectedFace& d) {
                return Overlap(face.box, d.box) > kSameFaceOverlap;
            });
            if (!seen) {
                if (auto near = FindFaceNear(gray, face.box, TrackedFaceThreshold(p))) {
                    found.push_back(*near);
                }
            }
        }
    };
    std::vector<DetectedFace> found;
    if (!camera.faces.empty() && ++camera.framesSinceSearch < kWholePictureEvery) {
        nearTracked(found);
        return found;
    }
    camera.framesSinceSearch = 0;
    found = FindFaces(gray, p.internalResizeWidth, p.faceDetectionThreshold);
    nearTracked(found);
    return found;
}

// The faces of the new frame: each detection either continues the previous face it overlaps
// most, refitted from that face's own landmark box so the shape stays steady, or starts a new
// face with a fresh ID.
std::vector<TrackedFace> Track(FaceTracker& tracker, CameraFaces& camera, const cv::Mat& gray) {
    const TrackerParameters& p = tracker.parameters;
    std::vector<TrackedFace>& previous = camera.faces;
    std::vector<bool> taken(previous.size(), false);
    std::vector<TrackedFace> current;
    for (const DetectedFace& detected : Candidates(p, camera, gray)) {
        std::ptrdiff_t match = -1;
        double best = kSameFaceOverlap;
        for (std::size_t i = 0; i < previous.size(); ++i) {
            const double overlap = Overlap(previous[i].box, detected.box);
            if (!taken[i] && overlap > best) {
                best = overlap;
                match = static_cast<std::ptrdiff_t>(i);
            }
        }
        TrackedFace face;
        FittedFace fitted;
        bool continued = false;
        if (match >= 0) {
            taken[static_cast<std::size_t>(match)] = true;
            face = std::move(previous[static_cast<std::size_t>(match)]);
            cv::Rect2f start = face.box;
            if (Overlap(start, detected.box) < kSteadyOverlap) {
                // The face moved away from its box: the box follows to the detector's.
                start += (detected.box.tl() + detected.box.br() - start.tl() - start.br()) * 0.5f;
            }
            fitted = FitFace(gray, start, 1);
            const float grown = fitted.box.width / std::max(1.0f, face.box.width);
            continued = Overlap(fitted.box, detected.box) >= kSameFaceOverlap &&
                        grown >= kLargestStep && grown <= 1 / kLargestStep;
            if (!continued) {
                // The shape lost its way (a wrong fit holds itself in place): start afresh
                // from the detector.
                fitted =
                    FitDetectedFace(gray, RefineFace(gray, detected, p.faceDetectionThreshold).box);
            }
            continued = continued && !Jumped(face.box, fitted.box);
        } else {
            face.id = tracker.nextId++;
            fitted =
                FitDetectedFace(gray, RefineFace(gray, detected, p.faceDetectionThreshold).box);
        }
        if (!continued) {
            // A re-found face may be another picture held up: its evidence starts over.
            face.liveness.Restart();
        }
        face.shape = fitted.shape;
        face.box = fitted.box;
        const bool duplicate = std::any_of(
            current.begin(), current.end(),
            [&](const TrackedFace& f) { return Overlap(f.box, face.box) > kDuplicateOverlap; });
        if (duplicate) {
            continue;
        }
        face.position = PositionOfShape(face.shape, p.determineFaceRotationAngle);
        face.features = FeaturesOfShape(face.shape);
        const auto figure = static_cast<float>(face.liveness.Add(face.shape, gray, p));
        face.livenessEvidence = face.liveness.Evidence();
        face.livenessEvidence.figure = figure;
        current.push_back(std::move(face));
    }
    return current;
}

const TrackedFace* FindFace(const FaceTracker& tracker, std::int64_t cameraIndex, std::int64_t id) {
    const auto camera = tracker.cameras.find(cameraIndex);
    if (camera == tracker.cameras.end()) {
        return nullptr;
    }
    const auto& faces = camera->second.faces;
    const auto face =
        std::find_if(faces.begin(), faces.end(), [&](const TrackedFace& f) { return f.id == id; });
    return face == faces.end() ? nullptr : &*face;
}

// One value of a tracked face, read under the tracker's lock.
template <typename Value>
std::int32_t CopyFromTrackedFace(FaceTrackerHandle tracker, std::int64_t cameraIndex,
                                 std::int64_t id, Value TrackedFace::*member, Value* out) {
    if (out == nullptr) {
        return kFaceSdkInvalidArgument;
    }
    const auto found = Trackers().Find(tracker);
    if (!found) {
        return kFaceSdkInvalidHandle;
    }
    std::lock_guard lock(found->mutex);
    const TrackedFace* face = FindFace(*found, cameraIndex, id);
    if (face == nullptr) {
        return kFaceSdkIdNotFound;
    }
    *out = face->*member;
    return kFaceSdkOk;
}

}  // namespace

std::int32_t GetTrackedLivenessEvidence(FaceTrackerHandle tracker, std::int64_t cameraIndex,
                                        std::int64_t id, LivenessEvidence* evidence) {
    return CopyFromTrackedFace(tracker, cameraIndex, id, &TrackedFace::livenessEvidence, evidence);
}

}  // namespace facesdk

using namespace facesdk;

std::int32_t FSDK_CreateTracker(FaceTrackerHandle* tracker) {
    if (tracker == nullptr) {
        return kFaceSdkInvalidArgument;
    }
    *tracker = Trackers().Add(std::make_shared<FaceTracker>());
    return kFaceSdkOk;
}

std::int32_t FSDK_FreeTracker(FaceTrackerHandle tracker) {
    return Trackers().Remove(tracker) ? kFaceSdkOk : kFaceSdkInvalidHandle;
}

std::int32_t FSDK_SetTrackerMultipleParameters(FaceTrackerHandle tracker,
                                               const std::string& parameters,
                                               std::int32_t* errorPosition) {
    const auto found = Trackers().Find(tracker);
    if (!found) {
        return kFaceSdkInvalidHandle;
    }
    std::lock_guard lock(found->mutex);
    return SetTrackerParameters(found->parameters, parameters, errorPosition);
}

std::int32_t FSDK_SetTrackerParameter(FaceTrackerHandle tracker, const std::string& name,
                                      const std::string& value) {
    const auto found = Trackers().Find(tracker);
    if (!found) {
        return kFaceSdkInvalidHandle;
    }
    std::lock_guard lock(found->mutex);
    return SetTrackerParameter(found->parameters, name, value);
}

std::int32_t FSDK_FeedFrame(FaceTrackerHandle tracker, std::int64_t cameraIndex,
                            FaceImageHandle image, std::int64_t* faceCount, std::int64_t* ids,
                            std::int64_t idsSizeInBytes) {
    if (faceCount == nullptr || (ids == nullptr && idsSizeInBytes > 0) || idsSizeInBytes < 0) {
        return kFaceSdkInvalidArgument;
    }
    *faceCount = 0;
    if (LandmarkModel() == nullptr) {
        return kFaceSdkNotInitialized;
    }
    const auto found = Trackers().Find(tracker);
    const auto picture = FindImage(image);
    if (!found || !picture) {
        return kFaceSdkInvalidHandle;
    }
    try {
        std::lock_guard lock(found->mutex);
        CameraFaces& camera = found->cameras[cameraIndex];
        // Landmarks are fitted on a lightly smoothed picture: camera noise alone otherwise moves
        // the eyelid points by a fifth of the eye's opening from frame to frame.
        cv::Mat smooth;
        cv::GaussianBlur(picture->Gray(), smooth, cv::Size(0, 0), kSmoothing);
        camera.faces = Track(*found, camera, smooth);
        const std::vector<TrackedFace>& faces = camera.faces;
        std::vector<LivenessNote> notes;
        for (const TrackedFace& face : faces) {
            notes.push_back({face.features, found->parameters.detectLiveness,
                             face.livenessEvidence.figure, face.liveness.OpenEyeBaseline()});
        }
        picture->SetLivenessNotes(std::move(notes));
        *faceCount = static_cast<std::int64_t>(faces.size());
        if (*faceCount > idsSizeInBytes / static_cast<std::int64_t>(sizeof(std::int64_t))) {
            return kFaceSdkInsufficientBuffer;
        }
        for (std::size_t i = 0; i < faces.size(); ++i) {
            ids[i] = faces[i].id;
        }
        return kFaceSdkOk;
    } catch (const std::exception&) {
        return kFaceSdkFailed;
    }
}

std::int32_t FSDK_GetTrackerFacePosition(FaceTrackerHandle tracker, std::int64_t cameraIndex,
                                         std::int64_t id, TFacePosition* position) {
    return CopyFromTrackedFace(tracker, cameraIndex, id, &TrackedFace::position, position);
}

std::int32_t FSDK_GetTrackerFacialFeatures(FaceTrackerHandle tracker, std::int64_t cameraIndex,
                                           std::int64_t id, FSDK_Features* features) {
    return CopyFromTrackedFace(tracker, cameraIndex, id, &TrackedFace::features, features);
}

}  // namespace mirun

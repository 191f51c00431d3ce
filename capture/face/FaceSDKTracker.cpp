#include <algorithm>
#include <exception>
#include <map>
#include <mutex>
#include <vector>

#include "capture/face/FaceSDK.h"
#include "capture/face/FaceSDKAttributes.h"
#include "capture/face/FaceSDKDetection.h"
#include "capture/face/FaceSDKEngine.h"
#include "capture/face/FaceSDKHandles.h"
#include "capture/face/FaceSDKLiveness.h"
#include "capture/face/FaceSDKTrackerParameters.h"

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
// Two fitted faces overlapping this much are one face found twice.
constexpr double kDuplicateOverlap = 0.5;
// The whole picture is searched every this many frames, and whenever no face is tracked; in
// between, tracked faces are looked for near where they were, at a fraction of the cost. A
// face that comes into the picture is found at most this many frames late.
constexpr int kWholePictureEvery = 3;

struct TrackedFace {
    std::int64_t id = 0;
    FaceShape shape{};
    cv::Rect2f box;  // implied by the landmarks
    TFacePosition position;
    FSDK_Features features{};
    LivenessEstimator liveness;
    float livenessValue = 0;
};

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

// Where faces may be in the new frame.
std::vector<DetectedFace> Candidates(const TrackerParameters& p, CameraFaces& camera,
                                     const cv::Mat& gray) {
    if (!camera.faces.empty() && ++camera.framesSinceSearch < kWholePictureEvery) {
        std::vector<DetectedFace> near;
        for (const TrackedFace& face : camera.faces) {
            if (auto found = FindFaceNear(gray, face.box, p.faceDetectionThreshold)) {
                near.push_back(*found);
            }
        }
        return near;
    }
    camera.framesSinceSearch = 0;
    return FindFaces(gray, p.internalResizeWidth, p.faceDetectionThreshold);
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
            if (Overlap(fitted.box, detected.box) < kSameFaceOverlap || grown < kLargestStep ||
                grown > 1 / kLargestStep) {
                // The shape lost its way (a wrong fit holds itself in place): start afresh
                // from the detector.
                fitted =
                    FitDetectedFace(gray, RefineFace(gray, detected, p.faceDetectionThreshold).box);
            }
        } else {
            face.id = tracker.nextId++;
            fitted =
                FitDetectedFace(gray, RefineFace(gray, detected, p.faceDetectionThreshold).box);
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
        if (p.detectLiveness) {
            face.livenessValue = static_cast<float>(
                face.liveness.Add(face.shape, EyesOpenConfidence(face.features), p));
        }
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
        camera.faces = Track(*found, camera, picture->Gray());
        const std::vector<TrackedFace>& faces = camera.faces;
        if (found->parameters.detectLiveness) {
            std::vector<LivenessNote> notes;
            for (const TrackedFace& face : faces) {
                notes.push_back({face.features, face.livenessValue});
            }
            picture->SetLivenessNotes(std::move(notes));
        }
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

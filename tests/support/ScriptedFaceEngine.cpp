/*
 * ScriptedFaceEngine answers every FaceSDKApi call from values a test has scripted, instead of
 * running a face library. Each API method first calls Begin, which runs the hook outside the lock,
 * then records the call and pops any queued failure while holding the mutex, which stays held
 * until the method returns. One handle counter serves images, cameras and trackers. An image
 * remembers the frame it was grabbed from, or none when it was loaded from a bitmap. GrabFrame
 * walks through frames_, FeedFrame stores which frame each tracker last saw per camera index, and
 * the tracker reads answer from that frame's face with the asked id.
 */
#include "tests/support/ScriptedFaceEngine.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <thread>

#include "capture/face/library/FaceSDK.h"
#include "capture/face/liveness/FaceSDKLivenessScore.h"

namespace mirun::test {
namespace {

// Shortest text that reads back as the same float, so a scripted 0.85 arrives as 0.85f.
std::string FloatText(float value) {
    char text[32];
    // With no format argument, to_chars writes the shortest text that parses back to the same
    // float, so 0.85f gives "0.85" and 1.0f gives "1".
    const auto written = std::to_chars(text, text + sizeof text, value);
    return std::string(text, written.ptr);
}

// Writes text and its terminator into a caller's buffer of size bytes. The first byte is emptied
// before the length check, so a buffer that is too small still holds an empty string. For example,
// "Smile=1;" has 8 characters, needs size 9, and returns kFaceSdkInsufficientBuffer at size 8.
std::int32_t CopyText(const std::string& text, char* target, std::int64_t size) {
    if (target == nullptr || size <= 0) {
        return kFaceSdkInvalidArgument;
    }
    target[0] = '\0';
    if (static_cast<std::int64_t>(text.size()) >= size) {
        return kFaceSdkInsufficientBuffer;
    }
    std::memcpy(target, text.c_str(), text.size() + 1);
    return kFaceSdkOk;
}

}  // namespace

// Without any script there is one camera called kCameraName with two formats. The still template
// holds byte i as i cast to uint8, so the count wraps: byte 300 holds 44.
ScriptedFaceEngine::ScriptedFaceEngine()
    : cameras_{kCameraName}, formats_{{640, 480, 24}, {1280, 720, 24}} {
    for (std::size_t i = 0; i < still_.faceTemplate.size(); ++i) {
        still_.faceTemplate[i] = static_cast<std::uint8_t>(i);
    }
}

// The setters lock, because a tracking thread may be inside a grab or feed at the same moment.
void ScriptedFaceEngine::SetCameras(std::vector<std::string> names) {
    std::lock_guard lock(mutex_);
    cameras_ = std::move(names);
}

void ScriptedFaceEngine::SetVideoFormats(std::vector<VideoFormat> formats) {
    std::lock_guard lock(mutex_);
    formats_ = std::move(formats);
}

void ScriptedFaceEngine::SetStillPicture(const ScriptedStillPicture& still) {
    std::lock_guard lock(mutex_);
    still_ = still;
}

// Frames already grabbed keep their place. After the last of three frames has repeated, nextFrame_
// is 3, so a frame added now becomes the next grab.
void ScriptedFaceEngine::AddFrame(ScriptedFrame frame) {
    std::lock_guard lock(mutex_);
    frames_.push_back(std::move(frame));
}

void ScriptedFaceEngine::AddFrames(const std::vector<ScriptedFrame>& frames) {
    std::lock_guard lock(mutex_);
    frames_.insert(frames_.end(), frames.begin(), frames.end());
}

void ScriptedFaceEngine::SetGrabPause(std::chrono::milliseconds pause) {
    std::lock_guard lock(mutex_);
    grabPause_ = pause;
}

// Failures queue per call in FIFO order: FailCalls(c, x, 2) followed by FailCalls(c, y) makes the
// next three calls of c return x, x, y. A times of zero or less queues nothing.
void ScriptedFaceEngine::FailCalls(FaceCall call, std::int32_t result, int times) {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < times; ++i) {
        failures_[call].push_back(result);
    }
}

void ScriptedFaceEngine::SetCallHook(std::function<void(FaceCall)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

// calls_ gains an entry in Begin before any scripted failure is returned, so failed calls are
// counted too.
int ScriptedFaceEngine::CallCount(FaceCall call) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(calls_.begin(), calls_.end(), call));
}

std::vector<FaceCall> ScriptedFaceEngine::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::size_t ScriptedFaceEngine::FramesGrabbed() const {
    std::lock_guard lock(mutex_);
    return framesGrabbed_;
}

// GrabFrame notifies after each increment. The predicate is checked first, so a count already
// reached returns true without waiting.
bool ScriptedFaceEngine::WaitForGrabs(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return grabbed_.wait_for(lock, timeout, [&] { return framesGrabbed_ >= count; });
}

// Images grabbed from a camera and images loaded from a bitmap both count until FreeImage erases
// them.
std::size_t ScriptedFaceEngine::OpenImages() const {
    std::lock_guard lock(mutex_);
    return images_.size();
}

std::size_t ScriptedFaceEngine::OpenCameras() const {
    std::lock_guard lock(mutex_);
    return openCameras_.size();
}

std::size_t ScriptedFaceEngine::OpenTrackers() const {
    std::lock_guard lock(mutex_);
    return trackers_.size();
}

std::vector<std::pair<std::string, VideoFormat>> ScriptedFaceEngine::VideoFormatsSet() const {
    std::lock_guard lock(mutex_);
    return formatsSet_;
}

std::vector<std::string> ScriptedFaceEngine::CamerasOpened() const {
    std::lock_guard lock(mutex_);
    return camerasOpened_;
}

std::vector<std::string> ScriptedFaceEngine::MultipleParametersSet() const {
    std::lock_guard lock(mutex_);
    return multipleParameters_;
}

std::vector<std::pair<std::string, std::string>> ScriptedFaceEngine::ParametersSet() const {
    std::lock_guard lock(mutex_);
    return parameters_;
}

std::vector<std::int64_t> ScriptedFaceEngine::CameraIndexesFed() const {
    std::lock_guard lock(mutex_);
    return cameraIndexesFed_;
}

std::optional<FaceDetectionSettings> ScriptedFaceEngine::LastDetectionSettings() const {
    std::lock_guard lock(mutex_);
    return lastSettings_;
}

std::vector<std::tuple<bool, bool, std::int32_t>> ScriptedFaceEngine::DetectionParametersSet()
    const {
    std::lock_guard lock(mutex_);
    return detectionParameters_;
}

std::vector<std::int32_t> ScriptedFaceEngine::DetectionThresholdsSet() const {
    std::lock_guard lock(mutex_);
    return detectionThresholds_;
}

// The hook is copied under the lock and called after releasing it. That lets it block, or call
// setters that lock mutex_, without deadlocking on the non-recursive mutex. The returned lock is
// moved out, so the caller's structured binding keeps the mutex held until the API method returns.
std::pair<std::unique_lock<std::mutex>, std::optional<std::int32_t>> ScriptedFaceEngine::Begin(
    FaceCall call) {
    std::function<void(FaceCall)> hook;
    {
        std::lock_guard lock(mutex_);
        hook = hook_;
    }
    if (hook) {
        hook(call);
    }
    std::unique_lock lock(mutex_);
    calls_.push_back(call);
    std::optional<std::int32_t> failure;
    if (auto due = failures_.find(call); due != failures_.end() && !due->second.empty()) {
        failure = due->second.front();
        due->second.pop_front();
    }
    return {std::move(lock), failure};
}

// The caller must hold mutex_. This returns null both for unknown handles and for images from
// LoadImageFromHBitmap, which have no frame index.
const ScriptedFrame* ScriptedFaceEngine::FrameOfImage(FaceImageHandle image) const {
    const auto found = images_.find(image);
    if (found == images_.end() || !found->second) {
        return nullptr;
    }
    return &frames_[*found->second];
}

// Looks up the frame last fed to this tracker under cameraIndex. It returns null if the tracker is
// unknown, that index was never fed, or no face has the id. When several faces share an id, the
// first one answers.
const ScriptedFace* ScriptedFaceEngine::FaceOf(FaceTrackerHandle tracker, std::int64_t cameraIndex,
                                               std::int64_t id) const {
    const auto found = trackers_.find(tracker);
    if (found == trackers_.end()) {
        return nullptr;
    }
    const auto fed = found->second.find(cameraIndex);
    if (fed == found->second.end()) {
        return nullptr;
    }
    const auto& faces = frames_[fed->second].faces;
    const auto face =
        std::find_if(faces.begin(), faces.end(), [&](const ScriptedFace& f) { return f.id == id; });
    return face == faces.end() ? nullptr : &*face;
}

// Any known image qualifies, a grabbed frame included. An unknown image returns
// kFaceSdkInvalidHandle. Otherwise the scripted result is returned, and out is written only when
// that result is kFaceSdkOk.
template <typename Value>
std::int32_t ScriptedFaceEngine::StillAnswer(FaceImageHandle image,
                                             std::int32_t ScriptedStillPicture::*result,
                                             Value ScriptedStillPicture::*value, Value* out) const {
    if (!images_.contains(image)) {
        return kFaceSdkInvalidHandle;
    }
    if (still_.*result == kFaceSdkOk) {
        *out = still_.*value;
    }
    return still_.*result;
}

// An unknown tracker, index or id yields kFaceSdkIdNotFound before the frame's scripted result is
// looked at. So a failing positionResult shows only for a face that was actually fed.
template <typename Value>
std::int32_t ScriptedFaceEngine::TrackedFaceAnswer(FaceTrackerHandle tracker,
                                                   std::int64_t cameraIndex, std::int64_t id,
                                                   std::int32_t ScriptedFrame::*result,
                                                   Value ScriptedFace::*value, Value* out) const {
    const ScriptedFace* face = FaceOf(tracker, cameraIndex, id);
    if (face == nullptr) {
        return kFaceSdkIdNotFound;
    }
    // FaceOf just succeeded for this tracker and index, so these at() lookups find their entries.
    const ScriptedFrame& frame = frames_[trackers_.at(tracker).at(cameraIndex)];
    if (frame.*result != kFaceSdkOk) {
        return frame.*result;
    }
    *out = face->*value;
    return kFaceSdkOk;
}

std::int32_t ScriptedFaceEngine::Initialize() {
    auto [lock, failure] = Begin(FaceCall::Initialize);
    return failure.value_or(kFaceSdkOk);
}

// A scripted failure comes before the argument checks. The new image has no frame index, so
// frame-based calls treat it as a still.
std::int32_t ScriptedFaceEngine::LoadImageFromHBitmap(FaceImageHandle* image,
                                                      const QImage& bitmap) {
    auto [lock, failure] = Begin(FaceCall::LoadImageFromHBitmap);
    if (failure) {
        return *failure;
    }
    if (image == nullptr || bitmap.isNull()) {
        return kFaceSdkInvalidArgument;
    }
    *image = nextHandle_++;
    images_.emplace(*image, std::nullopt);
    return kFaceSdkOk;
}

std::int32_t ScriptedFaceEngine::SetFaceDetectionParameters(bool handleArbitraryRotations,
                                                            bool determineFaceRotationAngle,
                                                            std::int32_t internalResizeWidth) {
    // The arguments are recorded even when a failure is scripted, so tests see what a failed call
    // asked for.
    auto [lock, failure] = Begin(FaceCall::SetFaceDetectionParameters);
    detectionParameters_.emplace_back(handleArbitraryRotations, determineFaceRotationAngle,
                                      internalResizeWidth);
    return failure.value_or(kFaceSdkOk);
}

std::int32_t ScriptedFaceEngine::SetFaceDetectionThreshold(std::int32_t threshold) {
    auto [lock, failure] = Begin(FaceCall::SetFaceDetectionThreshold);
    detectionThresholds_.push_back(threshold);
    return failure.value_or(kFaceSdkOk);
}

std::int32_t ScriptedFaceEngine::DetectFace(FaceImageHandle image,
                                            const FaceDetectionSettings& settings,
                                            TFacePosition* position) {
    // The settings are kept before the failure check, so a scripted failure still leaves them in
    // LastDetectionSettings.
    auto [lock, failure] = Begin(FaceCall::DetectFace);
    lastSettings_ = settings;
    if (failure) {
        return *failure;
    }
    return StillAnswer(image, &ScriptedStillPicture::detectResult, &ScriptedStillPicture::position,
                       position);
}

std::int32_t ScriptedFaceEngine::DetectEyesInRegion(FaceImageHandle image, const TFacePosition&,
                                                    FSDK_Features* features) {
    auto [lock, failure] = Begin(FaceCall::DetectEyesInRegion);
    if (failure) {
        return *failure;
    }
    return StillAnswer(image, &ScriptedStillPicture::eyesResult, &ScriptedStillPicture::features,
                       features);
}

std::int32_t ScriptedFaceEngine::GetFaceTemplateInRegion(FaceImageHandle image,
                                                         const TFacePosition&,
                                                         FSDK_FaceTemplate* faceTemplate) {
    auto [lock, failure] = Begin(FaceCall::GetFaceTemplateInRegion);
    if (failure) {
        return *failure;
    }
    return StillAnswer(image, &ScriptedStillPicture::templateResult,
                       &ScriptedStillPicture::faceTemplate, faceTemplate);
}

// Both templates are ignored; the answer is always still_.similarity.
std::int32_t ScriptedFaceEngine::MatchFaces(const FSDK_FaceTemplate&, const FSDK_FaceTemplate&,
                                            float* similarity) {
    auto [lock, failure] = Begin(FaceCall::MatchFaces);
    if (failure) {
        return *failure;
    }
    *similarity = still_.similarity;
    return kFaceSdkOk;
}

// Freeing a handle twice returns kFaceSdkInvalidHandle the second time, because erase then removes
// nothing.
std::int32_t ScriptedFaceEngine::FreeImage(FaceImageHandle image) {
    auto [lock, failure] = Begin(FaceCall::FreeImage);
    if (failure) {
        return *failure;
    }
    return images_.erase(image) > 0 ? kFaceSdkOk : kFaceSdkInvalidHandle;
}

std::int32_t ScriptedFaceEngine::InitializeCapturing() {
    auto [lock, failure] = Begin(FaceCall::InitializeCapturing);
    return failure.value_or(kFaceSdkOk);
}

std::int32_t ScriptedFaceEngine::GetCameraList(std::vector<std::string>* cameraNames,
                                               std::int32_t* count) {
    auto [lock, failure] = Begin(FaceCall::GetCameraList);
    if (failure) {
        return *failure;
    }
    *cameraNames = cameras_;
    *count = static_cast<std::int32_t>(cameras_.size());
    return kFaceSdkOk;
}

// Every known camera reports the same formats_ list; an unknown name returns
// kFaceSdkCameraNotFound.
std::int32_t ScriptedFaceEngine::GetVideoFormatList(const std::string& cameraName,
                                                    std::vector<VideoFormat>* formats,
                                                    std::int32_t* count) {
    auto [lock, failure] = Begin(FaceCall::GetVideoFormatList);
    if (failure) {
        return *failure;
    }
    if (std::find(cameras_.begin(), cameras_.end(), cameraName) == cameras_.end()) {
        return kFaceSdkCameraNotFound;
    }
    *formats = formats_;
    *count = static_cast<std::int32_t>(formats_.size());
    return kFaceSdkOk;
}

std::int32_t ScriptedFaceEngine::SetVideoFormat(const std::string& cameraName, VideoFormat format) {
    // The request is recorded before the failure, camera and format checks. The format must
    // compare equal to one in formats_.
    auto [lock, failure] = Begin(FaceCall::SetVideoFormat);
    formatsSet_.emplace_back(cameraName, format);
    if (failure) {
        return *failure;
    }
    if (std::find(cameras_.begin(), cameras_.end(), cameraName) == cameras_.end()) {
        return kFaceSdkCameraNotFound;
    }
    return std::find(formats_.begin(), formats_.end(), format) == formats_.end()
               ? kFaceSdkFormatNotSupported
               : kFaceSdkOk;
}

std::int32_t ScriptedFaceEngine::OpenVideoCamera(const std::string& cameraName,
                                                 FaceCameraHandle* camera) {
    // The name is recorded even for failed opens. Opening the same camera again gives a new
    // handle, and each handle is counted in OpenCameras.
    auto [lock, failure] = Begin(FaceCall::OpenVideoCamera);
    camerasOpened_.push_back(cameraName);
    if (failure) {
        return *failure;
    }
    if (std::find(cameras_.begin(), cameras_.end(), cameraName) == cameras_.end()) {
        return kFaceSdkCameraNotFound;
    }
    *camera = nextHandle_++;
    openCameras_.emplace(*camera, cameraName);
    return kFaceSdkOk;
}

// The pause is read under the lock but slept outside it, so a sleeping grab does not block the
// test or other calls.
std::int32_t ScriptedFaceEngine::GrabFrame(FaceCameraHandle camera, FaceImageHandle* image) {
    std::chrono::milliseconds pause;
    {
        std::lock_guard lock(mutex_);
        pause = grabPause_;
    }
    std::this_thread::sleep_for(pause);
    auto [lock, failure] = Begin(FaceCall::GrabFrame);
    // The count and notification happen before any failure is returned, so WaitForGrabs counts
    // failed grabs too.
    ++framesGrabbed_;
    grabbed_.notify_all();
    if (failure) {
        return *failure;
    }
    if (!openCameras_.contains(camera)) {
        return kFaceSdkInvalidHandle;
    }
    if (frames_.empty()) {
        return kFaceSdkGrabFailed;
    }
    // The index is clamped to the last frame: with three frames, grabs give 0, 1, 2, 2, 2.
    // nextFrame_ moves on even when that frame's grabResult fails, so a failing frame is used up
    // once.
    const std::size_t index = std::min(nextFrame_, frames_.size() - 1);
    nextFrame_ = index + 1;
    if (frames_[index].grabResult != kFaceSdkOk) {
        return frames_[index].grabResult;
    }
    *image = nextHandle_++;
    // The image keeps its frame index, which FeedFrame, SaveImageToHBitmap and the attribute call
    // rely on.
    images_.emplace(*image, index);
    return kFaceSdkOk;
}

std::int32_t ScriptedFaceEngine::SaveImageToHBitmap(FaceImageHandle image, QImage* bitmap) {
    auto [lock, failure] = Begin(FaceCall::SaveImageToHBitmap);
    if (failure) {
        return *failure;
    }
    if (!images_.contains(image)) {
        return kFaceSdkInvalidHandle;
    }
    const ScriptedFrame* frame = FrameOfImage(image);
    if (frame != nullptr && frame->saveBitmapResult != kFaceSdkOk) {
        return frame->saveBitmapResult;
    }
    // copy() hands the caller its own pixels, separate from the scripted frame's picture.
    if (frame != nullptr && !frame->picture.isNull()) {
        *bitmap = frame->picture.copy();
    } else {
        *bitmap = QImage(1280, 720, QImage::Format_RGB888);
        // Stills and frames without a picture both come back as a plain mid-grey 1280 x 720 RGB
        // image.
        bitmap->fill(QColor(128, 128, 128));
    }
    return kFaceSdkOk;
}

std::int32_t ScriptedFaceEngine::CloseVideoCamera(FaceCameraHandle camera) {
    auto [lock, failure] = Begin(FaceCall::CloseVideoCamera);
    if (failure) {
        return *failure;
    }
    return openCameras_.erase(camera) > 0 ? kFaceSdkOk : kFaceSdkInvalidHandle;
}

std::int32_t ScriptedFaceEngine::CreateTracker(FaceTrackerHandle* tracker) {
    auto [lock, failure] = Begin(FaceCall::CreateTracker);
    if (failure) {
        return *failure;
    }
    *tracker = nextHandle_++;
    // operator[] adds the tracker with an empty map of fed frames, which is what OpenTrackers
    // counts.
    trackers_[*tracker];
    return kFaceSdkOk;
}

std::int32_t ScriptedFaceEngine::SetTrackerMultipleParameters(FaceTrackerHandle tracker,
                                                              const std::string& parameters,
                                                              std::int32_t* errorPosition) {
    auto [lock, failure] = Begin(FaceCall::SetTrackerMultipleParameters);
    multipleParameters_.push_back(parameters);
    // The error position is set to 0 on every call that passes a pointer, including failed ones.
    if (errorPosition != nullptr) {
        *errorPosition = 0;
    }
    if (failure) {
        return *failure;
    }
    return trackers_.contains(tracker) ? kFaceSdkOk : kFaceSdkInvalidHandle;
}

std::int32_t ScriptedFaceEngine::SetTrackerParameter(FaceTrackerHandle tracker,
                                                     const std::string& name,
                                                     const std::string& value) {
    auto [lock, failure] = Begin(FaceCall::SetTrackerParameter);
    parameters_.emplace_back(name, value);
    if (failure) {
        return *failure;
    }
    return trackers_.contains(tracker) ? kFaceSdkOk : kFaceSdkInvalidHandle;
}

// Only grabbed images can be fed; a bitmap-loaded image has no frame and returns
// kFaceSdkInvalidHandle. A failing feedResult returns before the tracker records the frame.
std::int32_t ScriptedFaceEngine::FeedFrame(FaceTrackerHandle tracker, std::int64_t cameraIndex,
                                           FaceImageHandle image, std::int64_t* faceCount,
                                           std::int64_t* ids, std::int64_t idsSizeInBytes) {
    auto [lock, failure] = Begin(FaceCall::FeedFrame);
    cameraIndexesFed_.push_back(cameraIndex);
    if (failure) {
        return *failure;
    }
    const auto found = trackers_.find(tracker);
    const auto picture = images_.find(image);
    if (found == trackers_.end() || picture == images_.end() || !picture->second) {
        return kFaceSdkInvalidHandle;
    }
    const ScriptedFrame& frame = frames_[*picture->second];
    if (frame.feedResult != kFaceSdkOk) {
        return frame.feedResult;
    }
    // The fed frame and faceCount are stored before the buffer check, so a too-small buffer still
    // moves the tracker on and reports how many ids it needs.
    found->second[cameraIndex] = *picture->second;
    *faceCount = static_cast<std::int64_t>(frame.faces.size());
    // The capacity is the byte size divided by 8: a 16-byte buffer holds two ids, so a frame with
    // three faces returns kFaceSdkInsufficientBuffer with faceCount 3.
    if (*faceCount > idsSizeInBytes / static_cast<std::int64_t>(sizeof(std::int64_t))) {
        return kFaceSdkInsufficientBuffer;
    }
    for (std::size_t i = 0; i < frame.faces.size(); ++i) {
        ids[i] = frame.faces[i].id;
    }
    return kFaceSdkOk;
}

std::int32_t ScriptedFaceEngine::GetTrackerFacePosition(FaceTrackerHandle tracker,
                                                        std::int64_t cameraIndex, std::int64_t id,
                                                        TFacePosition* position) {
    auto [lock, failure] = Begin(FaceCall::GetTrackerFacePosition);
    if (failure) {
        return *failure;
    }
    return TrackedFaceAnswer(tracker, cameraIndex, id, &ScriptedFrame::positionResult,
                             &ScriptedFace::position, position);
}

std::int32_t ScriptedFaceEngine::GetTrackerFacialFeatures(FaceTrackerHandle tracker,
                                                          std::int64_t cameraIndex, std::int64_t id,
                                                          FSDK_Features* features) {
    auto [lock, failure] = Begin(FaceCall::GetTrackerFacialFeatures);
    if (failure) {
        return *failure;
    }
    return TrackedFaceAnswer(tracker, cameraIndex, id, &ScriptedFrame::featuresResult,
                             &ScriptedFace::features, features);
}

// Works only on grabbed images. The face is found by comparing its scripted feature points with
// the ones passed in, point by point on x and y.
std::int32_t ScriptedFaceEngine::DetectFacialAttributeUsingFeatures(
    FaceImageHandle image, const FSDK_Features& features, const std::string& attributeName,
    char* attributeValues, std::int64_t maxSizeInBytes) {
    auto [lock, failure] = Begin(FaceCall::DetectFacialAttributeUsingFeatures);
    if (failure) {
        return *failure;
    }
    const ScriptedFrame* frame = FrameOfImage(image);
    if (frame == nullptr) {
        return kFaceSdkInvalidHandle;
    }
    // The face whose feature points these are; faces scripted alike answer as the first.
    auto face = std::find_if(frame->faces.begin(), frame->faces.end(), [&](const ScriptedFace& f) {
        return std::equal(
            f.features.begin(), f.features.end(), features.begin(),
            [](const FSDK_Point& a, const FSDK_Point& b) { return a.x == b.x && a.y == b.y; });
    });
    // When no face's points match, the first face answers. A frame without faces returns
    // kFaceSdkFeaturesNotFound.
    if (face == frame->faces.end()) {
        face = frame->faces.begin();
    }
    if (face == frame->faces.end()) {
        return kFaceSdkFeaturesNotFound;
    }
    if (attributeName == "Expression") {
        if (frame->expressionResult != kFaceSdkOk) {
            return frame->expressionResult;
        }
        // Smile 0.85 and eyesOpen 1 give "Smile=0.85;EyesOpen=1;".
        return CopyText(
            "Smile=" + FloatText(face->smile) + ";EyesOpen=" + FloatText(face->eyesOpen) + ";",
            attributeValues, maxSizeInBytes);
    }
    if (attributeName == "Liveness") {
        if (frame->livenessResult != kFaceSdkOk) {
            return frame->livenessResult;
        }
        // "Quality=1;" holds no Liveness entry, so reading the Liveness confidence from it fails.
        return CopyText(frame->livenessValueMissing ? std::string("Quality=1;")
                                                    : "Liveness=" + FloatText(face->liveness) + ";",
                        attributeValues, maxSizeInBytes);
    }
    return kFaceSdkUnknownAttribute;
}

std::int32_t ScriptedFaceEngine::GetValueConfidence(const std::string& attributeValues,
                                                    const std::string& valueName,
                                                    float* confidence) {
    auto [lock, failure] = Begin(FaceCall::GetValueConfidence);
    if (failure) {
        return *failure;
    }
    // The scripted text is parsed by the library's own FSDK_GetValueConfidence, so the code under
    // test sees real parsing of these texts.
    return FSDK_GetValueConfidence(attributeValues, valueName, confidence);
}

std::int32_t ScriptedFaceEngine::GetTrackedLivenessEvidence(FaceTrackerHandle tracker,
                                                            std::int64_t cameraIndex,
                                                            std::int64_t id,
                                                            facesdk::LivenessEvidence* evidence) {
    // Shares livenessResult with the "Liveness" text and answers through TrackedFaceAnswer, so id
    // and result errors match the other tracker reads.
    auto [lock, failure] = Begin(FaceCall::GetTrackedLivenessEvidence);
    if (failure) {
        return *failure;
    }
    float figure = 0;
    const std::int32_t result = TrackedFaceAnswer(
        tracker, cameraIndex, id, &ScriptedFrame::livenessResult, &ScriptedFace::liveness, &figure);
    if (result == kFaceSdkOk) {
        *evidence = {};
        evidence->figure = figure;
    }
    return result;
}

std::int32_t ScriptedFaceEngine::FreeTracker(FaceTrackerHandle tracker) {
    auto [lock, failure] = Begin(FaceCall::FreeTracker);
    if (failure) {
        return *failure;
    }
    // Erasing drops the tracker's record of fed frames; later reads with this handle return
    // kFaceSdkIdNotFound.
    return trackers_.erase(tracker) > 0 ? kFaceSdkOk : kFaceSdkInvalidHandle;
}

}  // namespace mirun::test

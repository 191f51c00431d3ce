/*
 * Implements the library's camera calls over V4L2 devices and an optional file camera. Camera
 * lists come from ListCameras and are cached in knownCameras under registryMutex; FindCamera
 * searches that cache and rescans /dev only when a name is missing. FSDK_SetVideoFormat stores a
 * per-name format after checking that the camera offers it, and FSDK_OpenVideoCamera maps that
 * choice back to a V4L2 pixel format, opens the source and puts it in a handle table, where
 * FSDK_GrabFrame and FSDK_CloseVideoCamera find it. Each public call turns std::exception into a
 * status code.
 */
#include "capture/face/camera/FaceSDKCameras.h"

#include <exception>
#include <map>
#include <memory>
#include <mutex>

#include <opencv2/videoio.hpp>

#include "capture/face/camera/CameraIo.h"
#include "capture/face/camera/FaceSDKV4l2.h"
#include "capture/face/camera/FileCamera.h"
#include "capture/face/library/FaceSDK.h"
#include "capture/face/library/FaceSDKEngine.h"
#include "capture/face/library/FaceSDKHandles.h"

namespace mirun {
namespace facesdk {
namespace {

// A file camera plays its own size only; its depth is that of its decoded frames.
constexpr std::int32_t kFileCameraBitsPerPixel = 24;

// Lets the grab path treat a file camera and a device in the same way.
class CameraSource {
public:
    virtual ~CameraSource() = default;
    virtual bool Grab(cv::Mat& frame) = 0;
};

class FileCameraSource final : public CameraSource {
public:
    explicit FileCameraSource(std::unique_ptr<FileCamera> camera) : camera_(std::move(camera)) {}
    bool Grab(cv::Mat& frame) override { return camera_->Grab(frame); }

private:
    std::unique_ptr<FileCamera> camera_;
};

class V4l2Source final : public CameraSource {
public:
    // The FOURCC and size are set before the first read; the results of Set are not checked, only
    // IsOpened is, so a size the driver does not accept leaves whatever the driver picked.
    bool Open(const std::filesystem::path& device, const std::optional<V4l2Format>& format) {
        capture_ = CameraIo().Open(device.string(), cv::CAP_V4L2);
        if (!capture_->IsOpened()) {
            return false;
        }
        if (format) {
            capture_->Set(cv::CAP_PROP_FOURCC, static_cast<double>(format->pixelFormat));
            capture_->Set(cv::CAP_PROP_FRAME_WIDTH, format->format.Width);
            capture_->Set(cv::CAP_PROP_FRAME_HEIGHT, format->format.Height);
        }
        return capture_->IsOpened();
    }
    // A read that reports success but leaves the frame empty is still counted as a failed grab.
    bool Grab(cv::Mat& frame) override { return capture_->Read(frame) && !frame.empty(); }

private:
    std::unique_ptr<VideoSource> capture_;
};

struct OpenCamera {
    // Grabs on one handle are serialised, while different cameras can grab in parallel.
    std::mutex mutex;  // one grab at a time
    std::unique_ptr<CameraSource> source;
};

HandleTable<OpenCamera>& Cameras() {
    static HandleTable<OpenCamera> cameras;
    return cameras;
}

// The last camera list and each camera's chosen format, by camera name.
std::mutex registryMutex;
std::vector<CameraEntry> knownCameras;
// Keyed by camera name, so a choice is kept across rescans and applies to whichever device carries
// that name at open time.
std::map<std::string, VideoFormat> chosenFormats;

// The slow device scan runs without the lock; only the swap into the cache holds it.
std::vector<CameraEntry> RefreshCameras() {
    std::vector<CameraEntry> cameras = ListCameras("/dev");
    std::lock_guard lock(registryMutex);
    knownCameras = cameras;
    return cameras;
}

// A camera seen in an earlier scan is found from the cache even if it was unplugged since; the
// failure then shows up when it is opened.
std::optional<CameraEntry> FindCamera(const std::string& name) {
    const auto lookUp = [&](const std::vector<CameraEntry>& cameras) -> std::optional<CameraEntry> {
        for (const CameraEntry& camera : cameras) {
            if (camera.name == name) {
                return camera;
            }
        }
        return std::nullopt;
    };
    {
        std::lock_guard lock(registryMutex);
        if (auto found = lookUp(knownCameras)) {
            return found;
        }
    }
    // The lock is released first because RefreshCameras takes registryMutex itself, and std::mutex
    // is not recursive.
    return lookUp(RefreshCameras());
}

std::vector<V4l2Format> FormatsOf(const CameraEntry& camera) {
    if (!camera.isFileCamera) {
        return ListV4l2Formats(camera.source);
    }
    const auto file = FileCamera::Open(camera.source);
    if (!file) {
        return {};
    }
    // A file camera offers one format: its own frame size at 24 bits with pixel format 0; a
    // 1280x720 video gives {1280, 720, 24}.
    return {{{file->FrameSize().width, file->FrameSize().height, kFileCameraBitsPerPixel}, 0}};
}

struct FileCameraHolder {
    std::mutex mutex;
    std::filesystem::path source;
};

FileCameraHolder& FileCameraSetting() {
    static FileCameraHolder holder;
    return holder;
}

}  // namespace

std::filesystem::path CurrentFileCamera() {
    FileCameraHolder& holder = FileCameraSetting();
    std::lock_guard lock(holder.mutex);
    return holder.source;
}

// The swap hands back the earlier path. The new path shows up only in later lists, and FindCamera
// reads the cache until a lookup misses.
std::filesystem::path SetFileCamera(std::filesystem::path source) {
    FileCameraHolder& holder = FileCameraSetting();
    std::lock_guard lock(holder.mutex);
    std::swap(holder.source, source);
    return source;
}

std::vector<CameraEntry> ListCameras(const std::filesystem::path& deviceFolder) {
    std::vector<CameraEntry> cameras;
    for (auto& camera : ListV4l2Cameras(deviceFolder)) {
        cameras.push_back({std::move(camera.name), std::move(camera.device), false});
    }
    const std::filesystem::path source = CurrentFileCamera();
    std::error_code error;
    // The error_code overload keeps an unreadable path from throwing; a missing file or folder is
    // simply left out of the list.
    if (!source.empty() && std::filesystem::exists(source, error)) {
        cameras.push_back({FileCamera::CameraName(source), source, true});
    }
    return cameras;
}

}  // namespace facesdk

using namespace facesdk;

std::int32_t FSDK_InitializeCapturing() {
    try {
        // Initialisation is just a first scan, so that later lookups have a cache to search.
        RefreshCameras();
        return kFaceSdkOk;
    } catch (const std::exception&) {
        return kFaceSdkFailed;
    }
}

std::int32_t FSDK_GetCameraList(std::vector<std::string>* cameraNames, std::int32_t* count) {
    if (cameraNames == nullptr || count == nullptr) {
        return kFaceSdkInvalidArgument;
    }
    try {
        cameraNames->clear();
        for (const CameraEntry& camera : RefreshCameras()) {
            cameraNames->push_back(camera.name);
        }
        *count = static_cast<std::int32_t>(cameraNames->size());
        return kFaceSdkOk;
    } catch (const std::exception&) {
        return kFaceSdkFailed;
    }
}

std::int32_t FSDK_GetVideoFormatList(const std::string& cameraName,
                                     std::vector<VideoFormat>* formats, std::int32_t* count) {
    if (formats == nullptr || count == nullptr) {
        return kFaceSdkInvalidArgument;
    }
    try {
        // The outputs are cleared first, so an unknown camera leaves an empty list and a count of
        // zero.
        formats->clear();
        *count = 0;
        const auto camera = FindCamera(cameraName);
        if (!camera) {
            return kFaceSdkCameraNotFound;
        }
        for (const V4l2Format& format : FormatsOf(*camera)) {
            formats->push_back(format.format);
        }
        *count = static_cast<std::int32_t>(formats->size());
        return kFaceSdkOk;
    } catch (const std::exception&) {
        return kFaceSdkFailed;
    }
}

std::int32_t FSDK_SetVideoFormat(const std::string& cameraName, VideoFormat format) {
    try {
        const auto camera = FindCamera(cameraName);
        if (!camera) {
            return kFaceSdkCameraNotFound;
        }
        const auto offered = FormatsOf(*camera);
        // A format counts as offered only when width, height and bits all match exactly.
        const bool known = std::any_of(offered.begin(), offered.end(),
                                       [&](const V4l2Format& f) { return f.format == format; });
        if (!known) {
            return kFaceSdkFormatNotSupported;
        }
        // The choice is stored only after the check and replaces any earlier choice for the name.
        std::lock_guard lock(registryMutex);
        chosenFormats[cameraName] = format;
        return kFaceSdkOk;
    } catch (const std::exception&) {
        return kFaceSdkFailed;
    }
}

std::int32_t FSDK_OpenVideoCamera(const std::string& cameraName, FaceCameraHandle* camera) {
    if (camera == nullptr) {
        return kFaceSdkInvalidArgument;
    }
    try {
        const auto entry = FindCamera(cameraName);
        if (!entry) {
            return kFaceSdkCameraNotFound;
        }
        auto open = std::make_shared<OpenCamera>();
        if (entry->isFileCamera) {
            auto file = FileCamera::Open(entry->source);
            if (!file) {
                return kFaceSdkCameraNotOpened;
            }
            open->source = std::make_unique<FileCameraSource>(std::move(file));
        } else {
            // The choice is copied out under the lock, and the lock is released before the device
            // is probed.
            std::optional<VideoFormat> chosen;
            {
                std::lock_guard lock(registryMutex);
                if (const auto found = chosenFormats.find(cameraName);
                    found != chosenFormats.end()) {
                    chosen = found->second;
                }
            }
            // Takes the first V4L2 format with the same width, height and bits. Because
            // ListV4l2Formats drops such duplicates, that is the first pixel format in the
            // driver's order. A choice the camera no longer offers leaves format empty, and the
            // driver's default is used.
            std::optional<V4l2Format> format;
            if (chosen) {
                for (const V4l2Format& offered : ListV4l2Formats(entry->source)) {
                    if (offered.format == *chosen) {
                        format = offered;
                        break;
                    }
                }
            }
            auto device = std::make_unique<V4l2Source>();
            if (!device->Open(entry->source, format)) {
                return kFaceSdkCameraNotOpened;
            }
            open->source = std::move(device);
        }
        *camera = Cameras().Add(std::move(open));
        return kFaceSdkOk;
    } catch (const std::exception&) {
        return kFaceSdkCameraNotOpened;
    }
}

std::int32_t FSDK_GrabFrame(FaceCameraHandle camera, FaceImageHandle* image) {
    if (image == nullptr) {
        return kFaceSdkInvalidArgument;
    }
    const auto open = Cameras().Find(camera);
    if (!open) {
        return kFaceSdkInvalidHandle;
    }
    try {
        cv::Mat frame;
        {
            // Only the grab holds the camera's lock; the frame is stored as an image after the
            // lock is released.
            std::lock_guard lock(open->mutex);
            if (!open->source->Grab(frame)) {
                return kFaceSdkGrabFailed;
            }
        }
        *image = AddImage(std::move(frame));
        return kFaceSdkOk;
    } catch (const std::exception&) {
        return kFaceSdkGrabFailed;
    }
}

std::int32_t FSDK_CloseVideoCamera(FaceCameraHandle camera) {
    // Closing an unknown handle, or one already closed, gives kFaceSdkInvalidHandle.
    return Cameras().Remove(camera) ? kFaceSdkOk : kFaceSdkInvalidHandle;
}

}  // namespace mirun

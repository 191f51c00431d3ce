/*
 * Finds V4L2 capture devices and their frame sizes through libv4l2. ListV4l2Cameras scans a folder
 * for entries named "video" followed by a number, opens each character device, keeps the ones that
 * report video capture and names them after the driver's card name. ListV4l2Formats goes through
 * each native pixel format and its frame sizes, turns ranged sizes into common sizes, and keeps
 * distinct width/height/bits triples. Device closes each node when it leaves scope.
 */
#include "capture/face/camera/FaceSDKV4l2.h"

#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <system_error>

namespace mirun::facesdk {
namespace {

// An open V4L2 node, closed on every path.
class Device {
public:
    explicit Device(const std::filesystem::path& path)
        : fd_(v4l2_open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) {}
    ~Device() {
        // A failed open leaves fd_ negative, and there is nothing to close.
        if (fd_ >= 0) {
            v4l2_close(fd_);
        }
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    // When the open failed, the call goes to fd -1 and fails, so callers get false without a
    // separate check.
    bool Ask(unsigned long request, void* argument) const {
        return v4l2_ioctl(fd_, request, argument) == 0;
    }

private:
    int fd_;
};

bool IsCharacterDevice(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

bool IsCaptureDevice(const Device& device, std::string* name) {
    v4l2_capability capability{};
    if (!device.Ask(VIDIOC_QUERYCAP, &capability)) {
        return false;
    }
    // When V4L2_CAP_DEVICE_CAPS is set, device_caps describes this node and capabilities the whole
    // device, so a node of a capture device that cannot itself capture is rejected.
    const std::uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) != 0
                                   ? capability.device_caps
                                   : capability.capabilities;
    if ((caps & V4L2_CAP_VIDEO_CAPTURE) == 0) {
        return false;
    }
    const auto* card = reinterpret_cast<const char*>(capability.card);
    *name = std::string(card, strnlen(card, sizeof capability.card));
    return true;
}

// Sizes offered for stepwise and continuous ranges, largest last as drivers list them.
constexpr VideoFormat kCommonSizes[] = {{640, 480, 0},   {800, 600, 0},   {1024, 768, 0},
                                        {1280, 720, 0},  {1280, 960, 0},  {1600, 1200, 0},
                                        {1920, 1080, 0}, {2560, 1440, 0}, {3840, 2160, 0}};

}  // namespace

// Nominal bits per pixel for each pixel format. The 24-bit default also covers compressed formats,
// so the value is nominal and not the size of a buffer.
std::int32_t BitsPerPixelOf(std::uint32_t pixelFormat) {
    switch (pixelFormat) {
        case V4L2_PIX_FMT_GREY:
            return 8;
        case V4L2_PIX_FMT_NV12:
        case V4L2_PIX_FMT_NV21:
        case V4L2_PIX_FMT_YUV420:
        case V4L2_PIX_FMT_YVU420:
            return 12;
        case V4L2_PIX_FMT_YUYV:
        case V4L2_PIX_FMT_YVYU:
        case V4L2_PIX_FMT_UYVY:
        case V4L2_PIX_FMT_VYUY:
        case V4L2_PIX_FMT_RGB565:
        case V4L2_PIX_FMT_Y16:
            return 16;
        case V4L2_PIX_FMT_RGB32:
        case V4L2_PIX_FMT_BGR32:
        case V4L2_PIX_FMT_XBGR32:
        case V4L2_PIX_FMT_ABGR32:
            return 32;
        default:
            return 24;  // RGB24, BGR24, MJPEG, JPEG, H.264 ...
    }
}

std::vector<V4l2Camera> ListV4l2Cameras(const std::filesystem::path& deviceFolder) {
    // Keyed by number so that video2 comes before video10, which string order would not do.
    std::map<int, std::filesystem::path> nodes;
    std::error_code error;
    // The error_code overload makes a missing folder give no entries instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(deviceFolder, error)) {
        const std::string file = entry.path().filename().string();
        constexpr std::string_view prefix = "video";
        if (!file.starts_with(prefix) || file.size() == prefix.size()) {
            continue;
        }
        int number = 0;
        const char* end = file.data() + file.size();
        // The whole suffix must parse: "video12" gives 12, while "video1a" is skipped.
        const auto [stop, failure] = std::from_chars(file.data() + prefix.size(), end, number);
        if (failure == std::errc{} && stop == end) {
            nodes.emplace(number, entry.path());
        }
    }
    std::vector<V4l2Camera> cameras;
    std::map<std::string, int> seen;
    for (const auto& [number, path] : nodes) {
        if (!IsCharacterDevice(path)) {
            continue;
        }
        const Device device(path);
        std::string name;
        if (!device.IsOpen() || !IsCaptureDevice(device, &name)) {
            continue;
        }
        // Two cameras of the same model would otherwise share one name.
        if (const int count = ++seen[name]; count > 1) {
            name += " (" + std::to_string(count) + ")";
        }
        cameras.push_back({name, path});
    }
    return cameras;
}

std::vector<V4l2Format> ListV4l2Formats(const std::filesystem::path& device) {
    std::vector<V4l2Format> formats;
    const Device node(device);
    if (!node.IsOpen()) {
        return formats;
    }
    // Duplicate checks use the VideoFormat only. YUYV and RGB565 at 640x480 are both 16 bits, so
    // only the first one listed is kept.
    const auto add = [&](std::uint32_t pixelFormat, std::uint32_t width, std::uint32_t height) {
        const VideoFormat format{static_cast<std::int32_t>(width),
                                 static_cast<std::int32_t>(height), BitsPerPixelOf(pixelFormat)};
        const bool known = std::any_of(formats.begin(), formats.end(),
                                       [&](const V4l2Format& f) { return f.format == format; });
        if (!known) {
            formats.push_back({format, pixelFormat});
        }
    };
    for (std::uint32_t index = 0;; ++index) {
        v4l2_fmtdesc description{};
        description.index = index;
        description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // The driver ends the enumeration by failing the first index past its last format.
        if (!node.Ask(VIDIOC_ENUM_FMT, &description)) {
            break;
        }
        // libv4l2 adds converted formats of its own; the camera's list is what it delivers.
        if ((description.flags & V4L2_FMT_FLAG_EMULATED) != 0) {
            continue;
        }
        for (std::uint32_t sizeIndex = 0;; ++sizeIndex) {
            v4l2_frmsizeenum size{};
            size.index = sizeIndex;
            size.pixel_format = description.pixelformat;
            if (!node.Ask(VIDIOC_ENUM_FRAMESIZES, &size)) {
                break;
            }
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                add(description.pixelformat, size.discrete.width, size.discrete.height);
                continue;
            }
            // A stepwise or continuous entry describes a whole range, so each common size inside
            // it is added and the step is ignored. A 320x240 to 1920x1080 range gives six sizes,
            // from 640x480 to 1920x1080; 1600x1200 is dropped for its height.
            for (const VideoFormat& common : kCommonSizes) {
                const auto w = static_cast<std::uint32_t>(common.Width);
                const auto h = static_cast<std::uint32_t>(common.Height);
                if (w >= size.stepwise.min_width && w <= size.stepwise.max_width &&
                    h >= size.stepwise.min_height && h <= size.stepwise.max_height) {
                    add(description.pixelformat, w, h);
                }
            }
            // Drivers report a ranged size as a single entry, so there is no next index to ask
            // for.
            break;
        }
    }
    return formats;
}

}  // namespace mirun::facesdk

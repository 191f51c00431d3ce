#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/face/library/FaceSDKTypes.h"

// The V4L2 capture devices and their formats.
namespace mirun::facesdk {

struct V4l2Camera {
    std::string name;  // the device's card name, made unique with " (2)", " (3)", ...
    std::filesystem::path device;
};

// The capture devices among the folder's video<N> nodes, by N. Nodes that are not capture
// devices (metadata nodes, codecs, plain files) are left out.
std::vector<V4l2Camera> ListV4l2Cameras(const std::filesystem::path& deviceFolder);

struct V4l2Format {
    VideoFormat format;
    std::uint32_t pixelFormat = 0;  // V4L2 four-character code
};

// Every distinct size and depth the device offers, in the driver's order; for a size given as
// a range, the common webcam sizes within it.
std::vector<V4l2Format> ListV4l2Formats(const std::filesystem::path& device);

// Bits per pixel of a V4L2 pixel format; 24 for compressed ones, which decode to RGB.
std::int32_t BitsPerPixelOf(std::uint32_t pixelFormat);

}  // namespace mirun::facesdk

#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "capture/face/library/FaceSDKTypes.h"

// The cameras the library offers: V4L2 devices, then the file camera.
namespace mirun::facesdk {

inline constexpr const char* kFileCameraVariable = "MIRUN_FILE_CAMERA";

struct CameraEntry {
    std::string name;
    std::filesystem::path source;  // device node, or the file camera's file or folder
    bool isFileCamera = false;
};

// What FSDK_GetCameraList reports, with the V4L2 nodes looked for in deviceFolder.
std::vector<CameraEntry> ListCameras(const std::filesystem::path& deviceFolder);

}  // namespace mirun::facesdk

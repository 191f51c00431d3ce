#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "capture/face/library/FaceSDKTypes.h"

// The cameras the library offers: V4L2 devices, then the file camera.
namespace mirun::facesdk {

// The file camera listed after the V4L2 devices: a video file or a folder of pictures, or none
// (empty, at first). It changes only through SetFileCamera: the library reads no environment,
// which another thread could be changing.
std::filesystem::path CurrentFileCamera();
// Replaces the file camera of later camera lists; gives the one before.
std::filesystem::path SetFileCamera(std::filesystem::path source);

struct CameraEntry {
    std::string name;
    std::filesystem::path source;  // device node, or the file camera's file or folder
    bool isFileCamera = false;
};

// What FSDK_GetCameraList reports, with the V4L2 nodes looked for in deviceFolder.
std::vector<CameraEntry> ListCameras(const std::filesystem::path& deviceFolder);

}  // namespace mirun::facesdk

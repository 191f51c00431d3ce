#pragma once

#include <string>
#include <string_view>

// The live capture frame's remembered choices, in the station settings under the frame's class
// name, ":" and the control name.
namespace mirun {

inline constexpr std::string_view kFaceLiveCaptureClassName =
    "TKavixPatientFaceRecognitionFaceLiveCaptureFrame2";

std::string FaceLiveCaptureSettingKey(std::string_view controlName);

struct FaceLiveCaptureSettings {
    std::string camera;  // text of VideoDeviceCombobox
    std::string format;  // text of VideoSizeCombobox
    bool autoStart = false;
};

FaceLiveCaptureSettings LoadFaceLiveCaptureSettings();
void SaveFaceLiveCaptureChoice(const std::string& camera, const std::string& format);
void SaveFaceLiveCaptureAutoStart(bool autoStart);

}  // namespace mirun

/*
 * Reads and writes the capture frame's remembered camera, format and auto-start flag through the
 * station's variable store. Each value is stored under the frame's class name, a colon and the
 * control's name.
 */
#include "capture/face/forms/FaceLiveCaptureSettings.h"

#include "ApplicationSupport/settings/SettingsStore.h"

namespace mirun {
namespace {

constexpr std::string_view kCameraControl = "VideoDeviceCombobox";
constexpr std::string_view kFormatControl = "VideoSizeCombobox";
constexpr std::string_view kAutoStartControl = "AutoStartCheckBox";

}  // namespace

std::string FaceLiveCaptureSettingKey(std::string_view controlName) {
    // For "VideoDeviceCombobox" the key is the class name followed by ":VideoDeviceCombobox".
    std::string key(kFaceLiveCaptureClassName);
    key += ':';
    key += controlName;
    return key;
}

FaceLiveCaptureSettings LoadFaceLiveCaptureSettings() {
    FaceLiveCaptureSettings settings;
    settings.camera = GetHosVariable(FaceLiveCaptureSettingKey(kCameraControl));
    settings.format = GetHosVariable(FaceLiveCaptureSettingKey(kFormatControl));
    // Only the exact text "Y" turns auto start on; any other stored text leaves it off.
    settings.autoStart = GetHosVariable(FaceLiveCaptureSettingKey(kAutoStartControl)) == "Y";
    return settings;
}

void SaveFaceLiveCaptureChoice(const std::string& camera, const std::string& format) {
    SetHosVariable(FaceLiveCaptureSettingKey(kCameraControl), camera);
    SetHosVariable(FaceLiveCaptureSettingKey(kFormatControl), format);
}

void SaveFaceLiveCaptureAutoStart(bool autoStart) {
    SetHosVariable(FaceLiveCaptureSettingKey(kAutoStartControl), BoolToYN(autoStart));
}

}  // namespace mirun

#include "station/startup/StartupSequence.h"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "ApplicationSupport/files/ExecutablePath.h"
#include "ApplicationSupport/log/LogSession.h"
#include "ApplicationSupport/settings/SettingsStore.h"
#include "capture/face/camera/FaceSDKCameras.h"

namespace mirun {
namespace {

constexpr const char* errorTitle = "Error";
constexpr const char* codePageMessage =
    "กรุณากำหนดค่า Regional Setting -> Current system locale ให้เป็น Thai";

}  // namespace

int RunStartup(const StartupSteps& steps) {
    if (!steps.claimSingleInstance()) {
        return 0;
    }
    // After the guard: on Linux the file of a running instance can be deleted under it.
    steps.deleteLogFile();
    if (!steps.isThaiCodePage()) {
        steps.showMessage(errorTitle, codePageMessage);
        steps.terminate();
        return 0;
    }
    steps.provisionCurl();
    if (!steps.openLogSession()) {
        steps.showMessage(errorTitle, "Cannot write the log file " +
                                          BesideExecutable(".log.txt").string() +
                                          "\nThe station runs without a log.");
    }
    // Ends the process when the engine is not ready; the engine logged why.
    const auto faceEngineReady = [&steps] {
        if (steps.startFaceEngine()) {
            return true;
        }
        steps.terminate();
        return false;
    };
    steps.beginFaceEngine([faceEngineReady] { faceEngineReady(); });
    try {
        steps.readHospitalCode();
    } catch (const std::exception& e) {
        MainLog().Error(std::string("Cannot read the settings : ") + e.what());
        steps.showMessage(errorTitle, std::string("Cannot read the settings file.\n") + e.what() +
                                          "\nThe station stops.");
        steps.terminate();
        return 1;
    }
    steps.showSplash(faceEngineReady);
    const int exitCode = steps.runEventLoop();
    // A loop that ended early must not leave the load running: it posts to the loop's
    // application object when it ends.
    steps.startFaceEngine();
    return exitCode;
}

void DeleteLogFile() {
    std::error_code ignored;
    std::filesystem::remove(BesideExecutable(".log.txt"), ignored);
}

bool OpenLogSession() {
    const bool fileOpen = EnableMainLog("tcp()");
    MainLog().Message("Enter process : " + ExecutableFile().string());
    return fileOpen;
}

void ReadHospitalCode() {
    RemoveLeftoverSettingsFiles();
    HospitalCode.Set(GetHosVariable("hospital_code"));
}

void UseFileCameraFromEnvironment() {
    if (const char* source = std::getenv(kFileCameraVariable)) {
        facesdk::SetFileCamera(source);
    }
}

}  // namespace mirun

#pragma once

#include <functional>
#include <string>

namespace mirun {

// The station's start-up in its fixed order. Every step is a replaceable call: main wires
// the real ones, tests record the order and steer the outcomes.
struct StartupSteps {
    // True for the only instance of this executable. A later instance has already asked the
    // first one to come to the front when this returns false.
    std::function<bool()> claimSingleInstance;
    std::function<void()> deleteLogFile;
    std::function<bool()> isThaiCodePage;
    std::function<void(const std::string& title, const std::string& text)> showMessage;
    // Ends the process; when it returns all the same, start-up ends right after it.
    std::function<void()> terminate;
    std::function<void()> provisionCurl;
    // False when the log file cannot be written; the station then runs without it.
    std::function<bool()> openLogSession;
    // Starts loading the face engine in the background; whenDone runs on the main thread, from
    // the event loop, once the load has ended.
    std::function<void(std::function<void()> whenDone)> beginFaceEngine;
    // Waits for that load when it still runs; true when the face engine is ready.
    std::function<bool()> startFaceEngine;
    // Throws when the settings file cannot be read.
    std::function<void()> readHospitalCode;
    // Shows the splash; it calls beforeMainForm before it makes the main form, and makes none
    // when that gives false.
    std::function<void(std::function<bool()> beforeMainForm)> showSplash;
    // Runs the event loop and returns the process's exit code.
    std::function<int()> runEventLoop;
};

// Runs the steps in order, each only when the one before let the process go on; returns the
// process's exit code. The face engine loads while the splash shows: the main form waits for
// it, and a face engine that does not become ready ends the process.
int RunStartup(const StartupSteps& steps);

// Real steps that need no state of their own.
void DeleteLogFile();
bool OpenLogSession();
void ReadHospitalCode();

// The variable the demo names its file camera with (a video or a folder of pictures).
inline constexpr const char* kFileCameraVariable = "MIRUN_FILE_CAMERA";
// Hands the face library the file camera that kFileCameraVariable names, when it is set. main
// calls it first, before any other thread runs: the library itself reads no environment.
void UseFileCameraFromEnvironment();

}  // namespace mirun

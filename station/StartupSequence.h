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
    std::function<void()> openLogSession;
    // True when the face engine is ready.
    std::function<bool()> startFaceEngine;
    std::function<void()> readHospitalCode;
    std::function<void()> showSplash;
    // Runs the event loop and returns the process's exit code.
    std::function<int()> runEventLoop;
};

// Runs the steps in order, each only when the one before let the process go on; returns the
// process's exit code.
int RunStartup(const StartupSteps& steps);

// Real steps that need no state of their own.
void DeleteLogFile();
void OpenLogSession();
void ReadHospitalCode();

}  // namespace mirun

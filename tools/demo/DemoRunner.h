#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mirun::demo {

class DemoServices;

struct DemoRunnerOptions {
    // Everything the demo writes goes below this folder: the station's copy, its settings,
    // log and data, the camera's frames and the journal.
    std::filesystem::path folder;
    // The built station executable.
    std::filesystem::path station;
    // QT_QPA_PLATFORM for the station and the control window; empty: the caller's display.
    std::string platform;
    // Play the whole road by itself (the driver inside the station) and end.
    bool automatic = false;
    // With automatic: how many persons to prove, in the order of the demo cards.
    int persons = 2;
    // Called once the road has ended, before anything is stopped: the station's process is
    // still there and the services hold their journal.
    std::function<void(const DemoServices&)> onFinished;
};

// The whole station on one machine: pcscd with the virtual reader in a private namespace, the
// demo cards, the stand-in services, the file camera and the station itself, started in that
// order and stopped in reverse. Uses the process's Qt application when there is one. Runs until the
// station or the control window is closed, the automatic road ends, or SIGINT/SIGTERM arrives;
// returns the process's exit code.
int RunDemo(const DemoRunnerOptions& options);

// The station's settings as the demo fills them: hospital code and device ID.
inline constexpr char kDemoHospitalCode[] = "12345";
inline constexpr char kDemoDeviceId[] = "DEMO-DEVICE-0001";

}  // namespace mirun::demo

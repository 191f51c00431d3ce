#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mirun::test {

using namespace std::chrono_literals;

// The station executable this build made.
std::filesystem::path BuiltStationExecutable();

// Copies the built station into folder as "Pravelo" and returns the copy's path.
std::filesystem::path InstallStationCopy(const std::filesystem::path& folder);

struct StationProcessOptions {
    std::string lang = "th_TH.UTF-8";
    // QT_QPA_PLATFORM; empty keeps the caller's (a real display).
    std::string platform = "offscreen";
    std::filesystem::path runtimeFolder;
    // Added to the caller's environment, replacing variables of the same name.
    std::vector<std::pair<std::string, std::string>> environment;
    // Where the station's standard output and error go; empty: nowhere.
    std::filesystem::path output;
};

// The station run as a child process in its own folder. Killed and reaped when it goes out of
// scope.
class StationProcess {
public:
    // On the offscreen platform with the given LANG and XDG_RUNTIME_DIR.
    StationProcess(const std::filesystem::path& executable, const std::string& lang,
                   const std::filesystem::path& runtimeFolder);
    StationProcess(const std::filesystem::path& executable, const StationProcessOptions& options);
    ~StationProcess();
    StationProcess(const StationProcess&) = delete;
    StationProcess& operator=(const StationProcess&) = delete;

    pid_t Pid() const { return pid_; }
    // The exit code once the process has ended within the wait (128 + signal when a signal
    // ended it), else nothing.
    std::optional<int> WaitForExit(std::chrono::milliseconds wait);
    bool Running();
    void Kill();

private:
    pid_t pid_ = -1;
    std::optional<int> exitCode_;
};

// Polls file until it holds text or the wait is over.
bool WaitForFileText(const std::filesystem::path& file, const std::string& text,
                     std::chrono::milliseconds wait);

}  // namespace mirun::test

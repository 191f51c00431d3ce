#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "services/autoupdate/KavixNewVersionAutoUpdateInstall.h"

namespace mirun {

// Asked on the main thread before a replaced executable restarts; false keeps the station.
using TKavixNewVersionAutoUpdateConfirmEvent =
    std::function<bool(const std::string& NewVersionString)>;

// The update folder: the application-data folder and "/Wek", created (with its parents) on
// first use.
std::filesystem::path AutoUpdateDownloadFolder();

// The computer's name (at most 255 characters); empty when the system cannot give it.
std::string GetLocalComputerName();

// What frees the executable for a new instance before an update restarts the station; the
// program's start-up sets it once its single-instance guard holds the lock.
void SetAutoUpdateInstanceRelease(std::function<void()> release);

// What a pass takes from the machine; tests replace members.
struct AutoUpdateEnvironment {
    // Taken when the thread is made: after the rename the running file is ".old".
    std::filesystem::path executable;
    std::string currentVersion;
    std::filesystem::path downloadFolder;
    std::string computerName;
    std::function<void(std::chrono::milliseconds)> pause;
    std::function<bool(const std::string& url, const std::string& file)> download;
    std::function<void()> releaseSingleInstance;
    std::function<int(const std::vector<std::string>&)> startProgram;
    std::function<void()> terminate;
};

// The running station's: its executable and file version, the update folder, this computer,
// the instance release set by start-up, detached starts and TerminateApplication.
AutoUpdateEnvironment DefaultAutoUpdateEnvironment();

// Keeps the station's executable up to date: once per SleepMinute minutes it records the
// running version in the central database, reads the catalogue entry of its executable and
// installs a newer version, which ends the station. Made suspended; Start runs it.
class TKavixNewVersionAutoUpdateThread {
public:
    explicit TKavixNewVersionAutoUpdateThread(
        AutoUpdateEnvironment environment = DefaultAutoUpdateEnvironment());
    // Waits for a running thread that does not free itself.
    ~TKavixNewVersionAutoUpdateThread();
    TKavixNewVersionAutoUpdateThread(const TKavixNewVersionAutoUpdateThread&) = delete;
    TKavixNewVersionAutoUpdateThread& operator=(const TKavixNewVersionAutoUpdateThread&) = delete;

    // Minutes between passes; 0 means 60.
    int SleepMinute = 0;
    // Kept; nothing reads it.
    bool ReExcuteWhenUpdate = false;
    TKavixNewVersionAutoUpdateConfirmEvent KavixNewVersionAutoUpdateConfirmEvent;
    // The thread deletes its object when it ends; the object must then have been made with new.
    bool FreeOnTerminate = false;

    // Starts the thread; later calls do nothing. Never throws: a thread that cannot be started is
    // logged (and a self-freeing object freed).
    void Start();
    // Asks the loop to end before its next pass (a running pause is not cut short).
    void Terminate() { terminated_ = true; }
    bool Terminated() const { return terminated_; }
    // Waits until a started thread that does not free itself has ended.
    void WaitFor();

    // The thread body: passes until terminated, the first at once, SleepMinute minutes apart.
    void Execute();
    // One pass, as Execute runs it.
    void RunCheckNewVersion();
    // The same pass without the question before the restart.
    void DoRunCheckNewVersionSync();
    // Runs the confirmation event on the main thread and waits for its answer.
    void DoConfirmUpdate();

    // True when New is a higher version than Current, the four fields compared as numbers
    // one after the other; an empty field between points counts as 0. Throws
    // std::invalid_argument for a text that is not four fields of digits.
    static bool IsNewerVersion(const std::string& Current, const std::string& New);
    // Makes a self-freeing thread with the station's defaults and starts it.
    static void DoStartThread();

    const std::string& CurrentApplicationVersion() const { return FCurrentApplicationVersion; }
    const std::string& NewApplicationVersion() const { return FNewApplicationVersion; }

private:
    void RunPass(bool askBeforeRestart);
    void UpdateOnlineVersionStatus(const std::string& exeName);

    AutoUpdateEnvironment environment_;
    std::string FCurrentApplicationVersion;
    std::string FNewApplicationVersion;
    bool canconUpdate = false;
    bool started_ = false;
    std::atomic<bool> terminated_{false};
    std::thread thread_;
};

}  // namespace mirun

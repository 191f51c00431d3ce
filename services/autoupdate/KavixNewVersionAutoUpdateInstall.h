#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ApplicationSupport/system/ProcessControl.h"

namespace mirun {

// Installing a verified update: the executable replaced in place, or the download run as an
// installer, and the station ended so the new version takes over.

// The running executable's previous file after an install, and the name the new file is
// copied under before it is renamed into place.
std::filesystem::path OldExecutableFile(const std::filesystem::path& executable);
std::filesystem::path IncomingExecutableFile(const std::filesystem::path& executable);

struct ExecutableReplacement {
    bool installed = false;
    std::string error;
};

// Puts newFile in the place of executable so that the path holds the old or the new
// executable, whole, at every moment: newFile is copied beside it under the incoming name with
// the executable's permissions and flushed to disk; an earlier ".old" is deleted and ".old"
// made a second name of the executable (a copy where there are no hard links); one rename
// then puts the incoming file in place. A failure leaves the executable as it was.
ExecutableReplacement ReplaceExecutable(const std::filesystem::path& executable,
                                        const std::filesystem::path& newFile);

// Starts commandLine[0] with its arguments as a process of its own session, in this process's
// folder, without waiting: 0 when it started, otherwise the error number.
int StartDetachedProgram(const std::vector<std::string>& commandLine);
// True when the program started.
bool ExecuteProgram(const std::vector<std::string>& CommandLine);

// update_type_id of the catalogue.
inline constexpr int kUpdateRunInstaller = 0;
inline constexpr int kUpdateReplaceExecutable = 1;

struct UpdateInstall {
    int updateTypeId = -1;
    std::string downloadExt;
    std::filesystem::path downloadFile;
    std::filesystem::path downloadFolder;
    std::filesystem::path executable;
};

struct UpdateInstallCalls {
    // Asked before a replaced executable is restarted; empty: not asked.
    std::function<bool()> confirm;
    // Frees the executable for a new instance; called just before it is started.
    std::function<void()> releaseSingleInstance;
    std::function<int(const std::vector<std::string>&)> startProgram = StartDetachedProgram;
    std::function<void()> terminate = TerminateApplication;
};

// Installs a verified download by its update type: 0 starts it as an installer and ends the
// station once it started; 1 replaces the executable (with the entry named like it when the
// download is a ZIP archive), then restarts the station; other types do nothing. Returns when
// the station goes on running; throws std::runtime_error when the install cannot be done.
void InstallUpdate(const UpdateInstall& update, const UpdateInstallCalls& calls);

}  // namespace mirun

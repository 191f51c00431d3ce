/*
 * Installs a verified update in one of two ways, chosen by the catalogue's update type. Either the
 * download is made runnable and started as a detached installer, or it replaces the running
 * executable and the station restarts itself; for a ZIP, the entry named like the executable is
 * extracted and used. ReplaceExecutable stages the new file beside the executable, keeps the
 * current one as ".old", and commits the staged file only as its last step. All process actions go
 * through UpdateInstallCalls, and terminate follows a started program in both ways.
 */
#include "services/autoupdate/KavixNewVersionAutoUpdateInstall.h"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "ApplicationSupport/files/FileContents.h"
#include "ApplicationSupport/files/ZipArchive.h"
#include "services/autoupdate/KavixNewVersionAutoUpdateLog.h"

extern char** environ;

namespace mirun {
namespace fs = std::filesystem;

namespace {

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

fs::path WithSuffix(const fs::path& file, const char* suffix) {
    fs::path result = file;
    result += suffix;
    return result;
}

// The executable stays where it is; ".old" becomes a second name of it (or a copy where the
// file system has no hard links). An earlier ".old" goes first.
void KeepAsOld(const fs::path& executable, const fs::path& old) {
    std::error_code error;
    // symlink_status also sees a dangling link named ".old", which a check through the link would
    // miss. A removal that fails throws with its reason.
    if (fs::exists(fs::symlink_status(old, error)) && !fs::remove(old, error)) {
        throw std::system_error(error, "cannot delete " + old.string());
    }
    // A hard link costs no copy. When linking fails, the executable is copied to ".old" with its
    // own permissions instead.
    if (::link(executable.c_str(), old.c_str()) == 0) {
        return;
    }
    StagedFile copy(old);
    copy.CopyFrom(executable);
    copy.Flush(fs::status(executable).permissions());
    copy.Commit();
}

ExecutableReplacement Failed(std::string error) {
    ExecutableReplacement result;
    result.error = std::move(error);
    return result;
}

// The extracted entry named like the executable. One left by an earlier archive goes first:
// an archive without it installs nothing.
fs::path ExtractExecutable(const UpdateInstall& update) {
    // The entry is looked for at the top of the download folder, under the executable's file name.
    const fs::path file = update.downloadFolder / update.executable.filename();
    std::error_code error;
    // Removing it first means a file left by an earlier archive cannot pass the check below.
    // remove_all on a missing path is not an error.
    fs::remove_all(file, error);
    if (error) {
        throw std::runtime_error("Update archive " + update.downloadFile.string() +
                                 " : cannot delete the earlier " + file.string() + " : " +
                                 error.message());
    }
    const ZipExtraction extraction = ExtractZipFile(update.downloadFile, update.downloadFolder);
    if (!extraction.error.empty()) {
        throw std::runtime_error("Update archive " + update.downloadFile.string() + " : " +
                                 extraction.error);
    }
    // Any entry that failed stops the install, even one other than the executable, and only the
    // first failure is reported.
    if (!extraction.failures.empty()) {
        throw std::runtime_error("Update archive " + update.downloadFile.string() +
                                 " : entry not extracted : " + extraction.failures[0].name + " (" +
                                 extraction.failures[0].reason + ")");
    }
    if (!fs::is_regular_file(file, error)) {
        throw std::runtime_error("Update archive " + update.downloadFile.string() + " holds no " +
                                 update.executable.filename().string());
    }
    return file;
}

void RunInstaller(const UpdateInstall& update, const UpdateInstallCalls& calls) {
    std::error_code error;
    // A download that is missing, or is not a regular file, is skipped without a log line, and the
    // station goes on running.
    if (!fs::is_regular_file(update.downloadFile, error)) {
        return;
    }
    AutoUpdateLog("Execute new version upgrade : " + update.downloadFile.string());
    // A download arrives without the right to run.
    fs::permissions(update.downloadFile,
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
    // startProgram returns an error number, which strerror turns into text. terminate is reached
    // only when the installer started.
    const int result = calls.startProgram({update.downloadFile.string()});
    if (result != 0) {
        throw std::runtime_error("Execute new version upgrade failed : " +
                                 update.downloadFile.string() + " : " + std::strerror(result));
    }
    calls.terminate();
}

void ReplaceAndRestart(const UpdateInstall& update, const UpdateInstallCalls& calls) {
    // The extension is compared regardless of case, so "zip" and "Zip" are extracted too.
    const fs::path newFile =
        Upper(update.downloadExt) == "ZIP" ? ExtractExecutable(update) : update.downloadFile;
    const ExecutableReplacement replacement = ReplaceExecutable(update.executable, newFile);
    if (!replacement.installed) {
        throw std::runtime_error(replacement.error);
    }
    // A declined restart keeps the replaced executable in place, so the new version runs at the
    // next start.
    if (calls.confirm && !calls.confirm()) {
        return;
    }
    if (calls.releaseSingleInstance) {
        calls.releaseSingleInstance();
    }
    // The result is only logged: terminate follows even when the start failed.
    const int result = calls.startProgram({update.executable.string()});
    AutoUpdateLog("execResult = " + std::to_string(result));
    calls.terminate();
}

}  // namespace

fs::path OldExecutableFile(const fs::path& executable) {
    return WithSuffix(executable, ".old");
}

fs::path IncomingExecutableFile(const fs::path& executable) {
    return WithSuffix(executable, ".new");
}

ExecutableReplacement ReplaceExecutable(const fs::path& executable, const fs::path& newFile) {
    const fs::path old = OldExecutableFile(executable);
    std::error_code error;

    // The permissions are read first so that the staged copy gets them; a missing executable ends
    // here with nothing changed.
    const fs::perms mode = fs::status(executable, error).permissions();
    if (error) {
        return Failed("Cannot read " + executable.string() + " : " + error.message());
    }
    try {
        // The new file is copied and flushed before ".old" is touched, and the commit comes last.
        // A failing copy therefore leaves the executable and any earlier ".old" as they were. Only
        // system_error becomes a failure result; other exceptions pass through.
        StagedFile incoming(executable, IncomingExecutableFile(executable));
        incoming.CopyFrom(newFile);
        incoming.Flush(mode);
        KeepAsOld(executable, old);
        incoming.Commit();
    } catch (const std::system_error& failure) {
        return Failed(std::string("Cannot install ") + newFile.string() + " : " + failure.what());
    }
    ExecutableReplacement result;
    result.installed = true;
    return result;
}

int StartDetachedProgram(const std::vector<std::string>& commandLine) {
    if (commandLine.empty()) {
        return EINVAL;
    }
    // The pointers point into commandLine's strings and stay valid only during this call.
    // posix_spawn takes argv[0] as the path, with no PATH search.
    std::vector<char*> argv;
    for (const std::string& argument : commandLine) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    // Its own session, so the end of this process's session does not end it; this thread's
    // blocked signals and caught handlers are not handed on.
    sigset_t none;
    // An empty mask unblocks every signal in the child, and SETSIGDEF with the full set resets
    // each signal to its default action.
    sigset_t all;
    ::sigemptyset(&none);
    ::sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setflags(&attributes,
                               POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int result = ::posix_spawn(&pid, argv[0], nullptr, &attributes, argv.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    // posix_spawn returns 0 or an error number; pid is not used.
    return result;
}

bool ExecuteProgram(const std::vector<std::string>& CommandLine) {
    return StartDetachedProgram(CommandLine) == 0;
}

void InstallUpdate(const UpdateInstall& update, const UpdateInstallCalls& calls) {
    // Types other than 0 and 1 do nothing, and the station goes on running.
    switch (update.updateTypeId) {
        case kUpdateRunInstaller:
            RunInstaller(update, calls);
            break;
        case kUpdateReplaceExecutable:
            ReplaceAndRestart(update, calls);
            break;
        default:
            break;
    }
}

}  // namespace mirun

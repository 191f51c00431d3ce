/*
 * Starts the built station executable as a child process for tests and tracks it until it ends.
 * The constructor builds the child's environment from the caller's: it drops the locale variables
 * and every overridden name, then appends the overrides. It spawns the program in its own folder,
 * with standard output and error appended to one file. WaitForExit polls waitpid and caches the
 * exit code in exitCode_, so Running and Kill rely on that cache and a reaped child is never
 * waited on twice. WaitForFileText polls a file at the same interval until the text appears or the
 * deadline passes.
 */
#include "tools/standin/StationProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tools/standin/TempDir.h"

extern char** environ;

namespace mirun::test {
namespace {

// Sleep between non-blocking checks in both WaitForExit and WaitForFileText.
constexpr auto pollInterval = 20ms;

}  // namespace

std::filesystem::path BuiltStationExecutable() {
    // Nothing falls back when the variable is unset: callers get an exception rather than a
    // guessed path.
    const char* binaryDir = std::getenv("MIRUN_TEST_BINARY_DIR");
    if (binaryDir == nullptr) {
        throw std::runtime_error("MIRUN_TEST_BINARY_DIR is not set");
    }
    return std::filesystem::path(binaryDir) / "station" / "Pravelo";
}

std::filesystem::path InstallStationCopy(const std::filesystem::path& folder) {
    const auto copy = folder / "Pravelo";
    // overwrite_existing lets a test install into the same folder twice; any other filesystem
    // error throws from copy_file.
    std::filesystem::copy_file(BuiltStationExecutable(), copy,
                               std::filesystem::copy_options::overwrite_existing);
    return copy;
}

StationProcess::StationProcess(const std::filesystem::path& executable, const std::string& lang,
                               const std::filesystem::path& runtimeFolder)
    : StationProcess(executable, StationProcessOptions{lang, "offscreen", runtimeFolder, {}, {}}) {}

StationProcess::StationProcess(const std::filesystem::path& executable,
                               const StationProcessOptions& options) {
    std::vector<std::pair<std::string, std::string>> overrides = options.environment;
    overrides.emplace_back("LANG", options.lang);
    overrides.emplace_back("XDG_RUNTIME_DIR", options.runtimeFolder.string());
    if (!options.platform.empty()) {
        overrides.emplace_back("QT_QPA_PLATFORM", options.platform);
    }
    // Matches an environment entry by its exact name followed by '=': "LANG" drops "LANG=C" but
    // keeps "LANGUAGE=en". LC_ALL and LC_CTYPE are always dropped because either would take
    // precedence over LANG for the child's character handling.
    auto overridden = [&overrides](const char* entry) {
        if (std::strncmp(entry, "LC_ALL=", 7) == 0 || std::strncmp(entry, "LC_CTYPE=", 9) == 0) {
            return true;
        }
        for (const auto& [name, value] : overrides) {
            if (std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=') {
                return true;
            }
        }
        return false;
    };
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!overridden(*entry)) {
            environment.emplace_back(*entry);
        }
    }
    // Overrides go after the inherited entries; since same-named ones were filtered out, each
    // overridden name appears once.
    for (const auto& [name, value] : overrides) {
        environment.push_back(name + "=" + value);
    }
    // envp points into the strings held by environment, so environment must stay alive until
    // posix_spawn returns.
    std::vector<char*> envp;
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    std::string program = executable.string();
    std::vector<char*> argv{program.data(), nullptr};
    const std::string output = options.output.empty() ? "/dev/null" : options.output.string();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child starts with its working directory set to the executable's folder; addchdir_np is a
    // glibc extension.
    posix_spawn_file_actions_addchdir_np(&actions, executable.parent_path().c_str());
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Standard error shares the open file of standard output, so both land in output in the order
    // they are written.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const int error =
        ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn reports failure through its return value, not errno; since the constructor
    // throws, no destructor runs for this object.
    if (error != 0) {
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
    }
}

StationProcess::~StationProcess() {
    Kill();
}

std::optional<int> StationProcess::WaitForExit(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Once exitCode_ is set, later calls return it at once without calling waitpid again.
    while (!exitCode_) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // A child killed by SIGKILL (9) is reported as 128 + 9 = 137.
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        // A waitpid error, such as no such child, ends the wait with no exit code; with a wait of
        // 0ms exactly one check is made.
        if (done < 0 || std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(pollInterval);
    }
    return exitCode_;
}

bool StationProcess::Running() {
    return !WaitForExit(0ms).has_value();
}

void StationProcess::Kill() {
    // Skips a process that never started or whose exit is already recorded; otherwise blocks until
    // the killed child is reaped.
    if (pid_ > 0 && !exitCode_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        if (::waitpid(pid_, &status, 0) == pid_) {
            exitCode_ = 128 + SIGKILL;
        }
    }
}

bool WaitForFileText(const std::filesystem::path& file, const std::string& text,
                     std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        std::error_code error;
        // exists with an error_code does not throw, so a missing file only means another poll.
        if (std::filesystem::exists(file, error)) {
            try {
                if (ReadFileBytes(file).find(text) != std::string::npos) {
                    return true;
                }
            } catch (const std::exception&) {
                // Deleted between the check and the read: look again.
            }
        }
        // The deadline is checked after the read, so even a zero wait reads the file once.
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(pollInterval);
    }
}

}  // namespace mirun::test

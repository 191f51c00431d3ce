#include "ApplicationSupport/system/ProcessControl.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "ApplicationSupport/log/LogSession.h"

extern char** environ;

namespace mirun {
namespace {

namespace fs = std::filesystem;

// What ExecuteDos returns and logs for a program that could not be started.
constexpr int notStarted = -1;
// The pipe is read in pieces no larger than this.
constexpr std::size_t pieceSize = 255;

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    void Reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_;
};

class SpawnFileActions {
public:
    SpawnFileActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~SpawnFileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
    posix_spawn_file_actions_t* Get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
public:
    SpawnAttributes() { ::posix_spawnattr_init(&attributes_); }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* Get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

std::string JoinedCommandLine(const std::vector<std::string>& commandLine) {
    std::string joined;
    for (const auto& argument : commandLine) {
        if (!joined.empty()) {
            joined += ' ';
        }
        joined += argument;
    }
    return joined;
}

// The child starts with no blocked signals and default actions, whatever the station set for
// itself (an ignored SIGPIPE would otherwise be inherited).
void ResetChildSignals(posix_spawnattr_t* attributes) {
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(attributes, &none);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    ::posix_spawnattr_setsigdefault(attributes, &all);
    ::posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

// Reads until the child and everything it started have closed the pipe, so that a child that
// writes more than the pipe holds never blocks while we wait for it.
void Drain(int fd, std::string* output) {
    char piece[pieceSize];
    for (;;) {
        const ssize_t got = ::read(fd, piece, sizeof piece);
        if (got > 0) {
            if (output != nullptr) {
                output->append(piece, static_cast<std::size_t>(got));
            }
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return;
    }
}

int WaitForExitCode(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return notStarted;
        }
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return notStarted;
}

int RunHidden(const std::vector<std::string>& commandLine, const std::string& workDir,
              bool logResult) {
    MainLog().Message("ExecuteDos : " + JoinedCommandLine(commandLine) + " : " + workDir);
    const int exitCode = SpawnAndWait(commandLine, workDir, nullptr);
    if (logResult) {
        MainLog().Message("ExecuteDos Result : " + std::to_string(exitCode));
    }
    return exitCode;
}

std::string WithoutExeSuffix(std::string name) {
    static constexpr std::string_view suffix = ".exe";
    if (name.size() > suffix.size()) {
        const auto tail = std::string_view(name).substr(name.size() - suffix.size());
        bool same = true;
        for (std::size_t i = 0; i < suffix.size(); ++i) {
            same = same && std::tolower(static_cast<unsigned char>(tail[i])) == suffix[i];
        }
        if (same) {
            name.resize(name.size() - suffix.size());
        }
    }
    return name;
}

// The base name of the process's executable as the kernel links it. Empty when the link cannot
// be read (kernel threads, processes that have gone): argv[0] is never asked, as a process
// writes that itself.
std::string ExecutableBaseName(const fs::path& processFolder) {
    static constexpr std::string_view deleted = " (deleted)";
    std::error_code error;
    std::string path = fs::read_symlink(processFolder / "exe", error).string();
    if (error) {
        return {};
    }
    // A program replaced on disk while it runs still counts under its name.
    if (path.size() > deleted.size() && path.ends_with(deleted)) {
        path.resize(path.size() - deleted.size());
    }
    return fs::path(path).filename().string();
}

bool IsExecutableNamed(pid_t pid, const std::string& wanted) {
    const std::string name = ExecutableBaseName(fs::path("/proc") / std::to_string(pid));
    return !name.empty() && WithoutExeSuffix(name) == wanted;
}

// Kills the process through a pidfd opened before its executable is checked again: should
// the id have been handed to another process since the scan, the check sees that one and
// nothing is sent, and once the pidfd is open a later reuse of the id cannot be hit. 0 when
// killed, else the errno (ESRCH: gone, or no longer that program).
int KillIfStillNamed(pid_t pid, const std::string& wanted) {
    // Raw calls: the glibc 2.36 header declares the wrappers without C linkage.
    const UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (process.Get() < 0) {
        return errno;
    }
    if (!IsExecutableNamed(pid, wanted)) {
        return ESRCH;
    }
    if (::syscall(SYS_pidfd_send_signal, process.Get(), SIGKILL, nullptr, 0) != 0) {
        return errno;
    }
    return 0;
}

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return home;
    }
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return {};
}

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

}  // namespace

// A native Linux program never runs under Wine.
bool DetectWine() {
    return false;
}

bool IsRunningUnderWine() {
    static const bool underWine = DetectWine();
    return underWine;
}

bool HasConsoleOutput() {
    struct stat info {};
    if (::fstat(STDOUT_FILENO, &info) == 0) {
        return true;
    }
    if (errno == EBADF) {
        return false;
    }
    throw std::system_error(errno, std::system_category(), "standard output");
}

// Linux has no token privileges to adjust.
bool SetTokenPrivilege(const std::string& /*privilege*/, bool /*enable*/) {
    return true;
}

int SpawnAndWait(const std::vector<std::string>& commandLine, const std::string& workDir,
                 std::string* output) {
    if (commandLine.empty() || commandLine.front().empty()) {
        return notStarted;
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return notStarted;
    }
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);

    SpawnFileActions actions;
    // dup2 clears close-on-exec on the copies only; every other descriptor of ours stays shut.
    ::posix_spawn_file_actions_adddup2(actions.Get(), writeEnd.Get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(actions.Get(), writeEnd.Get(), STDERR_FILENO);
    if (!workDir.empty()) {
        ::posix_spawn_file_actions_addchdir_np(actions.Get(), workDir.c_str());
    }
    SpawnAttributes attributes;
    ResetChildSignals(attributes.Get());

    std::vector<char*> argv;
    argv.reserve(commandLine.size() + 1);
    for (const auto& argument : commandLine) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int started =
        ::posix_spawnp(&pid, argv[0], actions.Get(), attributes.Get(), argv.data(), environ);
    // Our copy of the write end must go at once, or the drain below never sees the end.
    writeEnd.Reset();
    if (started != 0) {
        return notStarted;
    }
    Drain(readEnd.Get(), output);
    const int exitCode = WaitForExitCode(pid);
    readEnd.Reset();
    return exitCode;
}

int ExecuteDos(const std::vector<std::string>& commandLine, const std::string& workDir) {
    return RunHidden(commandLine, workDir, true);
}

int ExecuteDosNoResultLog(const std::vector<std::string>& commandLine, const std::string& workDir) {
    return RunHidden(commandLine, workDir, false);
}

std::vector<pid_t> ProcessIdsByExecutableName(const std::string& exeName) {
    std::vector<pid_t> found;
    const std::string wanted = WithoutExeSuffix(exeName);
    if (wanted.empty()) {
        return found;
    }
    const pid_t self = ::getpid();
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string entry = it->path().filename().string();
        pid_t pid = 0;
        const auto [rest, parsed] = std::from_chars(entry.data(), entry.data() + entry.size(), pid);
        if (parsed != std::errc{} || rest != entry.data() + entry.size() || pid == self) {
            continue;
        }
        if (IsExecutableNamed(pid, wanted)) {
            found.push_back(pid);
        }
    }
    return found;
}

void KillProcessByName(const std::string& exeName) {
    const std::string wanted = WithoutExeSuffix(exeName);
    for (const pid_t pid : ProcessIdsByExecutableName(exeName)) {
        const std::string line = "KillProcessByName : " + exeName + " : " + std::to_string(pid);
        const int error = KillIfStillNamed(pid, wanted);
        if (error == 0) {
            MainLog().Message(line);
        } else if (error != ESRCH) {
            MainLog().Error(line + " : " + std::system_category().message(error));
        }
    }
}

void TerminateApplication() {
    MainLog().Flush();
    ::_exit(0);
}

std::string GetSpecialFolder(int csidl) {
    if (csidl != CSIDL_APPDATA) {
        return {};
    }
    // A relative XDG_DATA_HOME is invalid and ignored.
    if (const char* dataHome = std::getenv("XDG_DATA_HOME");
        dataHome != nullptr && dataHome[0] == '/') {
        return WithoutTrailingSlashes(dataHome);
    }
    const std::string home = HomeFolder();
    if (home.empty()) {
        return {};
    }
    std::string base = WithoutTrailingSlashes(home);
    if (base == "/") {
        base.clear();
    }
    return base + "/.local/share";
}

std::string GetTempFolder() {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string folder = (tmpdir != nullptr && *tmpdir != '\0') ? tmpdir : "/tmp";
    if (folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

}  // namespace mirun

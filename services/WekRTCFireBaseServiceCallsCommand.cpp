#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "services/WekRTCFireBaseUnit.h"

extern char** environ;

namespace mirun {
namespace {

// The pipe is read in pieces no larger than this.
constexpr size_t kPieceSize = 255;

class PipeEnd {
public:
    explicit PipeEnd(int fd = -1) : fd_(fd) {}
    ~PipeEnd() { Close(); }
    PipeEnd(const PipeEnd&) = delete;
    PipeEnd& operator=(const PipeEnd&) = delete;
    int Get() const { return fd_; }
    void Close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_;
};

struct SpawnSetup {
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        ::posix_spawnattr_destroy(&attributes);
        ::posix_spawn_file_actions_destroy(&actions);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

// The child starts with no blocked signals and default actions, whatever the station set for
// itself.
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

}  // namespace

std::string RunCommandCaptureOutput(const std::vector<std::string>& commandLine,
                                    const std::string& workDir) {
    if (commandLine.empty() || commandLine.front().empty()) {
        return {};
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return {};
    }
    PipeEnd readEnd(ends[0]);
    PipeEnd writeEnd(ends[1]);

    SpawnSetup setup;
    ::posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.Get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.Get(), STDERR_FILENO);
    if (!workDir.empty()) {
        ::posix_spawn_file_actions_addchdir_np(&setup.actions, workDir.c_str());
    }
    ResetChildSignals(&setup.attributes);

    std::vector<char*> argv;
    argv.reserve(commandLine.size() + 1);
    for (const auto& argument : commandLine) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int started =
        ::posix_spawnp(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), environ);
    // Our copy of the write end must go at once, or the read below never sees the end.
    writeEnd.Close();
    if (started != 0) {
        return {};
    }

    std::string output;
    char piece[kPieceSize];
    for (;;) {
        const ssize_t got = ::read(readEnd.Get(), piece, sizeof piece);
        if (got > 0) {
            output.append(piece, static_cast<size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return output;
}

}  // namespace mirun

/*
 * Spawns helper programs with stdin from /dev/null and output appended to a log, then waits for
 * them with bounded polling; each function reaps through waitpid on one pid.
 */
#include "tools/standin/card/PcscdBenchProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace mirun::test {

pid_t SpawnProcess(const std::vector<std::string>& arguments, const std::filesystem::path& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    // argv[0] is used as the path without a PATH search, so arguments must be non-empty and begin
    // with the program's path.
    const int error = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        throw std::runtime_error("cannot start " + arguments[0] + ": " + std::strerror(error));
    }
    return pid;
}

int WaitProcessExit(pid_t pid, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        // EINTR is retried; any other error, such as a pid already reaped, gives -1.
        if (done < 0 && errno != EINTR) {
            return -1;
        }
        // Past the deadline the process is killed and reaped with a blocking wait; one that ended
        // on SIGTERM in time gives 128 + 15 = 143 instead.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool ProcessExited(pid_t pid) {
    int status = 0;
    // True only on the call that reaps the process; after that, waitpid fails and later calls
    // return false.
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace mirun::test

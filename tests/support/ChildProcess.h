/*
 * Helpers for tests that start programs. ChildProcess spawns an executable with the current
 * environment. When destroyed, it kills and reaps the child unless its status was already
 * collected. WaitBounded polls for a child's wait status within a time limit.
 */
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace mirun::test {

// The child's wait status, or nothing when it is still running after the time allowed.
inline std::optional<int> WaitBounded(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        // With WNOHANG the call returns 0 while the child runs, so the loop sleeps 10 ms between
        // tries.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return status;
        }
        // An error, such as a pid that is not a waitable child, ends the wait with nothing, like a
        // timeout.
        if (done < 0 || std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A started program that is killed and reaped when the test ends, whatever happened.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv) {
        std::vector<char*> args;
        for (const auto& argument : argv) {
            // posix_spawn takes non-const pointers; the strings stay alive in argv for the whole
            // call.
            args.push_back(const_cast<char*>(argument.c_str()));
        }
        args.push_back(nullptr);
        // args[0] is taken as a path with no PATH search; a failed spawn leaves pid_ at -1.
        if (::posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) {
            pid_ = -1;
        }
    }
    ~ChildProcess() {
        // Only a child whose status is still uncollected is killed, and the wait is bounded so a
        // stuck child cannot hang teardown.
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            WaitBounded(pid_, std::chrono::seconds(5));
        }
    }
    pid_t Pid() const { return pid_; }
    std::optional<int> Wait(std::chrono::milliseconds limit) {
        if (!status_) {
            // The first collected status is kept; later calls return it without waiting.
            status_ = WaitBounded(pid_, limit);
        }
        return status_;
    }
    bool Running() {
        if (status_) {
            return false;
        }
        int status = 0;
        // Records the status when reaping it here, so Wait and the destructor do not wait on the
        // pid again.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
            return false;
        }
        return true;
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

}  // namespace mirun::test

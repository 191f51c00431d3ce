#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace mirun::test {

// Starts arguments[0] (a path) with the rest as its arguments, stdin from /dev/null and
// stdout and stderr appended to `log`. The child starts in the calling thread's namespaces.
// Throws std::runtime_error when it cannot start.
pid_t SpawnProcess(const std::vector<std::string>& arguments, const std::filesystem::path& log);

// Waits (bounded) for the process to end: its exit code, 128 + the signal that ended it, or
// -1 when it had to be killed after `wait`.
int WaitProcessExit(pid_t pid, std::chrono::milliseconds wait);

// The process has ended (and is reaped).
bool ProcessExited(pid_t pid);

}  // namespace mirun::test

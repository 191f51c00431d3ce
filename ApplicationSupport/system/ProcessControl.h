#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace mirun {

// Running commands, ending processes and asking the machine about itself.

bool DetectWine();
bool IsRunningUnderWine();
bool HasConsoleOutput();
bool SetTokenPrivilege(const std::string& privilege, bool enable);

// Runs a program (argv[0] is its path; no shell) in workDir with standard output and standard
// error in one pipe, read to its end into output (thrown away when null), waits for it and
// returns its exit code, 128 + the signal that ended it, or -1 when it cannot be started.
// Logs nothing.
int SpawnAndWait(const std::vector<std::string>& commandLine, const std::string& workDir,
                 std::string* output);

// Runs a program (argv[0] is its path) hidden in workDir with its output drained and thrown
// away, waits for it and returns its exit code; logs before and after.
int ExecuteDos(const std::vector<std::string>& commandLine, const std::string& workDir);
int ExecuteDosNoResultLog(const std::vector<std::string>& commandLine, const std::string& workDir);

// Ends every other process whose executable is named exeName (with or without ".exe").
void KillProcessByName(const std::string& exeName);

// The processes KillProcessByName would end: every process but this one whose executable's
// base name, with or without ".exe", equals exeName with or without ".exe".
std::vector<pid_t> ProcessIdsByExecutableName(const std::string& exeName);

// Ends this process at once with exit code 0: the log is flushed, nothing else runs.
[[noreturn]] void TerminateApplication();

constexpr int CSIDL_APPDATA = 26;
std::string GetSpecialFolder(int csidl);
// The temporary folder with a trailing delimiter.
std::string GetTempFolder();

}  // namespace mirun

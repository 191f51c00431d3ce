#pragma once

#include <cstddef>

namespace mirun {

// The crash report never grows past this many bytes; a full report gets nothing more.
constexpr std::size_t MaxCrashReportSize = 100000;

// From now on a process that dies of SIGSEGV, SIGBUS, SIGFPE, SIGILL or SIGABRT first appends a
// short header and a backtrace to "bugreport.txt" in the program folder, then dies of the same
// signal. The file's path is fixed here, when installing.
void InstallCrashReport();

}  // namespace mirun

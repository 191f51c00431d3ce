/*
 * Keeps the executable's path in one cache guarded by a mutex. It is read from /proc/self/exe on
 * first use unless SetExecutableFile set it first, and the other functions derive their paths from
 * it.
 */
#include "ApplicationSupport/files/ExecutablePath.h"

#include <mutex>
#include <system_error>

namespace mirun {
namespace {

std::mutex pathMutex;
std::filesystem::path executableFile;

std::filesystem::path ReadProcSelfExe() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        throw std::system_error(error, "cannot read the executable's path");
    }
    return path;
}

}  // namespace

std::filesystem::path ExecutableFile() {
    std::lock_guard lock(pathMutex);
    if (executableFile.empty()) {
        executableFile = ReadProcSelfExe();
    }
    return executableFile;
}

std::filesystem::path ProgramFolder() {
    return ExecutableFile().parent_path();
}

std::filesystem::path BesideExecutable(std::string_view suffix) {
    auto path = ExecutableFile();
    // The suffix joins the file name itself: "/opt/app/prog" with ".ini" gives
    // "/opt/app/prog.ini".
    path += std::string(suffix);
    return path;
}

void SetExecutableFile(const std::filesystem::path& file) {
    std::lock_guard lock(pathMutex);
    // Made absolute against the current folder at the time of the call.
    executableFile = std::filesystem::absolute(file);
}

}  // namespace mirun

#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace mirun {

// The running executable's full path, read once from /proc/self/exe. Every file that lives
// "beside the executable" (settings, tokens, log, curl library) is derived from it.
std::filesystem::path ExecutableFile();

// The executable's folder, without a trailing delimiter.
std::filesystem::path ProgramFolder();

// The executable's full path with a suffix appended: ".ini", ".log.txt", ".MOPH-ACC-JWT.token".
std::filesystem::path BesideExecutable(std::string_view suffix);

// Points every derived path at another base. Tests use it to work in a temporary folder.
void SetExecutableFile(const std::filesystem::path& file);

}  // namespace mirun

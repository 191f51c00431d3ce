#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mirun {

// Safe extraction of ZIP archives into a folder. Entries with absolute names or ".." are
// refused, nothing is written outside the folder (not even through a symbolic link in it), and
// every file is written under a temporary name beside its place and then renamed into it, so a
// half-written file never stands under the real name.

struct ZipEntryFailure {
    std::string name;
    std::string reason;
};

struct ZipExtraction {
    // Set when the archive itself could not be read or the folder not made; nothing was written.
    std::string error;
    // The files written, by full path, in archive order.
    std::vector<std::filesystem::path> written;
    // The entries refused or not written; the others were extracted all the same.
    std::vector<ZipEntryFailure> failures;

    bool Complete() const { return error.empty() && failures.empty(); }
};

// The permissions an extracted file gets, chosen by its entry name; 0644 when not given.
using ZipEntryMode = std::function<std::filesystem::perms(const std::string& entryName)>;

ZipExtraction ExtractZipFromMemory(std::string_view archive, const std::filesystem::path& folder,
                                   const ZipEntryMode& mode = {});
ZipExtraction ExtractZipFile(const std::filesystem::path& archive,
                             const std::filesystem::path& folder, const ZipEntryMode& mode = {});

// A name that stays inside the folder: relative (no leading "/" or "\", no drive letter) and
// without a ".." component ("/" and "\" both count as separators).
bool IsSafeZipEntryName(std::string_view name);

}  // namespace mirun

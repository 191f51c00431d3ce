#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mirun {

// Safe extraction of ZIP archives into a folder. Entries with absolute names or ".." are
// refused, and nothing is written or made outside the folder: every component of an entry's
// path is checked before anything is made below it, a symbolic link already in the folder is
// never followed, and a link under a file's name is replaced, not written through. Every file
// is written under a temporary name beside its place and then renamed into it, so a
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

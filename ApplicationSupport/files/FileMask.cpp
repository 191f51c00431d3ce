/*
 * Splits the mask into a folder and a file-name pattern and collects every non-folder entry whose
 * name matches. Only then does it delete them, so removal never runs while the folder is being
 * iterated.
 */
#include "ApplicationSupport/files/FileMask.h"

#include <fnmatch.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace mirun {
namespace fs = std::filesystem;

bool DeleteMatchingFiles(const std::string& Mask) {
    const fs::path mask(Mask);
    // A mask with no folder part, such as "*.tmp", searches the current folder.
    const fs::path folder = mask.has_parent_path() ? mask.parent_path() : fs::path(".");
    const std::string pattern = mask.filename().string();

    std::vector<fs::path> matches;
    std::error_code error;
    // An error opening or advancing the iterator ends the scan quietly, keeping what was already
    // collected.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code statusError;
        if (it->is_directory(statusError)) {
            continue;
        }
        if (::fnmatch(pattern.c_str(), it->path().filename().c_str(), 0) == 0) {
            matches.push_back(it->path());
        }
    }
    if (matches.empty()) {
        return false;
    }
    for (const auto& file : matches) {
        // The counterpart of clearing a read-only attribute; a link's target is left alone.
        if (fs::is_regular_file(fs::symlink_status(file, error))) {
            fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write,
                            fs::perm_options::add, error);
        }
        // A remove that finds nothing to delete also fails; files deleted before it stay deleted.
        if (!fs::remove(file, error) || error) {
            return false;
        }
    }
    return true;
}

bool DeleteFilesByMask(const std::string& Mask) {
    return DeleteMatchingFiles(Mask);
}

}  // namespace mirun

#pragma once

#include <string>

namespace mirun {

// Deletes every file matching Mask, a path whose file-name part may hold wildcards (fnmatch);
// folders are skipped and a read-only file is made writable first. Stops at the first file
// that cannot be deleted. False then, and when nothing matches; true otherwise.
bool DeleteMatchingFiles(const std::string& Mask);

// The application utility unit's name for the same deletion.
bool DeleteFilesByMask(const std::string& Mask);

}  // namespace mirun

#pragma once

#include <string>

namespace mirun {

// Makes sure, once at start-up, that the program folder holds the libcurl the station was built
// with: a copy with the built-in checksum stays, any other copy is moved aside to
// "libcurl_.so.4", and when no good copy remains the built-in archive is unpacked there.
class TKavixCurlResource {
  public:
    TKavixCurlResource() = delete;

    // Never throws; shows "libcurl.dll not found !" when the folder ends without a library.
    static void DoCheckCURLResource();
};

// Deletes every file matching Mask, a path whose file-name part may hold wildcards (fnmatch);
// folders are skipped. False at the first file that cannot be deleted, and when nothing matches.
bool DeleteMatchingFiles(const std::string& Mask);

}  // namespace mirun

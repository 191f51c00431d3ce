#pragma once

#include <string>

// DeleteMatchingFiles, which the provisioning uses, lives with the other file helpers.
#include "ApplicationSupport/files/FileMask.h"

namespace mirun {

// Makes sure, once at start-up, that the program folder holds the libcurl the station was built
// with: a copy with the built-in checksum stays, any other copy is moved aside to
// "libcurl_.so.4", and when no good copy remains the built-in archive is unpacked there. It also
// tells the curl loader the checksum, so a copy that could be neither moved nor replaced is
// never loaded.
class TKavixCurlResource {
public:
    TKavixCurlResource() = delete;

    // Never throws; shows "libcurl.dll not found !" when the folder ends without a library.
    static void DoCheckCURLResource();
};

}  // namespace mirun

#pragma once

#include <string_view>

namespace mirun {

// The built-in curl archive TWEK_KAVIX_CURL_ZIP, embedded in the executable: a ZIP of
// "libcurl.so.4" (the library the station was built against) and the "curl" program.
std::string_view CurlArchiveBytes();

// The lower-case hexadecimal MD5 of the "libcurl.so.4" held in the archive.
std::string_view BuiltInCurlMD5();

}  // namespace mirun

#pragma once

#include <string>

namespace mirun {

// Fetches URL with an HTTP GET straight into FileName, created anew (an existing file is
// emptied first). Only https: any other URL is refused (logged, false, the file untouched), and
// redirects are followed only to https, at most 5. No cached copy is asked for. True only for
// a 200 reply that arrived whole (its headers to their end, its body to its announced length,
// its last chunk, or a clean TLS close); otherwise the failure is logged, no file is left
// behind and the result is false. Throws std::system_error when FileName cannot be created.
bool DownloadFile(const std::string& URL, const std::string& FileName);

// DownloadFile(URL, ZipFileName), then every entry of the archive is extracted into DestFolder.
// False, with nothing extracted, when the download failed. Throws std::runtime_error when the
// archive cannot be read or an entry was not extracted (an absolute name or ".." is refused);
// the entries that could be were extracted all the same.
bool DownloadAndUnzip(const std::string& URL, const std::string& ZipFileName,
                      const std::string& DestFolder);

}  // namespace mirun

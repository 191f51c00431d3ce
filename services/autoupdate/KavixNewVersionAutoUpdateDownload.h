#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "services/gateway/WekCloudGatewayPause.h"

namespace mirun {

// The update's download: one fetch with its progress and status lines, and the fetch until the
// file's MD5 is the catalogue's.

// Lines "Download status : <percent>% <read>/<total>" at most every 15000 ms (the first always),
// and "Download done." when the whole file is in. A total of 0 or less is unknown: the line
// then gives the bytes read alone.
class DownloadProgressHandler {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit DownloadProgressHandler(Clock clock = std::chrono::steady_clock::now);

    // At the start of each download: the next call writes a line.
    void Reset();
    void operator()(std::int64_t read, std::int64_t total);

private:
    Clock clock_;
    std::optional<std::chrono::steady_clock::time_point> lastLine_;
};

// The text of a download status code (the classic Windows internet client's numbering), e.g.
// 21 "Connected"; "Unknown status: <code>" for others.
std::string DownloadStatusText(int code);
// Logs "Download status : " and the code's text.
void DownloadStatusHandler(int code);

// Thousands grouped with ",": 1234567 gives "1,234,567".
std::string GroupThousands(std::int64_t value);

// Where the download of a version goes: folder + "/" + exeName + ".newversion." + version + "."
// + ext. Throws std::invalid_argument when the folder is empty or the version or extension
// could name another place (a path separator, a control character).
std::filesystem::path UpdateDownloadFile(const std::filesystem::path& folder,
                                         const std::string& exeName, const std::string& version,
                                         const std::string& ext);

// One download into FileName (created anew). A URL without "?" gets "?r=" and a random number
// below 1000000, so no cache serves an old file. False when the download failed (the file is
// then gone). Throws std::system_error when the file cannot be created.
bool DownloadUpdateFile(const std::string& URL, const std::string& FileName);

// The MD5 of the catalogue and of a file match: the same hex digits in any letter case. An
// empty digest matches nothing.
bool SameMd5(const std::string& a, const std::string& b);

struct VerifiedDownloadCalls {
    std::function<bool(const std::string& url, const std::string& file)> download =
        DownloadUpdateFile;
    std::function<void(std::chrono::milliseconds)> pause = GatewayWorkerPause;
};

inline constexpr int kUpdateDownloadTries = 11;

// Makes file hold the download whose MD5 is expectedMd5: a file already there with that digest
// is kept, otherwise it is fetched up to kUpdateDownloadTries times, a file with another digest
// being deleted after each try and followed by a 5000 ms pause. True when file holds the
// verified download. Throws std::system_error when the file cannot be created.
bool ObtainVerifiedDownload(const std::string& url, const std::filesystem::path& file,
                            const std::string& expectedMd5, const VerifiedDownloadCalls& calls);

}  // namespace mirun

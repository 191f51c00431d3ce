/*
 * Fetches an update file and makes sure its MD5 matches the catalogue's. DownloadUpdateFile runs
 * one fetch under a process-wide mutex and logs status lines and a progress line through one
 * shared DownloadProgressHandler. ObtainVerifiedDownload keeps a matching file already on disk, or
 * repeats that fetch, deleting each mismatching file and pausing between tries. A digest that
 * cannot be read comes back empty, and an empty digest never matches, so an unreadable file counts
 * as a bad download.
 */
#include "services/autoupdate/KavixNewVersionAutoUpdateDownload.h"

#include <cctype>
#include <cstdio>
#include <exception>
#include <mutex>
#include <random>
#include <stdexcept>
#include <system_error>

#include "ApplicationSupport/crypto/WekEncryptionUtil.h"
#include "ApplicationSupport/http/Download.h"
#include "services/autoupdate/KavixNewVersionAutoUpdateLog.h"

namespace mirun {
namespace {

using namespace std::chrono_literals;

constexpr auto kProgressInterval = 15000ms;
constexpr auto kBadDownloadPause = 5000ms;

// One handler serves every download. Its mutex is held for a whole download, so two threads never
// interleave their lines or share one half-elapsed interval.
struct SharedProgress {
    std::mutex mutex;
    DownloadProgressHandler handler;
};

// Never destroyed: the update thread may still download while the process ends.
SharedProgress& Progress() {
    // Allocated once and never freed, so no static destructor can run while the update thread
    // still holds the mutex.
    static auto* const progress = new SharedProgress;
    return *progress;
}

// A URL that already holds "?" comes back unchanged; otherwise "f.zip" becomes, for example,
// "f.zip?r=48213". Each call seeds from a fresh random device.
std::string WithRandomQuery(const std::string& url) {
    if (url.find('?') != std::string::npos) {
        return url;
    }
    std::random_device seed;
    std::mt19937 random(seed());
    return url + "?r=" + std::to_string(std::uniform_int_distribution<int>(0, 999999)(random));
}

// The file's MD5, or empty (logged) when it cannot be read.
std::string FileDigest(const std::filesystem::path& file) {
    try {
        return FileMD5Hex(file.string());
    } catch (const std::exception& e) {
        AutoUpdateError(e.what());
        return {};
    }
}

// Uses the error_code overloads, so a file that cannot be removed only yields the "Failed to
// delete file" line and nothing throws.
void DeleteBadDownload(const std::filesystem::path& file) {
    std::error_code error;
    std::filesystem::remove(file, error);
    const bool gone = !error && !std::filesystem::exists(file, error);
    AutoUpdateLog(gone ? "Delete file ok" : "Failed to delete file");
}

}  // namespace

DownloadProgressHandler::DownloadProgressHandler(Clock clock) : clock_(std::move(clock)) {}

void DownloadProgressHandler::Reset() {
    lastLine_.reset();
}

void DownloadProgressHandler::operator()(std::int64_t read, std::int64_t total) {
    const auto now = clock_();
    // The first call after Reset always writes a line. Later calls write only when more than 15000
    // ms have passed since the last line.
    if (!lastLine_ || now - *lastLine_ > kProgressInterval) {
        std::string line = "Download status : ";
        // For example, read 512 of a total of 2048 logs "Download status : 25.000% 512/2,048";
        // with a total of 0 the line gives only "512".
        if (total > 0) {
            char percent[32];
            std::snprintf(percent, sizeof percent, "%.3f",
                          100.0 * static_cast<double>(read) / static_cast<double>(total));
            line +=
                std::string(percent) + "% " + GroupThousands(read) + "/" + GroupThousands(total);
        } else {
            line += GroupThousands(read);
        }
        AutoUpdateLog(line);
        lastLine_ = now;
    }
    // This does not depend on the interval: every call that reports the whole known total adds
    // "Download done.".
    if (total > 0 && read == total) {
        AutoUpdateLog("Download done.");
    }
}

std::string GroupThousands(std::int64_t value) {
    const std::string digits = std::to_string(value < 0 ? -value : value);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before each digit that has a multiple of three digits after it. For 1234567
        // (7 digits) the commas fall before i = 1 and i = 4, giving "1,234,567"; a sign is
        // stripped first and put back in front.
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            grouped += ',';
        }
        grouped += digits[i];
    }
    return value < 0 ? "-" + grouped : grouped;
}

std::string DownloadStatusText(int code) {
    switch (code) {
        case 10:
            return "Resolving name";
        case 11:
            return "Name resolved";
        case 20:
            return "Connecting to server";
        case 21:
            return "Connected";
        case 30:
            return "Sending Request";
        case 31:
            return "Request sent";
        case 40:
            return "Receiving response";
        case 41:
            return "Response received";
        case 42:
            return "CTL Response received";
        case 43:
            return "Prefetch";
        case 50:
            return "Closing connection";
        case 51:
            return "Connection closed";
        case 60:
            return "Handle created";
        case 70:
            return "Handle closing";
        case 100:
            return "Request complete";
        case 110:
            return "Redirect";
        case 120:
            return "Intermediate response";
        case 200:
            return "State change";
        case 320:
            return "COOKIE SENT";
        case 321:
            return "COOKIE RECEIVED";
        case 324:
            return "PRIVACY IMPACTED";
        case 325:
            return "P3P HEADER";
        case 326:
            return "P3P POLICYREF";
        case 327:
            return "COOKIE HISTORY";
        default:
            return "Unknown status: " + std::to_string(code);
    }
}

void DownloadStatusHandler(int code) {
    AutoUpdateLog("Download status : " + DownloadStatusText(code));
}

bool DownloadUpdateFile(const std::string& URL, const std::string& FileName) {
    SharedProgress& progress = Progress();
    // The lock is held for the whole fetch, so a second download waits and its Reset cannot cut
    // into another download's lines.
    std::lock_guard lock(progress.mutex);
    progress.handler.Reset();
    DownloadStatusHandler(20);
    // Status 20 is logged before the fetch and status 100 only after a successful one; a failed
    // fetch returns with no closing line.
    if (!DownloadFile(WithRandomQuery(URL), FileName)) {
        return false;
    }
    // The curl core reports no progress while it runs: the finished file is the one line.
    std::error_code error;
    // When the size cannot be read, no progress line is written, yet the download still counts as
    // done. Passing the size as both read and total writes the first line after Reset and, for a
    // non-empty file, "Download done.".
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(FileName, error));
    if (!error) {
        progress.handler(size, size);
    }
    DownloadStatusHandler(100);
    return true;
}

std::filesystem::path UpdateDownloadFile(const std::filesystem::path& folder,
                                         const std::string& exeName, const std::string& version,
                                         const std::string& ext) {
    if (folder.empty()) {
        throw std::invalid_argument("No folder for the update download");
    }
    for (const std::string* part : {&version, &ext}) {
        for (const char c : *part) {
            if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 32 || c == 127) {
                throw std::invalid_argument("Unusable name for the update download : " + *part);
            }
        }
    }
    return folder / (exeName + ".newversion." + version + "." + ext);
}

bool SameMd5(const std::string& a, const std::string& b) {
    // An empty a, or lengths that differ, never match; otherwise letters compare regardless of
    // case, so "AB12" and "ab12" match.
    if (a.empty() || a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

bool ObtainVerifiedDownload(const std::string& url, const std::filesystem::path& file,
                            const std::string& expectedMd5, const VerifiedDownloadCalls& calls) {
    std::error_code error;
    if (std::filesystem::exists(file, error)) {
        const std::string existing = FileDigest(file);
        AutoUpdateLog("Download exists md5 : " + existing);
        if (SameMd5(existing, expectedMd5)) {
            AutoUpdateLog("Exist file checksum match no download");
            return true;
        }
        AutoUpdateLog("Exist file checksum not match redownload");
    }
    // Every mismatch deletes the file and pauses 5000 ms, including a failed fetch, whose digest
    // stays empty. This also happens after the last of the 11 tries, so a pass that never matches
    // spends about 55 s in pauses.
    for (int tries = 0; tries < kUpdateDownloadTries; ++tries) {
        const bool downloaded = calls.download(url, file.string());
        const std::string local = downloaded ? FileDigest(file) : std::string();
        if (SameMd5(local, expectedMd5)) {
            AutoUpdateLog("Download file seem to be ok");
            return true;
        }
        AutoUpdateLog("Download file has bad checksum  local = " + local +
                      " remote = " + expectedMd5 + "  redownload");
        DeleteBadDownload(file);
        calls.pause(kBadDownloadPause);
    }
    return false;
}

}  // namespace mirun

/*
 * Fetches https URLs into files through PerformCurl, and can unpack a downloaded zip. A non-https
 * URL is refused before the file is touched. Otherwise the file is created empty, the request
 * runs, and the file is removed again when the reply is not ok. DownloadAndUnzip extracts only
 * after a successful download, and throws when the archive or any of its entries fails.
 */
#include "ApplicationSupport/http/Download.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "ApplicationSupport/files/ZipArchive.h"
#include "ApplicationSupport/http/CurlCore.h"
#include "ApplicationSupport/log/LogMasking.h"
#include "ApplicationSupport/log/LogSession.h"

namespace mirun {
namespace {

using namespace std::chrono_literals;

// Large files may take long: only a connection that stays silent counts as failed.
constexpr auto kConnectTimeout = 30s;
constexpr auto kIdleTimeout = 60s;

void CreateEmptyFile(const std::string& fileName) {
    // O_TRUNC empties an existing file. O_CLOEXEC keeps the descriptor out of any child process
    // started meanwhile.
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(),
                                "DownloadFile : cannot create " + fileName);
    }
    ::close(fd);
}

// What comes over plain http may have been swapped on the way, and it may be run later.
bool IsHttpsUrl(const std::string& url) {
    constexpr std::string_view scheme = "https://";
    return url.size() > scheme.size() &&
           std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
               return a == std::tolower(static_cast<unsigned char>(b));
           });
}

}  // namespace

bool DownloadFile(const std::string& URL, const std::string& FileName) {
    if (!IsHttpsUrl(URL)) {
        MainLog().Error("DownloadFile : refused, not an https address : " + UrlForLog(URL));
        return false;
    }
    // A file that cannot be created throws std::system_error before any network traffic.
    CreateEmptyFile(FileName);

    CurlRequest request;
    request.routine = "DownloadFile";
    request.url = URL;
    request.headers = {"Cache-Control: no-cache", "Pragma: no-cache"};
    request.connectTimeout = kConnectTimeout;
    request.idleTimeout = kIdleTimeout;
    // This is a GET without body, so RedirectsFor would keep HttpsAnywhere: https redirects to any
    // host, at most kMaxHttpsRedirections.
    request.redirects = CurlRedirects::HttpsAnywhere;
    request.downloadFile = FileName;
    const CurlReply reply = PerformCurl(request);
    if (!reply.ok) {
        // The core removes a file it wrote to; one it never opened is still the empty file.
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing.
        std::filesystem::remove(FileName, ignored);
    }
    return reply.ok;
}

bool DownloadAndUnzip(const std::string& URL, const std::string& ZipFileName,
                      const std::string& DestFolder) {
    if (!DownloadFile(URL, ZipFileName)) {
        return false;
    }
    const ZipExtraction extraction = ExtractZipFile(ZipFileName, DestFolder);
    // error is set when the archive as a whole could not be read; per-entry problems are listed in
    // failures instead.
    if (!extraction.error.empty()) {
        throw std::runtime_error("DownloadAndUnzip : " + ZipFileName + " : " + extraction.error);
    }
    if (!extraction.failures.empty()) {
        std::string names;
        for (const ZipEntryFailure& failure : extraction.failures) {
            // Example: "a.txt (reason), ../b (reason)".
            names += (names.empty() ? "" : ", ") + failure.name + " (" + failure.reason + ")";
        }
        throw std::runtime_error("DownloadAndUnzip : " + ZipFileName +
                                 " : not extracted : " + names);
    }
    return true;
}

}  // namespace mirun

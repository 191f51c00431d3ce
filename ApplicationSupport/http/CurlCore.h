#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ApplicationSupport/text/ByteString.h"

namespace mirun {

// Ends a running exchange from another thread: the transfer stops at once (its socket is shut
// down) and PerformCurl returns a failure that is not logged.
class CurlCancel {
public:
    void Cancel();
    bool Cancelled() const { return cancelled_.load(); }

    // Used by the core while the exchange owns a socket.
    int OpenSocket(int family, int type, int protocol);
    void CloseSocket(int socket);

private:
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::vector<int> sockets_;
};

// The bounds of a request that gives none: connecting, and the whole exchange (a reply held in
// memory; a download to a file, an update archive say, gets an hour).
inline constexpr std::chrono::milliseconds kDefaultConnectTimeout{5000};
inline constexpr std::chrono::milliseconds kDefaultTotalTimeout{600000};
inline constexpr std::chrono::milliseconds kDefaultDownloadTimeout{3600000};

// The default limit of a reply held in memory.
inline constexpr std::size_t kMaxReplyBytes = 64 * 1024 * 1024;

// One HTTP exchange as every HTTP routine of the station makes it. Always HTTP/1.1, no proxy,
// server certificate and host name verified.
struct CurlRequest {
    // Names the calling routine in the error line: "<routine> : libcurl error ...".
    std::string routine;
    // False for callers that report failures through events of their own.
    bool logFailure = true;
    std::string method = "GET";
    std::string url;
    // Sent as the request line's target exactly as given (e.g. a path with backslashes);
    // empty: the URL's path and query.
    std::string requestTarget;
    // "Name: value" lines, sent in this order after the ones curl adds itself (Host, Accept).
    // curl never invents a Content-Type or an Expect header.
    std::vector<std::string> headers;
    // Sent with POST and PUT always, with other methods when not empty.
    ByteString body;
    // 0: the defaults above. Every exchange ends at the latest after totalTimeout, whatever
    // the server does.
    std::chrono::milliseconds connectTimeout{0};
    std::chrono::milliseconds totalTimeout{0};
    // The exchange fails when no byte moves for this long (rounded up to whole seconds).
    std::chrono::milliseconds idleTimeout{0};
    // Only to https: a redirect to plain http would send the request, body and all, in clear.
    bool followRedirects = false;
    // When set, the reply body goes to this file and a status of 400 or more is a failure; the
    // file is removed when the exchange fails.
    std::filesystem::path downloadFile;
    // A reply held in memory (CurlReply::body or the pieces handed to onBodyPiece) that grows
    // beyond this fails the exchange; a download to a file is not limited.
    std::size_t maxReplyBytes = kMaxReplyBytes;

    // Keep the connection open for the next request to the same host, from any thread (one
    // process-wide connection cache). Not with cancel or downloadFile.
    bool shareConnection = false;

    // Hooks for event-driven clients; all run on the calling thread during the exchange.
    std::function<void()> onConnected;
    // Receives the body piece by piece instead of CurlReply::body.
    std::function<void(std::string_view piece)> onBodyPiece;
    CurlCancel* cancel = nullptr;
};

struct CurlReply {
    // The exchange completed, whatever its HTTP status.
    bool ok = false;
    // The connection to the server was made (false: refused, unreachable, timed out connecting).
    bool connected = false;
    bool cancelled = false;
    long status = 0;
    // The reason phrase of the final status line, e.g. "Not Found".
    std::string statusText;
    // As it came; empty when the exchange failed.
    ByteString body;
    // curl's result code and message when the exchange failed.
    int errorCode = 0;
    std::string error;
};

// Runs one exchange on the calling thread. A failure (no libcurl, refused, time-out, TLS, a
// reply too large) gives an empty body and is logged as an error under request.routine, unless
// it was cancelled or request.logFailure is off. The error line names the URL by scheme, host
// and path only: a query or a header may carry credentials.
// Test seams read here: MIRUN_CONNECT_TO (comma-separated curl connect-to entries) and
// MIRUN_CA_FILE (a CA bundle trusted in addition to the system's).
CurlReply PerformCurl(const CurlRequest& request);

// scheme "://" host [":" port] path; ":" only when port is not empty.
std::string JoinUrl(bool useSsl, std::string_view host, std::string_view port,
                    std::string_view path);

}  // namespace mirun

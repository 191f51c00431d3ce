#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ApplicationSupport/http/CurlRedirect.h"
#include "ApplicationSupport/text/ByteString.h"
#include "ApplicationSupport/text/JsonLimits.h"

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
    // Which redirections the request follows (CurlRedirects); unset: its method's default
    // (RedirectsFor decides once, for every method alike).
    std::optional<CurlRedirects> redirects;
    // When set, the reply body goes to this file and any status but 200 is a failure; the file
    // is removed when the exchange fails.
    std::filesystem::path downloadFile;
    // A reply held in memory (CurlReply::body or the pieces handed to onBodyPiece) that grows
    // beyond this fails the exchange as it arrives; a download to a file is not limited. Every
    // reply the station holds in memory is read as JSON or is a short text, so by default the
    // limit is the JSON reader's.
    std::size_t maxReplyBytes = kMaxJsonTextBytes;

    // Hooks for event-driven clients; all run on the calling thread during the exchange.
    // onConnected runs once, when the request as asked for is about to go out.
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

// Runs one exchange on the calling thread, on a connection of its own that is closed when the
// exchange ends: the request reaches the server at most once (a kept connection that the server
// closes unanswered would make libcurl send it again by itself). New connections stay cheap:
// TLS sessions and host names are cached for the whole process, and the trusted authorities
// are read once. Hooks may run further exchanges on the same thread.
// A reply is whole only when it says so: its headers to their end, then its body to its
// announced length or its last chunk; a body that only the connection's end delimits counts
// only when the TLS connection closed cleanly (close_notify), which the core can tell when
// libcurl speaks this process's OpenSSL; otherwise (plain http, another TLS library) such a
// reply is a failure.
// A failure (no libcurl, refused, time-out, TLS, a reply too large, a reply not whole, a
// redirection refused, a download's status other than 200) gives an empty body and is
// logged as an error under request.routine, unless it was cancelled or request.logFailure is
// off. The error line names the URL, and a refused redirection's target, by scheme, host and
// path only: a query or a header may carry credentials.
CurlReply PerformCurl(const CurlRequest& request);

// Where the exchanges go and whom they trust besides the system's authorities: the tests and
// the demo send the real host names to stand-ins on 127.0.0.1 that have a CA of their own.
struct CurlRouting {
    // Comma-separated curl connect-to entries "host:port:address:port".
    std::string connectTo;
    // A PEM bundle of authorities trusted in addition to the system's.
    std::string extraCaFile;
};

// The routing every exchange reads as it starts. At first use it comes from the environment
// (MIRUN_CONNECT_TO, MIRUN_CA_FILE), which is read that once; later it changes only through
// SetCurlRouting, so no thread ever reads an environment that another one is changing.
CurlRouting CurrentCurlRouting();
// Replaces the routing of later exchanges; gives the one before.
CurlRouting SetCurlRouting(CurlRouting routing);

// scheme "://" host [":" port] path; ":" only when port is not empty.
std::string JoinUrl(bool useSsl, std::string_view host, std::string_view port,
                    std::string_view path);

}  // namespace mirun

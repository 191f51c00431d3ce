#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace mirun {

// How a request follows the redirections (301, 302, 303, 307, 308 with a Location) it gets.
enum class CurlRedirects {
    // A redirection is the reply.
    None,
    // Only to the request's own scheme, host and port, at most kMaxSameOriginRedirections in a
    // row; any other redirection fails the request: neither it, its body nor its headers ever
    // reach another server.
    SameOrigin,
    // To https on any host, at most kMaxHttpsRedirections in a row (a redirect to plain http
    // would send the request in clear); the Authorization and Cookie headers go only to the
    // request's own origin. Only for a GET or HEAD without a body.
    HttpsAnywhere,
};

inline constexpr int kMaxSameOriginRedirections = 3;
inline constexpr int kMaxHttpsRedirections = 5;

// The one policy of a request, from what it asked for (unset: the method's default). A request
// that may change something (any method but GET and HEAD, or a body given) never goes to
// another server: unset or HttpsAnywhere, it follows SameOrigin. A GET or HEAD without a body
// follows none unless it asks.
CurlRedirects RedirectsFor(std::optional<CurlRedirects> asked, std::string_view method,
                           bool sendsBody);

// 301, 302, 303, 307 and 308: the statuses whose Location a client follows.
bool IsRedirection(long status);

// Both absolute URLs have the same scheme, host and port (scheme and host without regard to
// case, an absent port as the scheme's default). False when either cannot be read.
bool SameOrigin(std::string_view first, std::string_view second);

struct RedirectedMethod {
    std::string method;
    bool keepsBody;
};

// What a request becomes when it follows a redirection, as libcurl and browsers do it: 303
// turns it into a GET without body (a HEAD stays one), 301 and 302 turn a POST into such a GET;
// otherwise the method and the body stay.
RedirectedMethod MethodAfterRedirection(const std::string& method, long status);

// Why a redirection is not followed: curl's result code and the reason for the error line.
struct RedirectRefusal {
    int code;
    const char* reason;
};

// The redirections of one request as they come, judged by its policy. Everything about
// following them is decided here; the curl core only asks.
class RedirectPolicy {
public:
    RedirectPolicy(CurlRedirects redirects, std::string firstUrl)
        : redirects_(redirects), firstUrl_(std::move(firstUrl)) {}

    // A reply with this status, with or without a Location, is one the request goes on from:
    // its body is not the reply.
    bool Follows(long status, bool hasLocation) const;
    // Counts one more redirection, to target (empty: no address could be made of the
    // Location); nothing when it is followed.
    std::optional<RedirectRefusal> Judge(std::string_view from, std::string_view target);
    // Whether the Authorization and Cookie headers go to url.
    bool SendsCredentialsTo(std::string_view url) const;

private:
    CurlRedirects redirects_;
    std::string firstUrl_;
    int followed_ = 0;
};

}  // namespace mirun

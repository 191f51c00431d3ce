#pragma once

#include <string>
#include <string_view>

namespace mirun {

// A request with a body (a POST or PUT) follows a redirection only to its own scheme, host and
// port, and only this many in a row: the body and its credentials never go to another server,
// and a loop sends it a bounded number of times.
inline constexpr int kMaxConfinedRedirections = 3;
// A request without one (a download) may be sent on to other HTTPS hosts, this many times.
inline constexpr int kMaxOpenRedirections = 5;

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

}  // namespace mirun

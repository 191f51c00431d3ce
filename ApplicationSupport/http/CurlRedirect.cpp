/*
 * Works out where a request may be redirected and what it becomes when it follows. OriginOf
 * reduces an absolute URL to a lowercase scheme, a lowercase host and a numeric port, and
 * SameOrigin and IsHttps compare these. RedirectsFor picks the policy a request is built with. A
 * RedirectPolicy is made per request from that policy and the first URL: Follows decides whether a
 * reply is a redirection to go on from, and Judge is called once per hop and counts it in
 * followed_. SendsCredentialsTo always compares against the first URL.
 */
#include "ApplicationSupport/http/CurlRedirect.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

#include "ApplicationSupport/http/CurlLibrary.h"

namespace mirun {
namespace {

// The defaulted == compares scheme, host and port, so two URLs that differ only in port are
// different origins.
struct Origin {
    std::string scheme;
    std::string host;
    unsigned port = 0;
    bool operator==(const Origin&) const = default;
};

std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

std::optional<Origin> OriginOf(std::string_view url) {
    const size_t schemeEnd = url.find("://");
    // An empty scheme, as in "://host", cannot be read.
    if (schemeEnd == std::string_view::npos || schemeEnd == 0) {
        return std::nullopt;
    }
    Origin origin;
    origin.scheme = Lower(url.substr(0, schemeEnd));
    std::string_view authority = url.substr(schemeEnd + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // Everything up to the last '@' is user information and is dropped.
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    // "[v6 address]:port" or "name:port".
    const bool bracketed = authority.starts_with('[');
    const size_t hostEnd = bracketed ? authority.find(']') : authority.find(':');
    if (bracketed && hostEnd == std::string_view::npos) {
        return std::nullopt;
    }
    // Without brackets and without ':', hostEnd is npos, so the whole authority is the host and
    // the port part is empty.
    const size_t portStart = bracketed ? hostEnd + 1 : std::min(hostEnd, authority.size());
    origin.host = Lower(authority.substr(0, portStart));
    std::string_view port = authority.substr(portStart);
    // Text after ']' that does not start with ':', as in "[::1]x", makes the URL unreadable.
    if (!port.empty() && !port.starts_with(':')) {
        return std::nullopt;
    }
    // A bare ":" is handled like an absent port and gets the scheme's default.
    if (port.size() > 1) {
        const char* end = port.data() + port.size();
        const auto [stop, error] = std::from_chars(port.data() + 1, end, origin.port);
        // All digits must be consumed, so "80a", "0" and "70000" are refused.
        if (error != std::errc() || stop != end || origin.port == 0 || origin.port > 65535) {
            return std::nullopt;
        }
    } else {
        // A scheme other than http or https gets 0 here, so it is readable only with an explicit
        // port.
        origin.port = origin.scheme == "https" ? 443 : origin.scheme == "http" ? 80 : 0;
    }
    if (origin.host.empty() || origin.port == 0) {
        return std::nullopt;
    }
    return origin;
}

bool IsHttps(std::string_view url) {
    const auto origin = OriginOf(url);
    return origin && origin->scheme == "https";
}

}  // namespace

CurlRedirects RedirectsFor(std::optional<CurlRedirects> asked, std::string_view method,
                           bool sendsBody) {
    const bool mayChange = sendsBody || (method != "GET" && method != "HEAD");
    if (!mayChange) {
        // Example: a GET without body and with nothing asked follows no redirection.
        return asked.value_or(CurlRedirects::None);
    }
    // Example: a POST that asks for HttpsAnywhere, or asks for nothing, gets SameOrigin.
    return asked == CurlRedirects::None ? CurlRedirects::None : CurlRedirects::SameOrigin;
}

bool IsRedirection(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool SameOrigin(std::string_view first, std::string_view second) {
    const auto a = OriginOf(first);
    const auto b = OriginOf(second);
    return a && b && *a == *b;
}

// Example: a PUT answered with 301 keeps PUT and its body, and a HEAD answered with 303 stays
// HEAD.
RedirectedMethod MethodAfterRedirection(const std::string& method, long status) {
    if ((status == 303 && method != "HEAD") ||
        ((status == 301 || status == 302) && method == "POST")) {
        return {"GET", false};
    }
    return {method, true};
}

bool RedirectPolicy::Follows(long status, bool hasLocation) const {
    return redirects_ != CurlRedirects::None && hasLocation && IsRedirection(status);
}

std::optional<RedirectRefusal> RedirectPolicy::Judge(std::string_view from,
                                                     std::string_view target) {
    const bool sameOriginOnly = redirects_ == CurlRedirects::SameOrigin;
    const int most = sameOriginOnly ? kMaxSameOriginRedirections : kMaxHttpsRedirections;
    // The checks that refuse a hop come before the count, so a refused hop is not counted.
    if (target.empty()) {
        return RedirectRefusal{CURLE_UNSUPPORTED_PROTOCOL, "no address in its Location"};
    }
    if (sameOriginOnly && !SameOrigin(from, target)) {
        return RedirectRefusal{CURLE_UNSUPPORTED_PROTOCOL, "not the same scheme, host and port"};
    }
    if (!sameOriginOnly && !IsHttps(target)) {
        return RedirectRefusal{CURLE_UNSUPPORTED_PROTOCOL, "not https"};
    }
    // The count is checked before it is raised. Under SameOrigin, three Judge calls pass and the
    // fourth gets CURLE_TOO_MANY_REDIRECTS.
    if (followed_ == most) {
        return RedirectRefusal{CURLE_TOO_MANY_REDIRECTS, "too many redirections"};
    }
    ++followed_;
    return std::nullopt;
}

bool RedirectPolicy::SendsCredentialsTo(std::string_view url) const {
    // The comparison is with the first URL, not with the latest hop.
    return SameOrigin(firstUrl_, url);
}

}  // namespace mirun

/*
 * Builds curl requests for the messaging GET and POST. Each request gets a URL made from host,
 * port and path, plus Authorization and Content-Type headers. It also gets fixed connect and total
 * timeouts, which the caller's bounds may cut. Perform refuses header values that hold line breaks
 * before anything is sent. It turns a reply body into code page 874 only when that body is valid
 * UTF-8.
 */
#include "services/messaging/MophMessagingRequests.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <string_view>

#include "ApplicationSupport/http/CurlCore.h"
#include "ApplicationSupport/log/LogMasking.h"
#include "ApplicationSupport/log/LogSession.h"
#include "ApplicationSupport/text/CodePage874.h"

namespace mirun {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kConnectTimeout{5000};
constexpr milliseconds kGetTimeout{std::max(60000, 600000)};

// "" and "0" leave the port to the scheme.
std::string PortOrDefault(const std::string& port) {
    // The number starts at 1 so that a failed parse, which leaves it unchanged, never looks like
    // zero; "0" and "00" give the default, while "080" or " 0" are kept as given.
    unsigned number = 1;
    const char* end = port.data() + port.size();
    auto [stop, error] = std::from_chars(port.data(), end, number);
    return port.empty() || (error == std::errc() && stop == end && number == 0) ? "" : port;
}

bool HasLineBreak(std::string_view value) {
    // The explicit length 3 keeps the NUL in the set; built from the literal alone, the view would
    // stop at the NUL and check only CR and LF.
    return value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Lead bytes 0x80 to 0xC1 and above 0xF4 are rejected at once, so two-byte overlongs never pass.
// Three- and four-byte overlongs, surrogates and code points past 0x10FFFF are caught after
// decoding. Example: E0 80 80 decodes to 0, which is under 0x800, so the result is false.
bool IsValidUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        unsigned long code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        // The check is written as a difference so the index never runs past the end; a text ending
        // in a lone C3 gives false.
        if (text.size() - i < length) {
            return false;
        }
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (next & 0x3F);
        }
        const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
        if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

ByteString Perform(const char* routine, const std::string& method, const std::string& server,
                   const std::string& port, const std::string& path, const ByteString& body,
                   const std::string& authorization, const ByteString& contentType, bool useSsl,
                   milliseconds totalTimeout, const ExchangeBounds& bounds) {
    CurlRequest request;
    request.routine = routine;
    request.method = method;
    request.url = JoinUrl(useSsl, server, PortOrDefault(port), path);
    request.requestTarget = path;
    // The request is refused before any header is added; the log line shows only the method and
    // the URL passed through UrlForLog.
    if (HasLineBreak(authorization) || HasLineBreak(contentType)) {
        MainLog().Error(std::string(routine) + " : a header value with a line break, not sent : " +
                        method + " " + UrlForLog(request.url));
        return {};
    }
    if (!authorization.empty()) {
        request.headers.push_back("Authorization: " + authorization);
    }
    // A GET with no body carries no Content-Type, while a POST carries the given type even with an
    // empty body.
    if (!contentType.empty() && (method != "GET" || !body.empty())) {
        request.headers.push_back("Content-Type: " + contentType);
    }
    request.body = body;
    request.connectTimeout = kConnectTimeout;
    request.totalTimeout = totalTimeout;
    // When Apply gives false, nothing is sent and the result is empty.
    if (!bounds.Apply(request)) {
        return {};
    }
    const CurlReply reply = PerformCurl(request);
    // The HTTP status is not checked, so any body is returned; a body that is not valid UTF-8
    // gives empty text rather than wrongly converted bytes.
    return IsValidUtf8(reply.body) ? Utf8ToCp874(reply.body) : ByteString();
}

}  // namespace

ByteString PHRCurlGet(const std::string& server, const std::string& port, const std::string& path,
                      const ByteString& token, const ByteString& contentType, bool useSsl,
                      const ExchangeBounds& bounds) {
    // An empty token sends no Authorization header, and a GET always goes with an empty body.
    return Perform("PHRCurlGet", "GET", server, port, path, "",
                   token.empty() ? "" : "Bearer " + token, contentType, useSsl, kGetTimeout,
                   bounds);
}

ByteString PHRCurlPost(const std::string& server, const std::string& port, const std::string& path,
                       const ByteString& body, const ByteString& auth,
                       const ByteString& contentType, bool useSsl, bool basicAuth,
                       const ExchangeBounds& bounds) {
    std::string authorization;
    if (!auth.empty()) {
        authorization = (basicAuth ? "Basic " : "Bearer ") + auth;
    }
    return Perform("PHRCurlPost", "POST", server, port, path, body, authorization, contentType,
                   useSsl, kPHRCurlPostTimeout, bounds);
}

ByteString PHRHttpGet(const std::string& server, const std::string& port, const std::string& path,
                      const ByteString& token, const ByteString& contentType, bool useSsl,
                      const ExchangeBounds& bounds) {
    return PHRCurlGet(server, port, path, token, contentType, useSsl, bounds);
}

}  // namespace mirun

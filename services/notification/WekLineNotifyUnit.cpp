/*
 * Posts push notifications over HTTPS. PushNotify builds the JSON body, and CurlPostWithToken
 * turns it into one libcurl request with a token header, lets ExchangeBounds cut or refuse it, and
 * returns the reply body. SendMessage reduces that reply to whether it was JSON.
 */
#include "services/notification/WekLineNotifyUnit.h"

#include <algorithm>
#include <string_view>

#include "ApplicationSupport/http/CurlCore.h"
#include "ApplicationSupport/log/LogMasking.h"
#include "ApplicationSupport/log/LogSession.h"
#include "ApplicationSupport/text/CodePage874.h"
#include "ApplicationSupport/text/JsonText.h"
#include "ServiceHosts.h"

namespace mirun {
namespace {

constexpr char kPushNotifyPath[] = "/api/v1/push-notify";
constexpr auto kConnectTimeout = std::chrono::milliseconds(5000);
constexpr auto kSendTimeout = std::chrono::milliseconds(60000);
constexpr auto kReceiveTimeout = std::chrono::milliseconds(600000);

// True for CR, LF or NUL anywhere; the explicit length 3 keeps the NUL in the set, where a plain
// C-string literal would end before it.
bool HasLineBreak(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

ByteString MakeTokenHeader(const ByteString& token) {
    return token.empty() ? ByteString() : "Token: " + token;
}

ByteString CurlPostWithToken(const std::string& server, const std::string& port,
                             const std::string& path, const ByteString& data,
                             const ByteString& token, const ByteString& contentType, bool useSsl,
                             bool decodeUtf8, const ExchangeBounds& bounds) {
    CurlRequest request;
    request.routine = "CurlPostWithToken";
    request.method = "POST";
    request.url = JoinUrl(useSsl, server, port, path);
    if (HasLineBreak(token) || HasLineBreak(contentType)) {
        MainLog().Error("CurlPostWithToken : a header value with a line break, not sent : POST " +
                        UrlForLog(request.url));
        return {};
    }
    // An empty token adds no header at all, rather than a bare "Token: " line.
    if (const ByteString header = MakeTokenHeader(token); !header.empty()) {
        request.headers.push_back(header);
    }
    if (!contentType.empty()) {
        request.headers.push_back("Content-Type: " + contentType);
    }
    request.body = data;
    request.connectTimeout = kConnectTimeout;
    // 600000 ms, the longer of the two; bounds can only shorten it, e.g. 20 s left on their
    // deadline makes it 20000 ms.
    request.totalTimeout = std::max(kSendTimeout, kReceiveTimeout);
    // Apply logs its own refusal (cancelled, or under 100 ms left), so nothing more is logged
    // here.
    if (!bounds.Apply(request)) {
        return {};
    }
    CurlReply reply = PerformCurl(request);
    return decodeUtf8 ? Utf8ToCp874(reply.body) : std::move(reply.body);
}

std::string PushNotify(const std::string& token, const std::string& message,
                       const ExchangeBounds& bounds) {
    OrderedJson body = OrderedJson::object();
    body["content"] = message;
    body["receiver"] = nullptr;
    const ByteString reply =
        CurlPostWithToken(service_hosts::kPushNotifyHost, "443", kPushNotifyPath, CompactJson(body),
                          Utf8ToCp874(token), "application/json", true, false, bounds);
    // A JSON reply is parsed and written again as compact JSON; anything else is read as code page
    // 874 and returned as UTF-8.
    if (IsWellFormedJson(reply)) {
        return CompactJson(ParseJsonOrNull(reply));
    }
    return Cp874ToUtf8(reply);
}

bool TWekLineNotify::SendMessage(const std::string& token, const std::string& message,
                                 const ExchangeBounds& bounds) {
    return IsWellFormedJson(PushNotify(token, message, bounds));
}

}  // namespace mirun

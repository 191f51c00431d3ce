/*
 * Holds TWekRTCFireBase's GET helper and its event-driven request path. GetHttpsAPIService wraps
 * GetSimpleHTTPMormotWithContentType, which builds a curl GET with fixed timeouts and lets the
 * caller's ExchangeBounds adjust or refuse it. SendEventRequest posts one request on an
 * RtcHttpClient. The begin-request handler sets headers from the request's values and writes the
 * body. The data handler gathers reply pieces under "result" and tags the connection, and the
 * connect handlers tag it kConnectionFailed.
 */
#include "services/callfamily/WekRTCFireBaseUnit.h"

#include <chrono>
#include <thread>

#include "ApplicationSupport/http/CurlCore.h"
#include "ApplicationSupport/log/LogMasking.h"
#include "ApplicationSupport/log/LogSession.h"
#include "ApplicationSupport/text/CodePage874.h"

namespace mirun {
namespace {

constexpr char kClassName[] = "TWekRTCFireBase";
constexpr char kResult[] = "result";
constexpr auto kSimpleClientTimeout = std::chrono::milliseconds(5000);
// A server trickling a byte now and then must not hold the caller (the login, on the main
// thread) for ever.
constexpr auto kSimpleClientTotalTimeout = std::chrono::milliseconds(60000);

}  // namespace

SharedText MophAPIHost;
SharedText MophAPIPath;

std::string TWekRTCFireBase::GetHttpsAPIService(const std::string& server, const std::string& port,
                                                const std::string& path,
                                                const std::string& jwtToken, int,
                                                const ExchangeBounds& bounds) {
    // The unnamed int is ignored; the call always uses SSL and an empty body, so the
    // application/json type sends no Content-Type header.
    const ByteString reply = GetSimpleHTTPMormotWithContentType(
        server, port, path, "", Utf8ToCp874(jwtToken), "application/json", true, bounds);
    return Cp874ToUtf8(reply);
}

ByteString TWekRTCFireBase::GetSimpleHTTPMormotWithContentType(
    const std::string& server, const std::string& port, const std::string& path,
    const ByteString& json, const ByteString& jwt, const ByteString& contentType, bool useSsl,
    const ExchangeBounds& bounds) {
    CurlRequest request;
    request.routine = "GetSimpleHTTPMormotWithContentType";
    request.method = "GET";
    request.url = JoinUrl(useSsl, server, port, path);
    MainLog().Message("xGetSimpleHTTPMormotWithContentType : " + UrlForLog(request.url));
    // The body is taken as code page 874 and turned to UTF-8 before it is masked for the log.
    MainLog().Message("content : " + MaskSecretsForLog(Cp874ToUtf8(json)));
    if (!jwt.empty()) {
        request.headers.push_back("Authorization: Bearer " + jwt);
    }
    // A content type describes a body; an empty GET has none.
    if (!json.empty() && !contentType.empty()) {
        request.headers.push_back("Content-Type: " + contentType);
    }
    request.body = json;
    request.connectTimeout = kSimpleClientTimeout;
    request.idleTimeout = kSimpleClientTimeout;
    request.totalTimeout = kSimpleClientTotalTimeout;
    // When Apply returns false, nothing is sent and the result is empty.
    if (!bounds.Apply(request)) {
        return {};
    }
    // The body is returned after Utf8ToCp874; the status is dropped.
    return Utf8ToCp874(PerformCurl(request).body);
}

void TWekRTCFireBase::onConnect(RtcConnection&) {
    MainLog().Message(std::string(kClassName) + ".onConnect");
}

void TWekRTCFireBase::onConnectError(RtcConnection& sender, const std::string& message) {
    MainLog().Error(std::string(kClassName) + ".onConnectError " + message);
    // Both error handlers leave the same kConnectionFailed tag on the sender.
    sender.SetTag(kConnectionFailed);
}

void TWekRTCFireBase::onConnectFail(RtcConnection& sender) {
    MainLog().Error(std::string(kClassName) + ".onConnectFail");
    sender.SetTag(kConnectionFailed);
}

void TWekRTCFireBase::RTCDataRequestOnBeginRequest(RtcConnection& sender) {
    const std::string& method = sender.Request().method;
    const std::string data = sender.RequestInfo("data");
    MainLog().Message("RTCDataRequestOnBeginRequest method : " + method +
                      " data : " + MaskSecretsForLog(data));

    const std::string contentType = sender.RequestInfo("content-type");
    // An empty content-type value falls back to application/json.
    sender.SetContentType(contentType.empty() ? "application/json" : contentType);
    if (const std::string token = sender.RequestInfo("jwt-token"); !token.empty()) {
        sender.SetHeader("jwt-token", token);
    }
    if (const std::string token = sender.RequestInfo("jwt-token-authorize"); !token.empty()) {
        sender.SetHeader("Authorization", "Bearer " + token);
    }
    // Texts are UTF-8 in memory, so "data" goes out as it is.
    if (method == "PUT") {
        MainLog().Message("Put Data : " + MaskSecretsForLog(data));
        sender.Write(data);
        return;
    }
    if (const std::string key = sender.RequestInfo("key"); !key.empty()) {
        sender.SetHeader("Authorization", key);
    }
    if (method == "POST") {
        MainLog().Message("Post Data : " + MaskSecretsForLog(data));
        sender.Write(data);
        return;
    }
    MainLog().Message("Request Param : " + MaskSecretsForLog(sender.Request().params));
    // Any other method writes the request's params instead of data.
    sender.Write(sender.Request().params);
}

void TWekRTCFireBase::RtcDataRequestDataReceived(RtcConnection& sender) {
    const std::string piece = sender.Read();
    // Each piece is appended, so the result builds up across several callbacks.
    sender.Info().AppendText(kResult, piece);
    if (sender.ResponseDone()) {
        // The status code is the tag until the log line is written, then kReplyComplete replaces
        // it.
        sender.SetTag(static_cast<int>(sender.StatusCode()));
        MainLog().Message(std::string(kClassName) + ".RtcDataRequestDataReceived>" +
                          std::to_string(sender.StatusCode()) + " " + sender.StatusText() + "\r\n" +
                          (sender.RequestInfo(kSecretReplyValue).empty()
                               ? MaskSecretsForLog(piece)
                               : SecretReplyForLog(piece)));
        sender.SetTag(kReplyComplete);
    }
}

std::string TWekRTCFireBase::SendEventRequest(const EventRequest& request,
                                              std::chrono::milliseconds wait) {
    RtcHttpClient client(request.server, request.port, request.useSsl,
                         {&TWekRTCFireBase::onConnect, &TWekRTCFireBase::onConnectError,
                          &TWekRTCFireBase::onConnectFail});
    RtcDataRequest data;
    data.method = request.method;
    data.fileName = request.fileName;
    data.info = request.values;
    data.onBeginRequest = &TWekRTCFireBase::RTCDataRequestOnBeginRequest;
    data.onDataReceived = &TWekRTCFireBase::RtcDataRequestDataReceived;
    client.Post(std::move(data));
    // A complete reply ends the wait early, and so does one too large to keep, which is a
    // failure; a failed connection still costs the whole wait.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    const RtcOutcome outcome = client.WaitForOutcome(wait);
    if (outcome == RtcOutcome::Failed) {
        std::this_thread::sleep_until(deadline);
    }
    // Cancel runs for every outcome before the result is read.
    client.Cancel();
    // TooLarge gives an empty string; every other outcome, failure included, returns whatever
    // gathered under "result", which may be empty.
    return outcome == RtcOutcome::TooLarge ? std::string() : client.Info().Text(kResult);
}

}  // namespace mirun

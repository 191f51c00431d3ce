/*
 * Sends HTTP requests for TWekRTCFireBase through the curl wrapper and logs them with secrets
 * masked. Most posts build a URL with JoinUrl and log it first. They return an empty result when
 * HoldsLineBreak reports a line break in the path, token or content type. Otherwise they send
 * through SimplePost with a bearer header or with the caller's own header lines.
 * PostCurlWithContentType hands off to CurlPost with clamped timeouts, and GetSimpleCurlRaw builds
 * its own GET with one total timeout and redirects.
 */
#include <algorithm>
#include <cstdint>
#include <vector>

#include "ApplicationSupport/http/CurlCore.h"
#include "ApplicationSupport/http/CurlPost.h"
#include "ApplicationSupport/log/LogMasking.h"
#include "ApplicationSupport/log/LogSession.h"
#include "ApplicationSupport/text/CodePage874.h"
#include "services/callfamily/WekRTCFireBaseUnit.h"

namespace mirun {
namespace {

// Connect and every socket wait of the simple client.
constexpr auto kSimpleClientTimeout = std::chrono::milliseconds(5000);

// One POST over the simple client, headers in the order given, then the content type.
CurlReply SimplePost(const std::string& routine, const std::string& url,
                     std::vector<std::string> headers, const ByteString& json,
                     const ByteString& contentType) {
    CurlRequest request;
    request.routine = routine;
    request.method = "POST";
    request.url = url;
    request.headers = std::move(headers);
    if (!contentType.empty()) {
        // An empty content type sends no Content-Type header at all.
        request.headers.push_back("Content-Type: " + contentType);
    }
    request.body = json;
    request.connectTimeout = kSimpleClientTimeout;
    // No total timeout is set here, so a server that keeps sending within each 5000 ms wait can
    // keep the post open.
    request.idleTimeout = kSimpleClientTimeout;
    return PerformCurl(request);
}

std::vector<std::string> BearerHeader(const ByteString& token) {
    // An empty token gives no header, so an unauthenticated post carries no bare "Bearer" line.
    if (token.empty()) {
        return {};
    }
    return {"Authorization: Bearer " + token};
}

// The custom header's lines, each one header.
std::vector<std::string> HeaderLines(const ByteString& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        // Splits at either CR or LF; the empty span inside a CRLF pair, and any blank line, fails
        // the length check below and is dropped. Example: "A: 1\r\nB: 2" yields "A: 1", then an
        // empty span at the LF, then "B: 2".
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (end > start) {
            lines.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return lines;
}

std::uint32_t Milliseconds(int value) {
    // Negative values are clamped to zero; -1 gives 0 and 3000 gives 3000.
    return static_cast<std::uint32_t>(std::max(value, 0));
}

}  // namespace

ByteString TWekRTCFireBase::xPostSimpleHTTPMormotWithContentType(
    const std::string& server, const std::string& port, const std::string& path,
    const ByteString& json, const ByteString& jwt, const ByteString& contentType, bool useSsl) {
    const std::string url = JoinUrl(useSsl, server, port, path);
    MainLog().Message("xPostSimpleHTTPMormotWithContentType : " + UrlForLog(url));
    MainLog().Message("content : " + MaskSecretsForLog(json));
    // The bearer header is logged through the mask before the line-break check, so a refused call
    // still leaves its URL, content and header in the log.
    const auto headers = BearerHeader(jwt);
    MainLog().Message("set header : " +
                      (headers.empty() ? std::string() : MaskSecretsForLog(headers.front())));
    if (HoldsLineBreak("xPostSimpleHTTPMormotWithContentType", {path, jwt, contentType})) {
        return {};
    }
    // Only the body is returned, after Utf8ToCp874; the HTTP status is dropped.
    return Utf8ToCp874(
        SimplePost("xPostSimpleHTTPMormotWithContentType", url, headers, json, contentType).body);
}

std::string TWekRTCFireBase::PostMOPHImmunizationData(const std::string& server,
                                                      const std::string& port,
                                                      const std::string& path,
                                                      const ByteString& json,
                                                      const std::string& jwtToken) {
    MainLog().Message("TWekRTCFireBase.PostMOPHImmunizationData : " + server + " : " + port +
                      " : " + UrlForLog(path));
    // Always posts over SSL as application/json; the JWT passes through Utf8ToCp874 first, and the
    // code page 874 body returned by xPostSimpleHTTPMormotWithContentType is turned back with
    // Cp874ToUtf8.
    const std::string reply = Cp874ToUtf8(xPostSimpleHTTPMormotWithContentType(
        server, port, path, json, Utf8ToCp874(jwtToken), "application/json", true));
    MainLog().Message("TWekRTCFireBase.PostMOPHImmunizationData>" + MaskSecretsForLog(reply));
    return reply;
}

std::string TWekRTCFireBase::PostSimpleHTTPMormotWithContentType(
    const std::string& server, const std::string& port, const std::string& path,
    const ByteString& json, const ByteString& jwt, const ByteString& contentType, bool useSsl) {
    const std::string url = JoinUrl(useSsl, server, port, path);
    MainLog().Message("PostSimpleHTTPMormotWithContentType : " + UrlForLog(url));
    MainLog().Message("content : " + MaskSecretsForLog(json));
    if (HoldsLineBreak("PostSimpleHTTPMormotWithContentType", {path, jwt, contentType})) {
        return {};
    }
    // Same request as xPostSimpleHTTPMormotWithContentType, but the body comes back unconverted
    // and the status is logged with it.
    const CurlReply reply = SimplePost("PostSimpleHTTPMormotWithContentType", url,
                                       BearerHeader(jwt), json, contentType);
    MainLog().Message("Rcv [" + std::to_string(reply.status) +
                      "] : " + MaskSecretsForLog(reply.body));
    return reply.body;
}

std::string TWekRTCFireBase::PostSimpleHTTPMormotWithContentTypeCustomHeader(
    const std::string& server, const std::string& port, const std::string& path,
    const ByteString& json, const ByteString& customHeader, const ByteString& contentType,
    bool useSsl) {
    const std::string url = JoinUrl(useSsl, server, port, path);
    MainLog().Message("PostSimpleHTTPMormotWithContentTypeCustomHeader : " + UrlForLog(url));
    MainLog().Message("content : " + MaskSecretsForLog(json));
    // The custom header is not checked for line breaks; HeaderLines splits it so each line becomes
    // a header of its own.
    if (HoldsLineBreak("PostSimpleHTTPMormotWithContentTypeCustomHeader", {path, contentType})) {
        return {};
    }
    const CurlReply reply = SimplePost("PostSimpleHTTPMormotWithContentTypeCustomHeader", url,
                                       HeaderLines(customHeader), json, contentType);
    MainLog().Message("Rcv [" + std::to_string(reply.status) +
                      "] : " + MaskSecretsForLog(reply.body));
    return reply.body;
}

std::string TWekRTCFireBase::PostCurlWithContentType(
    const std::string& server, const std::string& port, const std::string& path,
    const ByteString& json, const ByteString& jwt, const ByteString& contentType, bool useSsl,
    int connectionTimeOut, int sendTimeOut, int receiveTimeOut) {
    // The logged URL uses the port CurlPostPort picks for the SSL setting, while CurlPost itself
    // gets the raw port.
    MainLog().Message("TWekRTCFireBase.PostCurlWithContentType : " +
                      UrlForLog(JoinUrl(useSsl, server, CurlPostPort(port, useSsl), path)) + " : " +
                      MaskSecretsForLog(json));
    if (HoldsLineBreak("TWekRTCFireBase.PostCurlWithContentType", {path, jwt, contentType})) {
        return {};
    }
    ByteString reply;
    // Negative timeouts reach CurlPost as zero, and CurlPost fills reply.
    CurlPost(server, port, path, json, jwt, contentType, useSsl, false,
             Milliseconds(connectionTimeOut), Milliseconds(sendTimeOut),
             Milliseconds(receiveTimeOut), reply);
    MainLog().Message("TWekRTCFireBase.PostCurlWithContentType>" + MaskSecretsForLog(reply));
    return reply;
}

ByteString TWekRTCFireBase::GetSimpleCurlRaw(const std::string& server, const std::string& port,
                                             const std::string& path, const std::string& jwtToken,
                                             bool useSsl, int connectionTimeOut, int sendTimeOut,
                                             int receiveTimeOut) {
    CurlRequest request;
    request.routine = "TWekRTCFireBase.GetSimpleCurlRaw";
    request.method = "GET";
    // A path without a leading slash gets one, so "v1/x" becomes "/v1/x".
    request.url = JoinUrl(useSsl, server, CurlPostPort(port, useSsl),
                          path.starts_with('/') ? path : "/" + path);
    MainLog().Message("TWekRTCFireBase.GetSimpleCurlRaw : " + UrlForLog(request.url));
    if (HoldsLineBreak(request.routine, {path, jwtToken})) {
        return {};
    }
    request.headers = BearerHeader(jwtToken);
    request.connectTimeout = std::chrono::milliseconds(Milliseconds(connectionTimeOut));
    // Send and receive timeouts fold into one total timeout, the larger of the two; 3000 and 10000
    // give 10000 ms, and two negatives give 0.
    request.totalTimeout =
        std::chrono::milliseconds(Milliseconds(std::max(sendTimeOut, receiveTimeOut)));
    // Unlike the posts, this GET follows redirects as CurlRedirects::HttpsAnywhere allows.
    request.redirects = CurlRedirects::HttpsAnywhere;
    // Only the body is kept; the status is neither logged nor returned.
    ByteString body = PerformCurl(request).body;
    MainLog().Message("Response>" + MaskSecretsForLog(body));
    return body;
}

}  // namespace mirun

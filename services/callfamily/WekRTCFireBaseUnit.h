#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ApplicationSupport/text/ByteString.h"
#include "ApplicationSupport/text/SharedText.h"
#include "services/callfamily/RtcHttpClient.h"
#include "services/senders/ExchangeBounds.h"

namespace mirun {

// The HTTP call family: class functions, each one call to an outside service, returning the
// reply as text. Never instantiated.
class TWekRTCFireBase {
public:
    TWekRTCFireBase() = delete;

    // Completion markers of an event-driven client's Tag.
    static constexpr int kReplyComplete = 888;
    static constexpr int kConnectionFailed = 999;
    // A named value of the event-driven pattern that sends nothing: set, the reply is a token and
    // its completion log line shows only its length (or its JSON with secrets masked).
    static constexpr char kSecretReplyValue[] = "secret-reply";
    // How long an event-driven call waits for its reply.
    static constexpr std::chrono::milliseconds kEventWait{60000};

    // HTTPS GET of server:port/path with "Authorization: Bearer <token>" when the token is not
    // empty; the reply body (any status), with characters that code page 874 lacks as "?";
    // empty on any failure. timeOutSec is not used: the simple client's limits apply, cut to
    // the bounds when given.
    static std::string GetHttpsAPIService(const std::string& server, const std::string& port,
                                          const std::string& path, const std::string& jwtToken,
                                          int timeOutSec, const ExchangeBounds& bounds = {});

    // One GET over the simple client: connect and every socket wait limited to 5000 ms, the
    // whole exchange to 60000 ms (or what the bounds leave); the reply body decoded from UTF-8
    // into code page 874. json (code page 874) is sent as the body when not empty, with
    // contentType.
    static ByteString GetSimpleHTTPMormotWithContentType(
        const std::string& server, const std::string& port, const std::string& path,
        const ByteString& json, const ByteString& jwt, const ByteString& contentType, bool useSsl,
        const ExchangeBounds& bounds = {});

    // Handlers of the event-driven request pattern.
    static void onConnect(RtcConnection& sender);
    static void onConnectError(RtcConnection& sender, const std::string& message);
    static void onConnectFail(RtcConnection& sender);
    // Turns the request's named values "data", "content-type", "jwt-token",
    // "jwt-token-authorize" and "key" into its headers and body.
    static void RTCDataRequestOnBeginRequest(RtcConnection& sender);
    // Appends each piece to the client's "result"; on completion marks the Tag 888.
    static void RtcDataRequestDataReceived(RtcConnection& sender);

    // One request of the event-driven pattern, described by named values.
    struct EventRequest {
        std::string server;
        std::string port = "443";
        bool useSsl = true;
        std::string method = "GET";
        std::string fileName;
        std::map<std::string, std::string> values;
    };
    // Posts the request with this family's handlers, waits until its reply is complete or the
    // wait is over, and returns what "result" holds by then. A reply growing past the client's
    // limit (the JSON reader's, 1 MiB) ends the wait at once as a failure: an error line and an
    // empty text, never the part that came. What still runs is abandoned, and no handler runs
    // after the return.
    static std::string SendEventRequest(const EventRequest& request,
                                        std::chrono::milliseconds wait = kEventWait);

    // ---- Service calls (WekRTCFireBaseServiceCalls*.cpp) ----
    // Event-driven members wait for their reply as SendEventRequest does; a failure gives the
    // reply as far as it came, usually empty. A path, token or key holding a line break is
    // refused before anything is sent (an error line and an empty reply).

    // GET <path>.json?auth=<token>&random=<0..999999> from <projectName>.<realtime database>;
    // a project name that is no single host-name label is refused.
    static std::string GetData(const std::string& token, const std::string& projectName,
                               const std::string& path);
    // PUT of data to <path>.json?auth=<token>; waits for completion.
    static void PutData(const std::string& token, const std::string& projectName,
                        const std::string& path, const std::string& data);
    // The anonymous sign-up token, from the cache file "fbtoken.txt" in the program folder
    // while it is valid for more than 60 s, else newly requested and cached. Throws
    // std::runtime_error when the reply holds no usable "idToken"; the cache stays as it was.
    static std::string GetTokenID();
    // The same at a given local time (seconds since 1970-01-01, local).
    static std::string GetTokenIDAt(std::int64_t nowLocalSeconds);
    // POST of jsonData to "/fcm/send" with "Authorization: key=<key>"; waits for completion.
    static void SendFCMMessage(const std::string& key, const std::string& jsonData);
    // Thai speech of text as the service's JSON reply; token is not used (the unit's own
    // access token is sent).
    static std::string GetGoogleCloudTTS(const std::string& text, const std::string& token);
    // What the token tool "oauth2l" in the program folder prints for the unit's OAuth client
    // document. The tool is never fetched: when it is missing, an error line and "".
    static std::string GetGoogleCloudToken();
    static std::string GetMophSmartHealthToken(const std::string& user,
                                               const std::string& password);
    static std::string GetMophSmartHealthService(const std::string& server, const std::string& path,
                                                 const std::string& jwtToken);
    static std::string PostMophSmartHealthService(const std::string& server,
                                                  const std::string& path,
                                                  const std::string& jwtToken,
                                                  const std::string& data);
    static std::string GetThaiCloudCareToken(const std::string& user, const std::string& password);
    static std::string GetThaiCloudCareConfig(const std::string& token);
    // POST to serviceUrl with the target "\buffe-transfer\nsync?token=<token>", backslashes
    // and all.
    static std::string PostThaiCloudCareData(const std::string& serviceUrl,
                                             const std::string& token, const std::string& jsonData);
    static std::string PostMantisBugReport(const std::string& server, const std::string& port,
                                           const std::string& path, const std::string& token,
                                           const std::string& data, bool useSsl);
    // Simple-client POST over TLS; the reply with characters code page 874 lacks as "?".
    static std::string PostMOPHImmunizationData(const std::string& server, const std::string& port,
                                                const std::string& path, const ByteString& json,
                                                const std::string& jwtToken);
    static std::string PostMOPHImmunizationDataRTC(const std::string& server,
                                                   const std::string& port, const std::string& path,
                                                   const std::string& json,
                                                   const std::string& jwtToken);
    // Plain-HTTP GET that waits timeOutSec seconds instead of 60 and asks again after a failed
    // connection while that time lasts. A reply too large to keep fails it at once, without
    // asking again.
    static std::string GetHttpsAPIServiceNoSSL(const std::string& server, const std::string& port,
                                               const std::string& path, const std::string& jwtToken,
                                               int timeOutSec);
    // The POST twin of GetSimpleHTTPMormotWithContentType: the reply body decoded from UTF-8
    // into code page 874.
    static ByteString xPostSimpleHTTPMormotWithContentType(
        const std::string& server, const std::string& port, const std::string& path,
        const ByteString& json, const ByteString& jwt, const ByteString& contentType, bool useSsl);
    // Simple-client POSTs; the reply body whatever the status, logged with it.
    static std::string PostSimpleHTTPMormotWithContentType(
        const std::string& server, const std::string& port, const std::string& path,
        const ByteString& json, const ByteString& jwt, const ByteString& contentType, bool useSsl);
    // customHeader is sent as it is; several headers go on separate lines of it.
    static std::string PostSimpleHTTPMormotWithContentTypeCustomHeader(
        const std::string& server, const std::string& port, const std::string& path,
        const ByteString& json, const ByteString& customHeader, const ByteString& contentType,
        bool useSsl);
    // Curl POST with the caller's time-outs (ms): the connection within connectionTimeOut, the
    // whole exchange within the larger of the other two.
    static std::string PostCurlWithContentType(const std::string& server, const std::string& port,
                                               const std::string& path, const ByteString& json,
                                               const ByteString& jwt, const ByteString& contentType,
                                               bool useSsl, int connectionTimeOut, int sendTimeOut,
                                               int receiveTimeOut);
    // Curl GET; the body's bytes as they came.
    static ByteString GetSimpleCurlRaw(const std::string& server, const std::string& port,
                                       const std::string& path, const std::string& jwtToken,
                                       bool useSsl, int connectionTimeOut, int sendTimeOut,
                                       int receiveTimeOut);

private:
    // True, with an error line under routine, when a text bound for the request line or a
    // header holds a line break, which would let it add headers or a second request.
    static bool HoldsLineBreak(const std::string& routine,
                               std::initializer_list<std::string_view> texts);
    // ---- end of the service calls ----
};

// The API host and base path pair that the account-centre login chooses.
extern SharedText MophAPIHost;
extern SharedText MophAPIPath;

// The OAuth client document of the text-to-speech account, one line.
extern const std::vector<std::string> GoogleOAuthClientJSON;

// Runs commandLine (argv[0] is the program; no shell) in workDir with standard output and
// standard error collected, waits for it and returns what it printed, whatever its exit code;
// "" when it cannot be started.
std::string RunCommandCaptureOutput(const std::vector<std::string>& commandLine,
                                    const std::string& workDir);

}  // namespace mirun

#pragma once

#include <chrono>
#include <map>
#include <string>

#include "ApplicationSupport/ByteString.h"
#include "ApplicationSupport/SharedText.h"
#include "services/RtcHttpClient.h"

namespace mirun {

// The HTTP call family: class functions, each one call to an outside service, returning the
// reply as text. Never instantiated.
class TWekRTCFireBase {
  public:
    TWekRTCFireBase() = delete;

    // Completion markers of an event-driven client's Tag.
    static constexpr int kReplyComplete = 888;
    static constexpr int kConnectionFailed = 999;
    // How long an event-driven call waits for its reply.
    static constexpr std::chrono::milliseconds kEventWait{60000};

    // HTTPS GET of server:port/path with "Authorization: Bearer <token>" when the token is not
    // empty; the reply body (any status), with characters that code page 874 lacks as "?";
    // empty on any failure. timeOutSec is not used: the simple client's 5000 ms apply.
    static std::string GetHttpsAPIService(const std::string& server, const std::string& port,
                                          const std::string& path, const std::string& jwtToken,
                                          int timeOutSec);

    // One GET over the simple client: connect and every socket wait limited to 5000 ms; the
    // reply body decoded from UTF-8 into code page 874. json (code page 874) is sent as the body
    // when not empty, with contentType.
    static ByteString GetSimpleHTTPMormotWithContentType(
        const std::string& server, const std::string& port, const std::string& path,
        const ByteString& json, const ByteString& jwt, const ByteString& contentType, bool useSsl);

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
    // wait is over, and returns what "result" holds by then. What still runs is abandoned, and
    // no handler runs after the return.
    static std::string SendEventRequest(const EventRequest& request,
                                        std::chrono::milliseconds wait = kEventWait);
};

// The API host and base path pair that the account-centre login chooses.
extern SharedText MophAPIHost;
extern SharedText MophAPIPath;

}  // namespace mirun

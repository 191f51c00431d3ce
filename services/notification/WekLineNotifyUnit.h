#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "ApplicationSupport/text/ByteString.h"
#include "services/callfamily/RtcHttpClient.h"
#include "services/senders/ExchangeBounds.h"

namespace mirun {

// "Token: " + token, or empty for an empty token.
ByteString MakeTokenHeader(const ByteString& token);

// One POST of data with the "Token: " header, then the content type. 5000 ms to connect and
// 600000 ms for the whole exchange; server certificates verified. The reply body as it came
// (decodeUtf8: turned from UTF-8 into code page 874), empty when the exchange failed, which is
// logged as an error. A token holding a line break is refused (logged, nothing sent). Bounds,
// when given, cut the exchange to what is left of their deadline (none left: nothing sent).
ByteString CurlPostWithToken(const std::string& server, const std::string& port,
                             const std::string& path, const ByteString& data,
                             const ByteString& token, const ByteString& contentType, bool useSsl,
                             bool decodeUtf8, const ExchangeBounds& bounds = {});

// Posts {"content":message,"receiver":null} to the push-notification service with the token in
// the "Token: " header. A JSON reply comes back as compact JSON text, anything else as text.
std::string PushNotify(const std::string& token, const std::string& message,
                       const ExchangeBounds& bounds = {});

// The queue-notification document's fields, each sent as a string.
struct MophConnectQueue {
    std::string userId;
    std::string hospitalName;
    std::string origin;
    std::string queueNumber;
    std::string patientName;
    std::string appointmentDate;
    std::string appointmentTime;
    std::string detailsLink;
    std::string currentQueueLink;
};

// The name of the file that keeps a copy of a user's queue document: the user id without path
// separators, ".." and control characters, then "_json.txt". Nothing when no name is left.
std::optional<std::string> QueueJsonFileName(const std::string& userId);

// Push notifications, through class functions only.
class TWekLineNotify {
public:
    TWekLineNotify() = delete;

    static constexpr std::chrono::milliseconds kQueueWait{60000};

    // Posts one push notification; true when the reply was JSON.
    static bool SendMessage(const std::string& token, const std::string& message,
                            const ExchangeBounds& bounds = {});

    // Posts the queue document to the ministry's queue-notification service and keeps a copy
    // beside the program (QueueJsonFileName). True when the service answered 200 or 202 within
    // the wait; a failed connection ends the wait at once.
    static bool SendMophConnectQueue(const MophConnectQueue& queue,
                                     std::chrono::milliseconds wait = kQueueWait);

    // Handlers of the queue request.
    static void onConnect(RtcConnection& sender);
    static void onConnectError(RtcConnection& sender, const std::string& message);
    static void onConnectFail(RtcConnection& sender);
    static void QueueBeginRequest(RtcConnection& sender);
    static void RtcDataRequestDataReceived(RtcConnection& sender);
};

}  // namespace mirun

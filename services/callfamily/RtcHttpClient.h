#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ApplicationSupport/http/CurlCore.h"
#include "ApplicationSupport/text/JsonLimits.h"

namespace mirun {

// Named text values a client collects its reply in; written by the client's worker thread,
// read by any.
class RtcNamedValues {
public:
    std::string Text(const std::string& name) const;
    void SetText(const std::string& name, std::string value);
    void AppendText(const std::string& name, std::string_view piece);

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> values_;
};

class RtcConnection;
using RtcHandler = std::function<void(RtcConnection&)>;

// One request as a client posts it: the begin-request handler turns its named values into
// headers and a body; the data-received handler takes the reply piece by piece.
struct RtcDataRequest {
    std::string method = "GET";
    // The request line's target (path and query), sent exactly as given.
    std::string fileName;
    std::map<std::string, std::string> info;
    // The request's parameter list as text.
    std::string params;
    RtcHandler onBeginRequest;
    RtcHandler onDataReceived;
};

class RtcHttpClient;

// What a handler is given: the request being served and the client it runs on.
class RtcConnection {
public:
    RtcConnection(RtcHttpClient& client, const RtcDataRequest& request)
        : client_(client), request_(request) {}

    const RtcDataRequest& Request() const { return request_; }
    std::string RequestInfo(const std::string& name) const;

    // Begin-request: shape what is sent.
    void SetContentType(std::string contentType) { contentType_ = std::move(contentType); }
    // Headers are sent in the order set; setting a name again replaces its value.
    void SetHeader(const std::string& name, std::string value);
    void Write(std::string_view bytes) { body_.append(bytes); }

    // Data-received: the piece that has arrived since the last Read.
    std::string Read();
    bool ResponseDone() const { return done_; }
    long StatusCode() const { return status_; }
    const std::string& StatusText() const { return statusText_; }

    // The client's named values and completion marker.
    RtcNamedValues& Info();
    int Tag() const;
    void SetTag(int tag);

private:
    friend class RtcHttpClient;

    RtcHttpClient& client_;
    const RtcDataRequest& request_;
    std::string contentType_;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::string body_;
    std::string piece_;
    bool done_ = false;
    long status_ = 0;
    std::string statusText_;
};

// How the client's last request ended, as the client itself saw it after its handlers ran:
// unlike the Tag, which handlers set (to a reply's status code among others), nothing a server
// sends can make one outcome look like another.
enum class RtcOutcome {
    Pending,
    // The reply came whole, whatever its status.
    Complete,
    // No connection, or the exchange failed on the way.
    Failed,
    // The reply grew past the client's limit: the exchange was ended there.
    TooLarge,
};

// An HTTP client whose requests run on a worker thread of its own and report through handlers:
// onConnect once connected; onConnectFail when no connection could be made (refused,
// unreachable, timed out connecting); onConnectError with the message for any other failure,
// a reply growing past maxReplyBytes among them (ended as it crosses the limit).
// Freeing the client (or Cancel) abandons what still runs and joins the worker, so no handler
// runs after it returns. Handlers must not free their own client.
class RtcHttpClient {
public:
    struct Events {
        RtcHandler onConnect;
        std::function<void(RtcConnection&, const std::string& message)> onConnectError;
        RtcHandler onConnectFail;
    };

    RtcHttpClient(std::string server, std::string port, bool useSsl, Events events,
                  std::size_t maxReplyBytes = kMaxJsonTextBytes);
    ~RtcHttpClient();
    RtcHttpClient(const RtcHttpClient&) = delete;
    RtcHttpClient& operator=(const RtcHttpClient&) = delete;

    // Queues the request; requests run one after another.
    void Post(RtcDataRequest request);
    // Ends the running request at once, drops queued ones and joins the worker.
    void Cancel();

    RtcNamedValues& Info() { return info_; }
    int Tag() const { return tag_.load(); }
    void SetTag(int tag);
    // Waits until done(Tag()) holds or the time is over; true when it holds.
    bool WaitForTag(const std::function<bool(int)>& done, std::chrono::milliseconds limit);

    RtcOutcome Outcome() const { return outcome_.load(); }
    // Back to Pending, before a request is posted again.
    void ResetOutcome();
    // Waits until the last request ended (any outcome but Pending) or the time is over.
    RtcOutcome WaitForOutcome(std::chrono::milliseconds limit);

private:
    void Work();
    void Perform(const RtcDataRequest& request);
    void SetOutcome(RtcOutcome outcome);

    const std::string server_;
    const std::string port_;
    const bool useSsl_;
    const Events events_;
    const std::size_t maxReplyBytes_;
    RtcNamedValues info_;
    std::atomic<int> tag_{0};
    std::atomic<RtcOutcome> outcome_{RtcOutcome::Pending};
    CurlCancel cancel_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<RtcDataRequest> queue_;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace mirun

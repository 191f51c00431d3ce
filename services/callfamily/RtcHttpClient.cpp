/*
 * Runs each client's requests on one worker thread of its own. Post queues a request and starts
 * the worker on the first call. Work takes requests one at a time and hands each to Perform.
 * Perform lets the begin-request handler shape a connection, turns it into a curl exchange,
 * streams the reply to the data-received handler, and ends with one outcome and at most one event.
 * `mutex_` guards the queue, `stopping_` and every change to the tag or the outcome, so threads
 * waiting on `changed_` cannot miss a change. Cancel sets `stopping_` for good, so a client can no
 * longer be used after it.
 */
#include "services/callfamily/RtcHttpClient.h"

#include <curl/curl.h>

#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

#include "ApplicationSupport/log/LogSession.h"

namespace mirun {

// An unknown name gives an empty text, so a missing value and an empty one look the same to
// callers.
std::string RtcNamedValues::Text(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto found = values_.find(name);
    return found != values_.end() ? found->second : std::string();
}

void RtcNamedValues::SetText(const std::string& name, std::string value) {
    std::lock_guard lock(mutex_);
    values_[name] = std::move(value);
}

// `operator[]` creates the entry when the name is new, so the first append starts from an empty
// text.
void RtcNamedValues::AppendText(const std::string& name, std::string_view piece) {
    std::lock_guard lock(mutex_);
    values_[name].append(piece);
}

std::string RtcConnection::RequestInfo(const std::string& name) const {
    auto found = request_.info.find(name);
    return found != request_.info.end() ? found->second : std::string();
}

// A linear scan keeps the order in which headers were set. Only the value of an existing name
// changes, so its place stays the same.
void RtcConnection::SetHeader(const std::string& name, std::string value) {
    for (auto& header : headers_) {
        if (header.first == name) {
            header.second = std::move(value);
            return;
        }
    }
    headers_.emplace_back(name, std::move(value));
}

// Hands over the held piece and leaves it empty, so a second Read before the next piece arrives
// returns an empty text.
std::string RtcConnection::Read() {
    return std::exchange(piece_, std::string());
}

RtcNamedValues& RtcConnection::Info() {
    return client_.Info();
}

int RtcConnection::Tag() const {
    return client_.Tag();
}

void RtcConnection::SetTag(int tag) {
    client_.SetTag(tag);
}

RtcHttpClient::RtcHttpClient(std::string server, std::string port, bool useSsl, Events events,
                             std::size_t maxReplyBytes)
    : server_(std::move(server)),
      port_(std::move(port)),
      useSsl_(useSsl),
      events_(std::move(events)),
      maxReplyBytes_(maxReplyBytes) {}

RtcHttpClient::~RtcHttpClient() {
    Cancel();
}

// Once Cancel has run, `stopping_` stays true, so later posts are dropped without notice.
void RtcHttpClient::Post(RtcDataRequest request) {
    std::lock_guard lock(mutex_);
    if (stopping_) {
        return;
    }
    queue_.push_back(std::move(request));
    if (!worker_.joinable()) {
        worker_ = std::thread([this] { Work(); });
    }
    changed_.notify_all();
}

// The queue is cleared under the lock before the running transfer is cancelled, so the worker
// cannot pick up another request in between. The join then waits for a running Perform and its
// handlers to return.
void RtcHttpClient::Cancel() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    changed_.notify_all();
    cancel_.Cancel();
    if (worker_.joinable()) {
        worker_.join();
    }
}

// The atomic is still stored under the mutex. Otherwise a waiter could check its predicate, miss
// this store and the notify, and sleep until its limit runs out.
void RtcHttpClient::SetTag(int tag) {
    {
        std::lock_guard lock(mutex_);
        tag_.store(tag);
    }
    changed_.notify_all();
}

bool RtcHttpClient::WaitForTag(const std::function<bool(int)>& done,
                               std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(tag_.load()); });
}

void RtcHttpClient::SetOutcome(RtcOutcome outcome) {
    {
        std::lock_guard lock(mutex_);
        outcome_.store(outcome);
    }
    changed_.notify_all();
}

void RtcHttpClient::ResetOutcome() {
    SetOutcome(RtcOutcome::Pending);
}

// When the time runs out first, the result can still be Pending.
RtcOutcome RtcHttpClient::WaitForOutcome(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return outcome_.load() != RtcOutcome::Pending; });
    return outcome_.load();
}

void RtcHttpClient::Work() {
    while (true) {
        std::optional<RtcDataRequest> request;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) {
                return;
            }
            request = std::move(queue_.front());
            queue_.pop_front();
        }
        // An exception from curl or from a handler becomes a logged Failed outcome, so the worker
        // goes on to the next queued request.
        try {
            Perform(*request);
        } catch (const std::exception& e) {
            MainLog().Error(std::string("RtcHttpClient : ") + e.what());
            SetOutcome(RtcOutcome::Failed);
        } catch (...) {
            MainLog().Error("RtcHttpClient : unknown failure");
            SetOutcome(RtcOutcome::Failed);
        }
    }
}

void RtcHttpClient::Perform(const RtcDataRequest& request) {
    RtcConnection connection(*this, request);
    if (request.onBeginRequest) {
        request.onBeginRequest(connection);
    }

    CurlRequest exchange;
    exchange.routine = "RtcHttpClient";
    exchange.logFailure = false;
    exchange.method = request.method;
    // The URL carries only the scheme, host and port; the request target is sent separately,
    // exactly as given.
    exchange.url = JoinUrl(useSsl_, server_, port_, "/");
    exchange.requestTarget = request.fileName.empty() ? "/" : request.fileName;
    if (!connection.contentType_.empty()) {
        exchange.headers.push_back("Content-Type: " + connection.contentType_);
    }
    for (const auto& [name, value] : connection.headers_) {
        exchange.headers.push_back(name + ": " + value);
    }
    // The body is moved out, so the connection holds no body once the request is sent.
    exchange.body = std::move(connection.body_);
    exchange.cancel = &cancel_;
    exchange.onConnected = [&] {
        if (events_.onConnect) {
            events_.onConnect(connection);
        }
    };
    // The client keeps the limit itself, so that it knows a reply ended for its size.
    exchange.maxReplyBytes = std::numeric_limits<std::size_t>::max();
    std::size_t received = 0;
    bool tooLarge = false;
    // One piece is held back, so the last one can be handed over together with completion.
    std::string held;
    bool holding = false;
    exchange.onBodyPiece = [&](std::string_view piece) {
        // Comparing against the space left avoids the overflow that `received + piece.size()`
        // could cause. For example, with a limit of 100, 90 bytes received and a 20-byte piece: 20
        // > 10, so the reply is too large. `received` never passes the limit, so the subtraction
        // cannot wrap.
        if (piece.size() > maxReplyBytes_ - received) {
            tooLarge = true;
            // Fails the transfer here, before the piece is kept.
            throw std::length_error("reply too large");
        }
        received += piece.size();
        // A held piece goes to the handler only once a newer piece arrives.
        if (holding && request.onDataReceived) {
            connection.piece_ = std::move(held);
            request.onDataReceived(connection);
        }
        held.assign(piece);
        holding = true;
    };

    const CurlReply reply = PerformCurl(exchange);
    // A cancelled exchange runs no handler and sets no outcome, so the outcome stays as it was,
    // usually Pending.
    if (reply.cancelled) {
        return;
    }
    // The last held piece, which is empty when the reply had no body, arrives together with
    // `ResponseDone` and the status.
    if (reply.ok) {
        connection.piece_ = std::move(held);
        connection.done_ = true;
        connection.status_ = reply.status;
        connection.statusText_ = reply.statusText;
        if (request.onDataReceived) {
            request.onDataReceived(connection);
        }
        SetOutcome(RtcOutcome::Complete);
        return;
    }
    // This is checked after `reply.ok` because the length error thrown in the piece handler is
    // what failed the transfer.
    if (tooLarge) {
        if (events_.onConnectError) {
            events_.onConnectError(
                connection, "reply larger than " + std::to_string(maxReplyBytes_) + " bytes");
        }
        SetOutcome(RtcOutcome::TooLarge);
        return;
    }
    // An exchange counts as never connected only when curl reports no connection and the error is
    // one of these three codes. Any other failure goes to onConnectError with curl's message.
    const bool noConnection = !reply.connected && (reply.errorCode == CURLE_COULDNT_CONNECT ||
                                                   reply.errorCode == CURLE_COULDNT_RESOLVE_HOST ||
                                                   reply.errorCode == CURLE_OPERATION_TIMEDOUT);
    if (noConnection) {
        if (events_.onConnectFail) {
            events_.onConnectFail(connection);
        }
    } else if (events_.onConnectError) {
        events_.onConnectError(connection, reply.error);
    }
    SetOutcome(RtcOutcome::Failed);
}

}  // namespace mirun

#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "services/senders/ExchangeBounds.h"

namespace mirun {

// Sends one push notification on a sender thread, so the caller never waits for the service.
// A fixed number of senders serve a bounded queue: a message that finds it full is dropped
// with an error line. Each send ends by kSendDeadline, and all end when the station ends. The
// sender owns the instance (and with it copies of the token and the message) and frees it when
// the send ends.
class TWekSimpleLineNotifySendThread {
public:
    // Queues the message for a sender and returns at once; the outcome is not reported. An
    // empty token or message sends nothing.
    static void DoSendMessage(const std::string& lineToken, const std::string& lineMessage);

    // A new instance that runs only once handed to Resume.
    static std::unique_ptr<TWekSimpleLineNotifySendThread> CreateNewThread();
    // Queues the instance for a sender, which frees it when its send ends. Never throws: an
    // instance that does not fit in the queue is logged and freed.
    static void Resume(std::unique_ptr<TWekSimpleLineNotifySendThread> thread);

    // Waits, at most limit, until no message waits or is being sent; true when so. For tests
    // and benches.
    static bool WaitForSenders(std::chrono::milliseconds limit);
    // Sender threads alive now (at most kSenders).
    static std::size_t SenderThreads();

    static constexpr std::size_t kSenders = 4;
    static constexpr std::size_t kQueued = 64;
    static constexpr std::chrono::milliseconds kSendDeadline{30000};

    const std::string& LineToken() const { return FLineToken; }
    void SetLineToken(std::string value) { FLineToken = std::move(value); }
    const std::string& LineMessage() const { return FLineMessage; }
    void SetLineMessage(std::string value) { FLineMessage = std::move(value); }

private:
    TWekSimpleLineNotifySendThread() = default;

    // The sender's work.
    void Execute(const ExchangeBounds& bounds);

    std::string FLineToken;
    std::string FLineMessage;
};

}  // namespace mirun

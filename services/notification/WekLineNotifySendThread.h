#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace mirun {

// Sends one push notification on a thread of its own, so the caller never waits for the
// service. The thread owns its instance (and with it copies of the token and the message) and
// frees it when it ends; it may still run while the process ends.
class TWekSimpleLineNotifySendThread {
public:
    // Starts one sender thread for the message and returns at once; the outcome is not
    // reported. An empty token or message sends nothing.
    static void DoSendMessage(const std::string& lineToken, const std::string& lineMessage);

    // A new instance that runs only once handed to Resume.
    static std::unique_ptr<TWekSimpleLineNotifySendThread> CreateNewThread();
    // Starts the instance's thread, which frees it when it ends. Never throws: a thread that
    // cannot be started is logged and the instance freed.
    static void Resume(std::unique_ptr<TWekSimpleLineNotifySendThread> thread);

    // Waits, at most limit, until no sender thread runs; true when none does. For an orderly
    // shutdown and for tests.
    static bool WaitForSenders(std::chrono::milliseconds limit);

    const std::string& LineToken() const { return FLineToken; }
    void SetLineToken(std::string value) { FLineToken = std::move(value); }
    const std::string& LineMessage() const { return FLineMessage; }
    void SetLineMessage(std::string value) { FLineMessage = std::move(value); }

private:
    TWekSimpleLineNotifySendThread() = default;

    // The thread's work.
    void Execute();

    std::string FLineToken;
    std::string FLineMessage;
};

}  // namespace mirun

/*
 * Runs notify sends as jobs on a sender pool that is never destroyed. DoSendMessage makes an
 * instance, stores the token and message in it, and hands it to Resume. Resume moves the instance
 * into a shared pointer held by a pool job. That job later calls Execute with the pool's bounds,
 * and Execute sends only when both texts are set.
 */
#include "services/notification/WekLineNotifySendThread.h"

#include <exception>

#include "ApplicationSupport/log/LogSession.h"
#include "services/notification/WekLineNotifyUnit.h"
#include "services/senders/SenderPool.h"

namespace mirun {
namespace {

constexpr char kClassName[] = "TWekSimpleLineNotifySendThread";

// Never destroyed: a sender may still run while the process ends.
SenderPool& Senders() {
    static auto* const pool = new SenderPool(
        std::string(kClassName) + ".DoSendMessage",
        {TWekSimpleLineNotifySendThread::kSenders, TWekSimpleLineNotifySendThread::kQueued,
         TWekSimpleLineNotifySendThread::kSendDeadline});
    return *pool;
}

}  // namespace

void TWekSimpleLineNotifySendThread::DoSendMessage(const std::string& lineToken,
                                                   const std::string& lineMessage) {
    try {
        auto thread = CreateNewThread();
        thread->SetLineToken(lineToken);
        thread->SetLineMessage(lineMessage);
        Resume(std::move(thread));
    } catch (const std::exception& e) {
        // Any std::exception from creating, filling or submitting the instance is logged here and
        // not passed to the caller.
        MainLog().Error(std::string(kClassName) + ".DoSendMessage : " + e.what());
    }
}

std::unique_ptr<TWekSimpleLineNotifySendThread> TWekSimpleLineNotifySendThread::CreateNewThread() {
    return std::unique_ptr<TWekSimpleLineNotifySendThread>(new TWekSimpleLineNotifySendThread);
}

void TWekSimpleLineNotifySendThread::Resume(
    std::unique_ptr<TWekSimpleLineNotifySendThread> thread) {
    // A null instance is dropped without submitting a job.
    if (!thread) {
        return;
    }
    // A shared owner: the pool's job is a copyable function.
    Senders().Submit([instance = std::shared_ptr<TWekSimpleLineNotifySendThread>(std::move(
                          thread))](const ExchangeBounds& bounds) { instance->Execute(bounds); });
}

bool TWekSimpleLineNotifySendThread::WaitForSenders(std::chrono::milliseconds limit) {
    return Senders().WaitIdle(limit);
}

std::size_t TWekSimpleLineNotifySendThread::SenderThreads() {
    return Senders().Threads();
}

void TWekSimpleLineNotifySendThread::Execute(const ExchangeBounds& bounds) {
    // An empty token or an empty message skips the send, and nothing is logged.
    if (!FLineToken.empty() && !FLineMessage.empty()) {
        TWekLineNotify::SendMessage(FLineToken, FLineMessage, bounds);
    }
}

}  // namespace mirun

#include "services/notification/WekLineNotifySendThread.h"

#include <exception>

#include "ApplicationSupport/log/LogSession.h"
#include "ApplicationSupport/system/DetachedWorker.h"
#include "services/notification/WekLineNotifyUnit.h"

namespace mirun {
namespace {

constexpr char kClassName[] = "TWekSimpleLineNotifySendThread";

// Never freed: a sender may finish while the process ends and static objects go.
WorkerCount& RunningSenders() {
    static auto* const senders = new WorkerCount;
    return *senders;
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
        MainLog().Error(std::string(kClassName) + ".DoSendMessage : " + e.what());
    }
}

std::unique_ptr<TWekSimpleLineNotifySendThread> TWekSimpleLineNotifySendThread::CreateNewThread() {
    return std::unique_ptr<TWekSimpleLineNotifySendThread>(new TWekSimpleLineNotifySendThread);
}

void TWekSimpleLineNotifySendThread::Resume(
    std::unique_ptr<TWekSimpleLineNotifySendThread> thread) {
    if (!thread) {
        return;
    }
    StartWorker(
        WorkerLog{"TWekSimpleLineNotifySendThread.Execute",
                  "TWekSimpleLineNotifySendThread.Resume"},
        [instance = std::move(thread)] { instance->Execute(); }, &RunningSenders());
}

bool TWekSimpleLineNotifySendThread::WaitForSenders(std::chrono::milliseconds limit) {
    return RunningSenders().WaitForNone(limit);
}

void TWekSimpleLineNotifySendThread::Execute() {
    if (!FLineToken.empty() && !FLineMessage.empty()) {
        TWekLineNotify::SendMessage(FLineToken, FLineMessage);
    }
}

}  // namespace mirun

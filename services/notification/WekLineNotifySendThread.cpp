#include "services/notification/WekLineNotifySendThread.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "ApplicationSupport/log/LogSession.h"
#include "services/notification/WekLineNotifyUnit.h"

namespace mirun {
namespace {

constexpr char kClassName[] = "TWekSimpleLineNotifySendThread";

struct Senders {
    std::mutex mutex;
    std::condition_variable finished;
    int running = 0;
};

// Never freed: a sender may finish while the process ends and static objects go.
Senders& RunningSenders() {
    static Senders* senders = new Senders;
    return *senders;
}

void SenderStarted() {
    std::lock_guard lock(RunningSenders().mutex);
    ++RunningSenders().running;
}

void SenderFinished() {
    Senders& senders = RunningSenders();
    std::lock_guard lock(senders.mutex);
    --senders.running;
    senders.finished.notify_all();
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
    SenderStarted();
    try {
        std::thread([instance = std::move(thread)]() mutable {
            try {
                instance->Execute();
            } catch (const std::exception& e) {
                MainLog().Error(std::string(kClassName) + ".Execute : " + e.what());
            } catch (...) {
                MainLog().Error(std::string(kClassName) + ".Execute : unknown failure");
            }
            instance.reset();
            SenderFinished();
        }).detach();
    } catch (const std::exception& e) {
        SenderFinished();
        MainLog().Error(std::string(kClassName) + ".Resume : " + e.what());
    }
}

bool TWekSimpleLineNotifySendThread::WaitForSenders(std::chrono::milliseconds limit) {
    Senders& senders = RunningSenders();
    std::unique_lock lock(senders.mutex);
    return senders.finished.wait_for(lock, limit, [&] { return senders.running == 0; });
}

void TWekSimpleLineNotifySendThread::Execute() {
    if (!FLineToken.empty() && !FLineMessage.empty()) {
        TWekLineNotify::SendMessage(FLineToken, FLineMessage);
    }
}

}  // namespace mirun

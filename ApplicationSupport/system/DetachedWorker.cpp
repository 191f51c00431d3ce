/*
 * Keeps the count of running workers under one mutex; Finished wakes every waiter, and WaitForNone
 * rechecks for zero after each wake until its limit runs out.
 */
#include "ApplicationSupport/system/DetachedWorker.h"

namespace mirun {

void WorkerCount::Started() {
    std::lock_guard lock(mutex_);
    ++running_;
}

void WorkerCount::Finished() {
    std::lock_guard lock(mutex_);
    --running_;
    finished_.notify_all();
}

bool WorkerCount::WaitForNone(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return finished_.wait_for(lock, limit, [this] { return running_ == 0; });
}

}  // namespace mirun

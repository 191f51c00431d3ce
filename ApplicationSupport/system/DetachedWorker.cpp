#include "ApplicationSupport/system/DetachedWorker.h"

#include <exception>

#include "ApplicationSupport/log/LogSession.h"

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

void LogWorkerFailure(const WorkerLog& log, const char* name) noexcept {
    try {
        std::string text = std::string(name) + " : ";
        try {
            throw;
        } catch (const std::exception& e) {
            text += e.what();
        } catch (...) {
            text += "unknown error";
        }
        if (log.error != nullptr) {
            log.error(text);
        } else {
            MainLog().Error(text);
        }
    } catch (...) {
        // A log that fails cannot report itself; the worker goes on ending.
    }
}

}  // namespace mirun

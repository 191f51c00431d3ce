#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "ApplicationSupport/system/GuardedHandler.h"

namespace mirun {

// Counts the running workers of one kind, so that a shutdown or a test can wait for them.
// A worker may finish while the process ends: keep the count in an object that is never
// destroyed.
class WorkerCount {
public:
    void Started();
    void Finished();
    // Waits, at most limit, until none runs; true when none does.
    bool WaitForNone(std::chrono::milliseconds limit);

private:
    std::mutex mutex_;
    std::condition_variable finished_;
    int running_ = 0;
};

// How a worker's failures are logged: "<name> : <what>", or "<name> : unknown error".
// Plain pointers: copying it into the thread allocates nothing.
struct WorkerLog {
    // Names what the work threw.
    const char* runName;
    // Names a thread that could not be started.
    const char* startName;
    // Where the failures go; the main log's errors when null.
    FailureLog error = nullptr;
};

enum class WorkerEnd { Detached, Joinable };

// Runs work on a thread of its own and returns at once; never throws. Nothing work throws
// leaves the thread: it is logged. The thread owns work, and with it whatever work holds, and
// frees it when the work ends, before count (when given) counts the worker as finished. When no
// thread can be started the failure is logged and work freed here. A detached worker frees
// itself; a joinable one's thread is returned for the caller to join.
template <typename Work>
std::thread StartWorker(const WorkerLog& log, Work work, WorkerCount* count = nullptr,
                        WorkerEnd end = WorkerEnd::Detached) noexcept {
    if (count != nullptr) {
        count->Started();
    }
    try {
        std::thread thread([log, count, held = std::optional<Work>(std::move(work))]() mutable {
            try {
                (*held)();
            } catch (...) {
                LogCurrentFailure(log.runName, log.error);
            }
            held.reset();
            if (count != nullptr) {
                count->Finished();
            }
        });
        if (end == WorkerEnd::Detached) {
            thread.detach();
        }
        return thread;
    } catch (...) {
        LogCurrentFailure(log.startName, log.error);
        if (count != nullptr) {
            count->Finished();
        }
    }
    return {};
}

}  // namespace mirun

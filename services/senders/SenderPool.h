#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "services/senders/ExchangeBounds.h"

namespace mirun {

// A fixed number of sender threads over a bounded queue, for work the caller does not wait for
// (a push notification, a one-time code). A job that does not fit in the queue is dropped with
// an error line. Each job runs with bounds: a deadline counted from its start and a cancel that
// Stop (or the station's end) fires. Threads start as jobs come, up to the limit, and stay.
class SenderPool {
public:
    struct Limits {
        std::size_t senders = 1;
        // Jobs waiting for a sender, besides those running.
        std::size_t queued = 0;
        std::chrono::milliseconds deadline{30000};
    };
    using Job = std::function<void(const ExchangeBounds& bounds)>;

    // name starts each of the pool's log lines.
    SenderPool(std::string name, Limits limits);
    // Stops, waiting at most kStopWait.
    ~SenderPool();
    SenderPool(const SenderPool&) = delete;
    SenderPool& operator=(const SenderPool&) = delete;

    // Queues the job; false (and an error line) when the queue is full or the pool stopped.
    // Never throws.
    bool Submit(Job job) noexcept;
    // Drops what waits, cancels what runs and waits, at most `wait`, for the senders to end;
    // those still running then end by themselves, touching nothing of the caller's. Later jobs
    // are refused.
    void Stop(std::chrono::milliseconds wait);
    // Waits, at most limit, until nothing runs or waits; true when so. For tests and benches.
    bool WaitIdle(std::chrono::milliseconds limit) const;
    // Sender threads alive now.
    std::size_t Threads() const;

    static constexpr std::chrono::milliseconds kStopWait{2000};

    // Shared with the sender threads, which outlive the pool when a stop's wait runs out.
    struct State;

private:
    std::shared_ptr<State> state_;
};

// Stops every pool alive, each waiting at most `wait`: the station's end, for a process that
// ends by returning from main rather than at once (exit handlers would take the TLS library
// from under a running sender).
void StopAllSenderPools(std::chrono::milliseconds wait = SenderPool::kStopWait);

}  // namespace mirun

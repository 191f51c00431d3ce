/*
 * Runs fire-and-forget jobs on detached sender threads that share one State with the pool through
 * shared_ptr, so the threads can outlive a pool whose stop wait ran out. Submit queues a job and
 * starts a thread only when no idle one can take it. RunSender takes jobs one at a time and gives
 * each a fresh cancel and a deadline. BeginStop drops waiting jobs and fires every running cancel.
 * Every pool's State is also listed by weak_ptr, so StopAllSenderPools can stop the pools that are
 * still alive.
 */
#include "services/senders/SenderPool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "ApplicationSupport/log/LogSession.h"
#include "ApplicationSupport/system/GuardedHandler.h"

namespace mirun {

struct SenderPool::State {
    State(std::string poolName, Limits poolLimits)
        : name(std::move(poolName)), limits(poolLimits) {}

    const std::string name;
    const Limits limits;
    mutable std::mutex mutex;
    std::condition_variable work;
    mutable std::condition_variable changed;
    std::deque<Job> queue;
    std::set<std::shared_ptr<CurlCancel>> running;
    std::size_t threads = 0;
    bool stopping = false;
};

namespace {

using Clock = std::chrono::steady_clock;

// Never destroyed: a pool may be stopped while the process ends.
std::mutex& PoolsMutex() {
    static auto* const mutex = new std::mutex;
    return *mutex;
}
std::vector<std::weak_ptr<SenderPool::State>>& Pools() {
    static auto* const pools = new std::vector<std::weak_ptr<SenderPool::State>>;
    return *pools;
}

void RunSender(const std::shared_ptr<SenderPool::State>& state) {
    std::unique_lock lock(state->mutex);
    while (true) {
        // Sleeps until there is work or a stop; the lock is held again when the wait returns.
        state->work.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
        // A stop is checked before the queue, so no queued job starts once stopping is set.
        if (state->stopping) {
            break;
        }
        SenderPool::Job job = std::move(state->queue.front());
        state->queue.pop_front();
        // One cancel per job, listed in running so BeginStop can fire it; the shared_ptr keeps it
        // alive while the job holds the raw pointer.
        const auto cancel = std::make_shared<CurlCancel>();
        state->running.insert(cancel);
        // The job runs unlocked, so Submit, WaitIdle and the other senders are not held up by a
        // slow exchange.
        lock.unlock();
        RunGuardedHandler(state->name, [&] {
            // The deadline counts from when the job leaves the queue: with the default 30000 ms, a
            // job taken at t ends its exchanges by t + 30 s.
            job(ExchangeBounds{Clock::now() + state->limits.deadline, cancel.get()});
        });
        // What the job holds goes before it counts as done.
        job = nullptr;
        lock.lock();
        // Erasing and notifying under the lock lets WaitIdle and Submit's free-sender count see
        // that the job has ended.
        state->running.erase(cancel);
        state->changed.notify_all();
    }
    // Still under the lock from the wait; WaitForSenders wakes on threads reaching zero.
    --state->threads;
    state->changed.notify_all();
}

// Refuses later jobs, drops the waiting ones and cancels the running ones.
void BeginStop(SenderPool::State& state) {
    std::lock_guard lock(state.mutex);
    state.stopping = true;
    // Waiting jobs are destroyed here without running.
    state.queue.clear();
    for (const auto& cancel : state.running) {
        cancel->Cancel();
    }
    state.work.notify_all();
}

void WaitForSenders(SenderPool::State& state, Clock::time_point deadline) {
    std::unique_lock lock(state.mutex);
    // Returns at the deadline even with senders alive; they keep their own State reference and end
    // later.
    state.changed.wait_until(lock, deadline, [&] { return state.threads == 0; });
}

}  // namespace

SenderPool::SenderPool(std::string name, Limits limits)
    : state_(std::make_shared<State>(std::move(name), limits)) {
    std::lock_guard lock(PoolsMutex());
    auto& pools = Pools();
    // Expired entries are pruned on each construction, so the list does not grow with every pool
    // ever made.
    std::erase_if(pools, [](const auto& pool) { return pool.expired(); });
    pools.push_back(state_);
}

SenderPool::~SenderPool() {
    Stop(kStopWait);
}

bool SenderPool::Submit(Job job) noexcept {
    try {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) {
            MainLog().Error(state_->name + " : the station is ending, dropped");
            return false;
        }
        // Besides the queue's room, a job may wait for a sender that is free or yet to start.
        const std::size_t freeSenders =
            state_->limits.senders - std::min(state_->limits.senders, state_->running.size());
        if (state_->queue.size() >= state_->limits.queued + freeSenders) {
            MainLog().Error(state_->name + " : " + std::to_string(state_->running.size()) +
                            " sending and " + std::to_string(state_->queue.size()) +
                            " waiting, dropped");
            return false;
        }
        state_->queue.push_back(std::move(job));
        // Threads not busy with a job. A new thread starts only when the queued jobs outnumber
        // them and the limit allows: 1 thread, 1 running and 1 queued gives idle 0 < 1, so a
        // second thread starts.
        const std::size_t idle =
            state_->threads - std::min(state_->threads, state_->running.size());
        if (idle < state_->queue.size() && state_->threads < state_->limits.senders) {
            // The thread holds its own copy of the shared State, which is what lets it outlive the
            // pool.
            std::thread([state = state_] { RunSender(state); }).detach();
            ++state_->threads;
        }
        state_->work.notify_one();
        return true;
    } catch (...) {
        LogCurrentFailure(state_->name + " : Submit");
    }
    return false;
}

void SenderPool::Stop(std::chrono::milliseconds wait) {
    BeginStop(*state_);
    WaitForSenders(*state_, Clock::now() + wait);
}

bool SenderPool::WaitIdle(std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    // With a predicate, wait_for returns the predicate's value at the end, so a time-out while
    // busy gives false.
    return state_->changed.wait_for(
        lock, limit, [&] { return state_->queue.empty() && state_->running.empty(); });
}

std::size_t SenderPool::Threads() const {
    std::lock_guard lock(state_->mutex);
    return state_->threads;
}

void StopAllSenderPools(std::chrono::milliseconds wait) {
    // Live states are copied under the registry lock, and the stops run outside it.
    std::vector<std::shared_ptr<SenderPool::State>> alive;
    {
        std::lock_guard lock(PoolsMutex());
        for (const auto& pool : Pools()) {
            if (auto state = pool.lock()) {
                alive.push_back(std::move(state));
            }
        }
    }
    // Every pool is told to stop first, so their cancels fire together. The waits then share one
    // deadline, so the whole call takes at most about `wait`, however many pools there are.
    const auto deadline = Clock::now() + wait;
    for (const auto& state : alive) {
        BeginStop(*state);
    }
    for (const auto& state : alive) {
        WaitForSenders(*state, deadline);
    }
}

}  // namespace mirun

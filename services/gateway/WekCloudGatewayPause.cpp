/*
 * Lets worker threads pause in a way that stops them for good once the process has begun to exit.
 * Park() creates a shared record that is never destroyed and, on first use, registers an exit
 * handler. GatewayWorkerScope counts the active workers, and GatewayWorkerPause parks a worker
 * once ending is set. The exit handler waits, for a bounded time, until the parked count reaches
 * the active count.
 */
#include "services/gateway/WekCloudGatewayPause.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace mirun {
namespace {

struct ExitPark {
    std::mutex mutex;
    std::condition_variable changed;
    bool ending = false;
    int active = 0;
    int parked = 0;
};

void WaitForWorkersToPark();

// Never destroyed: parked threads keep waiting on it while the process ends.
ExitPark& Park() {
    static ExitPark* const park = [] {
        auto* created = new ExitPark;
        std::atexit(WaitForWorkersToPark);
        return created;
    }();
    return *park;
}

void WaitForWorkersToPark() {
    ExitPark& park = Park();
    std::unique_lock lock(park.mutex);
    park.ending = true;
    park.changed.notify_all();
    // Example: with active 2, one worker parks and the other's scope ends, so active drops to 1
    // and parked 1 meets it, and the wait returns early.
    park.changed.wait_for(lock, kGatewayExitWait, [&] { return park.parked >= park.active; });
}

}  // namespace

void GatewayWorkerPause(std::chrono::milliseconds duration) {
    ExitPark& park = Park();
    std::unique_lock lock(park.mutex);
    if (!park.ending) {
        park.changed.wait_for(lock, duration, [&] { return park.ending; });
        if (!park.ending) {
            return;
        }
    }
    ++park.parked;
    park.changed.notify_all();
    // The thread never leaves this loop; it absorbs spurious wakeups and every later notify from
    // other threads.
    for (;;) {
        park.changed.wait(lock);
    }
}

void PrepareGatewayWorkerExit() {
    Park();
}

GatewayWorkerScope::GatewayWorkerScope() {
    ExitPark& park = Park();
    std::lock_guard lock(park.mutex);
    ++park.active;
}

GatewayWorkerScope::~GatewayWorkerScope() {
    ExitPark& park = Park();
    std::lock_guard lock(park.mutex);
    --park.active;
    park.changed.notify_all();
}

}  // namespace mirun

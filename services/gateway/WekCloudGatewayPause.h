#pragma once

#include <chrono>

namespace mirun {

// The pauses of the gateway client and of the update thread that calls it. That thread runs
// until the process ends and nothing joins it, so once the process has begun to end (exit), a
// pause never returns: the thread cannot meet the objects exit destroys.
void GatewayWorkerPause(std::chrono::milliseconds duration);

// Marks a thread as doing gateway or update work for its lifetime. Exit waits, at most
// kGatewayExitWait, until every marked thread is parked in a pause or has finished.
class GatewayWorkerScope {
public:
    GatewayWorkerScope();
    ~GatewayWorkerScope();
    GatewayWorkerScope(const GatewayWorkerScope&) = delete;
    GatewayWorkerScope& operator=(const GatewayWorkerScope&) = delete;
};

inline constexpr std::chrono::milliseconds kGatewayExitWait{2000};

// Registers that exit wait (once). Exit destroys the statics made after it before the wait
// runs, so a worker's own statics should exist by then.
void PrepareGatewayWorkerExit();

}  // namespace mirun

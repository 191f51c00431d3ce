#pragma once

#include <chrono>
#include <optional>

#include "ApplicationSupport/http/CurlCore.h"

namespace mirun {

// What a piece of background work puts on each of its exchanges: a deadline for the whole work,
// and a cancel that ends the running exchange at once (the station ending). Empty: the
// exchanges keep their own time-outs.
struct ExchangeBounds {
    std::optional<std::chrono::steady_clock::time_point> deadline;
    CurlCancel* cancel = nullptr;

    // Bounds that end `time` earlier, leaving it for what follows.
    ExchangeBounds Reserving(std::chrono::milliseconds time) const;
    // Cuts the request's connect and total time to what is left and attaches the cancel. False
    // when too little time is left for an exchange (under 100 ms) or the work was cancelled: the
    // request is not to be sent, and an error line "<routine> : no time left, not sent : <method>
    // <URL without query>" says so.
    bool Apply(CurlRequest& request) const;
};

}  // namespace mirun

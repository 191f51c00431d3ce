#pragma once

#include <chrono>
#include <cstdint>

namespace mirun {

// The monotonic time that spacing rules count and the waits that let it pass, behind one small
// interface: the station runs on the steady clock, tests on a clock they advance themselves.
class TClock {
public:
    virtual ~TClock() = default;

    // Milliseconds of a monotonic clock.
    virtual std::int64_t NowMilliseconds() const = 0;
    // Lets span pass while the calling thread's pending events are handled, so the window
    // stays responsive (and clicks and card events may run inside the wait).
    virtual void WaitHandlingEvents(std::chrono::milliseconds span) = 0;
};

// The process's steady clock; its waits run a local event loop.
TClock& SteadyClock();

}  // namespace mirun

#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include <QCoreApplication>

#include "ApplicationSupport/time/Clock.h"

namespace mirun::test {

// A clock that moves only when told: Advance moves it, and each wait handles the pending
// events once and then moves it by the span waited. A wait of three seconds costs a test no
// time. NowMilliseconds may be read from any thread (a stand-in's, say).
class TestClock final : public TClock {
public:
    std::int64_t NowMilliseconds() const override { return now_.load(); }

    void WaitHandlingEvents(std::chrono::milliseconds span) override {
        waits.push_back(span);
        if (onWait) {
            onWait();
        }
        QCoreApplication::processEvents();
        Advance(span);
    }

    void Advance(std::chrono::milliseconds span) { now_ += span.count(); }

    // Called at the start of every wait, before its events are handled: what a person does
    // while the station waits.
    std::function<void()> onWait;
    // Every wait asked for, in order.
    std::vector<std::chrono::milliseconds> waits;

private:
    // Far from 0, as a steady clock is.
    std::atomic<std::int64_t> now_{1'000'000};
};

}  // namespace mirun::test

#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

namespace mirun::bench {

// The longest time a tiny event posted to the UI thread waited to be handled: a probe thread
// posts one, waits until it ran, pauses a millisecond and posts the next. Nested event loops
// (modal boxes) handle probes too, so only time spent outside any event loop counts.
class HoldMeter : public QObject {
public:
    HoldMeter() {
        thread_ = std::thread([this] {
            while (!stop_) {
                pending_ = true;
                const Clock::time_point posted = Clock::now();
                QMetaObject::invokeMethod(
                    this,
                    [this, posted] {
                        const auto waited = (Clock::now() - posted).count();
                        longest_ = std::max<long long>(longest_, waited);
                        pending_ = false;
                    },
                    Qt::QueuedConnection);
                while (pending_ && !stop_) {
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~HoldMeter() override {
        stop_ = true;
        thread_.join();
        QCoreApplication::processEvents();
    }
    HoldMeter(const HoldMeter&) = delete;
    HoldMeter& operator=(const HoldMeter&) = delete;

    void Reset() { longest_ = 0; }
    double LongestMs() const { return static_cast<double>(longest_) / 1e6; }

private:
    using Clock = std::chrono::steady_clock;

    std::atomic<bool> stop_{false};
    std::atomic<bool> pending_{false};
    // Touched on the UI thread only.
    long long longest_ = 0;
    std::thread thread_;
};

}  // namespace mirun::bench

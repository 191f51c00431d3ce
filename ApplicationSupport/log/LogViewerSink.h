#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include <spdlog/sinks/base_sink.h>

namespace mirun {

// Sends log lines to a log viewer over TCP. It never blocks and never fails: with no viewer
// listening, lines are dropped and a new connection is tried at most once every two seconds.
class LogViewerSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    LogViewerSink(std::string host, std::uint16_t port);
    ~LogViewerSink() override;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

private:
    bool EnsureConnected();
    void Disconnect();

    std::string host_;
    std::uint16_t port_;
    int socket_ = -1;
    bool connecting_ = false;
    std::chrono::steady_clock::time_point lastAttempt_{};
};

}  // namespace mirun

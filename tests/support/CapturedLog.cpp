/*
 * Implements CapturedLog with an spdlog sink that is attached to the main log for the object's
 * lifetime. Each message is stored as a LogLine, marked when it is at error level or above. Every
 * query filters a fresh copy of those lines.
 */
#include "tests/support/CapturedLog.h"

#include <spdlog/sinks/base_sink.h>

#include "ApplicationSupport/log/LogSession.h"

namespace mirun::test {

class CapturedLog::Sink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Copies under the sink's mutex, so queries can run while other threads still log.
    std::vector<LogLine> Snapshot() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

protected:
    // base_sink calls this with its mutex held; payload is the bare message without spdlog's
    // formatting.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        lines_.push_back(
            {msg.level >= spdlog::level::err, std::string(msg.payload.data(), msg.payload.size())});
    }
    // Nothing is buffered, so flushing has nothing to do.
    void flush_() override {}

private:
    std::vector<LogLine> lines_;
};

CapturedLog::CapturedLog() : sink_(std::make_shared<Sink>()) {
    // Only messages logged after construction are captured.
    AddMainLogSink(sink_);
}

CapturedLog::~CapturedLog() {
    RemoveMainLogSink(sink_);
}

std::vector<LogLine> CapturedLog::Lines() const {
    return sink_->Snapshot();
}

// Messages below error level; Errors returns the others.
std::vector<std::string> CapturedLog::Messages() const {
    std::vector<std::string> texts;
    for (auto& line : Lines()) {
        if (!line.error) {
            texts.push_back(line.text);
        }
    }
    return texts;
}

std::vector<std::string> CapturedLog::Errors() const {
    std::vector<std::string> texts;
    for (auto& line : Lines()) {
        if (line.error) {
            texts.push_back(line.text);
        }
    }
    return texts;
}

bool CapturedLog::Contains(const std::string& fragment) const {
    for (auto& line : Lines()) {
        if (line.text.find(fragment) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace mirun::test

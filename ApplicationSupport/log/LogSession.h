#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <spdlog/sinks/sink.h>

namespace mirun {

// The process-wide log session "Main". Every component writes its steps as messages and its
// failures as errors. Until EnableMainLog runs, lines are written but delivered nowhere.
class LogSession {
public:
    void Message(std::string_view text);
    void Error(std::string_view text);
    void Flush();
};

LogSession& MainLog();

// Points the session at its connection ("tcp()": a log viewer on localhost, default port 4228,
// optionally "tcp(host=..., port=...)") and at the file "<executable>.log.txt" (mode 0600),
// then enables it. False when the file cannot be written: the session then goes on without it.
bool EnableMainLog(std::string_view connection);

// Delivers the session's lines to one more sink, e.g. a test's capturing sink, and enables it.
void AddMainLogSink(std::shared_ptr<spdlog::sinks::sink> sink);
void RemoveMainLogSink(const std::shared_ptr<spdlog::sinks::sink>& sink);

}  // namespace mirun

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/sink.h>

namespace mirun {

// A line keeps at most this many bytes of its text and says how many it left out.
inline constexpr std::size_t kMaxLogLineBytes = 16 * 1024;
// The log file of a run is rotated here: the full file is kept as "<file>.1" (the one before it
// as "<file>.2", up to kMainLogFileGenerations) and a new one begun, so the latest lines stay.
inline constexpr std::uint64_t kMainLogFileCap = 64ull * 1024 * 1024;
inline constexpr int kMainLogFileGenerations = 2;

// What a text cut for the log ends with: " ... [N bytes left out]".
std::string LeftOutNote(std::uint64_t bytes);

// The text cut at a character boundary when longer than maxBytes, with
// " ... [N bytes left out]" after the cut.
std::string CapLogLine(std::string_view text, std::size_t maxBytes = kMaxLogLineBytes);

// The line the log session writes for a text, whoever calls: its secrets and pictures masked
// (MaskSecretsForLog, with the caller's extra secret names), its control characters shown
// escaped ("\r", "\n", "\x1b"), so no text starts a line of its own or moves a terminal's
// cursor, and at most maxBytes of it kept, followed by " ... [N bytes left out]" where N
// counts the text's bytes that the line does not show. A line of the station's own words
// reads as written; a text masked before reads as it came.
std::string LogLineOf(std::string_view text, const std::vector<std::string>& extraSecretKeys = {},
                      std::size_t maxBytes = kMaxLogLineBytes);

// The process-wide log session "Main". Every component writes its steps as messages and its
// failures as errors; each call writes one line, LogLineOf its text. A caller passes only what
// the line cannot know: names secret to it alone (a registration's "result"). Until
// EnableMainLog runs, lines are written but delivered nowhere.
class LogSession {
public:
    void Message(std::string_view text, const std::vector<std::string>& extraSecretKeys = {});
    void Error(std::string_view text, const std::vector<std::string>& extraSecretKeys = {});
    void Flush();
};

LogSession& MainLog();

// Points the session at its connection ("tcp()": a log viewer on localhost, default port 4228,
// optionally "tcp(host=..., port=...)") and at the file "<executable>.log.txt" (mode 0600),
// then enables it. False when the file cannot be written: the session then goes on without it.
// fileCap is where the file is rotated (tests give a small one). Earlier generations of the file
// are an earlier run's and are removed here (start-up removes the file itself).
bool EnableMainLog(std::string_view connection, std::uint64_t fileCap = kMainLogFileCap);

// Delivers the session's lines to one more sink, e.g. a test's capturing sink, and enables it.
void AddMainLogSink(std::shared_ptr<spdlog::sinks::sink> sink);
void RemoveMainLogSink(const std::shared_ptr<spdlog::sinks::sink>& sink);

}  // namespace mirun

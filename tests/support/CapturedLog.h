/*
 * Declares CapturedLog, a scoped capture of the main log. Its lines can be listed whole, split
 * into errors and the rest, or searched for a fragment.
 */
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mirun::test {

struct LogLine {
    // True for error level and above.
    bool error = false;
    std::string text;
};

// Collects what the log session "Main" receives while it lives.
class CapturedLog {
public:
    CapturedLog();
    ~CapturedLog();
    // Not copyable: each object adds and removes its own sink exactly once.
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::vector<LogLine> Lines() const;
    std::vector<std::string> Messages() const;
    std::vector<std::string> Errors() const;
    bool Contains(const std::string& fragment) const;

    class Sink;

private:
    std::shared_ptr<Sink> sink_;
};

}  // namespace mirun::test

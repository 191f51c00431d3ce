#include "ApplicationSupport/log/LogSession.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

#include "ApplicationSupport/files/ExecutablePath.h"
#include "ApplicationSupport/log/LogMasking.h"
#include "ApplicationSupport/log/LogViewerSink.h"
#include "ApplicationSupport/text/FirstCharacters.h"
#include "ApplicationSupport/text/HexDigits.h"

namespace mirun {
namespace {

constexpr std::uint16_t defaultViewerPort = 4228;
constexpr const char* linePattern = "%Y-%m-%d %H:%M:%S.%e [%n] %l: %v";
constexpr std::string_view kLeftOutOpening = " ... [";
constexpr std::string_view kLeftOutClosing = " bytes left out]";

struct MainSession {
    std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks =
        std::make_shared<spdlog::sinks::dist_sink_mt>();
    std::shared_ptr<spdlog::logger> logger = [this] {
        auto created = std::make_shared<spdlog::logger>("Main", sinks);
        created->set_level(spdlog::level::off);
        created->flush_on(spdlog::level::info);
        return created;
    }();
};

// Never destroyed: a detached worker may still log while the process exits.
MainSession& Session() {
    static auto* session = new MainSession;
    return *session;
}

// "tcp()" or "tcp(host=..., port=...)"; anything unreadable falls back to the defaults.
void ParseViewerConnection(std::string_view connection, std::string& host, std::uint16_t& port) {
    host = "127.0.0.1";
    port = defaultViewerPort;
    static const std::regex option(R"((host|port)\s*=\s*([^,\s\)]+))", std::regex::icase);
    const std::string text(connection);
    for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it) {
        const std::string key = (*it)[1];
        const std::string value = (*it)[2];
        if (key[0] == 'h' || key[0] == 'H') {
            host = value;
        } else {
            std::uint16_t parsed = 0;
            if (std::from_chars(value.data(), value.data() + value.size(), parsed).ec ==
                std::errc{}) {
                port = parsed;
            }
        }
    }
}

// "<file>.1", "<file>.2": the log file's earlier generations in this run.
std::filesystem::path GenerationName(const std::filesystem::path& file, int generation) {
    return std::filesystem::path(file.string() + "." + std::to_string(generation));
}

// The log tells what the station did for whom: for this user only, like the settings and
// the tokens. Made 0600 before the sink opens it; a file left from before is narrowed too.
spdlog::file_event_handlers OwnerOnlyFile() {
    spdlog::file_event_handlers handlers;
    handlers.before_open = [](const spdlog::filename_t& name) {
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::close(fd);
        }
    };
    handlers.after_open = [](const spdlog::filename_t&, std::FILE* file) {
        ::fchmod(::fileno(file), 0600);
    };
    return handlers;
}

// The log file, rotated at its cap: one reply could otherwise fill the disk, and a station
// that runs for days keeps its latest lines.
class RotatedFileSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    RotatedFileSink(std::string file, std::uint64_t cap)
        : name_(std::move(file)), cap_(cap), file_(Open(name_, false)), written_(SizeOf(name_)) {}

protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
        // The line's text plus what the pattern adds (time stamp, name, level, new line).
        const std::uint64_t size = message.payload.size() + kPatternBytes;
        if (written_ > 0 && written_ + size > cap_) {
            Rotate(message);
        }
        written_ += size;
        file_->log(message);
    }
    void flush_() override { file_->flush(); }

private:
    static constexpr std::uint64_t kPatternBytes = 48;

    // A file it goes on with counts toward its cap.
    static std::uint64_t SizeOf(const std::string& file) {
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(file, error);
        return error ? 0 : size;
    }

    static std::unique_ptr<spdlog::sinks::basic_file_sink_st> Open(const std::string& file,
                                                                   bool truncate) {
        auto opened =
            std::make_unique<spdlog::sinks::basic_file_sink_st>(file, truncate, OwnerOnlyFile());
        opened->set_pattern(linePattern);
        return opened;
    }

    // The full file becomes "<file>.1", an older one moves a generation on, the oldest goes.
    // When the new file cannot be opened, the old one takes the lines on until the next cap's
    // worth of them.
    void Rotate(const spdlog::details::log_msg& message) {
        file_->flush();
        std::error_code ignored;
        for (int generation = kMainLogFileGenerations - 1; generation >= 1; --generation) {
            std::filesystem::rename(GenerationName(name_, generation),
                                    GenerationName(name_, generation + 1), ignored);
        }
        std::filesystem::rename(name_, GenerationName(name_, 1), ignored);
        try {
            file_ = Open(name_, true);
        } catch (const spdlog::spdlog_ex&) {
            written_ = 0;
            return;
        }
        const std::string note = "The log file reached its cap of " + std::to_string(cap_) +
                                 " bytes: the lines before this one are in " +
                                 GenerationName(name_, 1).filename().string() + ".";
        file_->log(spdlog::details::log_msg(message.time, message.source, message.logger_name,
                                            spdlog::level::info, note));
        written_ = note.size() + kPatternBytes;
    }

    const std::string name_;
    const std::uint64_t cap_;
    std::unique_ptr<spdlog::sinks::basic_file_sink_st> file_;
    std::uint64_t written_;
};

// What a control character is shown as in a line: "\r", "\n", "\t", else "\xHH"; C1
// controls (U+0080 to U+009F, which some terminals obey) as "\u0080" to "\u009f".
// Empty for any other character.
std::string_view EscapeOf(std::string_view text, std::size_t i, std::array<char, 8>& buffer) {
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
        case '\r':
            return "\\r";
        case '\n':
            return "\\n";
        case '\t':
            return "\\t";
        default:
            break;
    }
    if (byte < 0x20 || byte == 0x7F) {
        std::string hex = "\\x";
        AppendHexByte(hex, byte, false);
        std::copy(hex.begin(), hex.end(), buffer.begin());
        return std::string_view(buffer.data(), hex.size());
    }
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
        std::string code = "\\u00";
        AppendHexByte(code, static_cast<unsigned char>(text[i + 1]), false);
        std::copy(code.begin(), code.end(), buffer.begin());
        return std::string_view(buffer.data(), code.size());
    }
    return {};
}

// The text copied with at most maxBytes of it shown, never a character or an escape cut in
// half; with escape, control characters as EscapeOf shows them. leftOut is what the text
// already lost; the note counts it with the bytes of the text this cut leaves out.
std::string ShownWithin(std::string_view text, std::uint64_t leftOut, std::size_t maxBytes,
                        bool escape) {
    std::string shown;
    shown.reserve(std::min(text.size(), maxBytes));
    std::array<char, 8> buffer{};
    std::size_t i = 0;
    while (i < text.size()) {
        const std::string_view escaped = escape ? EscapeOf(text, i, buffer) : std::string_view();
        if (!escaped.empty()) {
            if (shown.size() + escaped.size() > maxBytes) {
                break;
            }
            shown += escaped;
            i += escaped.starts_with("\\u") ? 2 : 1;
            continue;
        }
        std::size_t end = i + 1;
        while (end < text.size() && IsUtf8Continuation(text[end])) {
            ++end;
        }
        if (shown.size() + (end - i) > maxBytes) {
            break;
        }
        shown.append(text.substr(i, end - i));
        i = end;
    }
    leftOut += text.size() - i;
    if (leftOut > 0) {
        shown += LeftOutNote(leftOut);
    }
    return shown;
}

}  // namespace

std::string LeftOutNote(std::uint64_t bytes) {
    return std::string(kLeftOutOpening) + std::to_string(bytes) + std::string(kLeftOutClosing);
}

std::string CapLogLine(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) {
        return std::string(text);
    }
    return ShownWithin(text, 0, maxBytes, false);
}

std::string LogLineOf(std::string_view text, const std::vector<std::string>& extraSecretKeys,
                      std::size_t maxBytes) {
    const MaskedText masked = MaskSecretsWithin(text, extraSecretKeys, kMaskedReadBytes, maxBytes);
    return ShownWithin(masked.text, masked.leftOut, maxBytes, true);
}

void LogSession::Message(std::string_view text, const std::vector<std::string>& extraSecretKeys) {
    Session().logger->info("{}", LogLineOf(text, extraSecretKeys));
}

void LogSession::Error(std::string_view text, const std::vector<std::string>& extraSecretKeys) {
    Session().logger->error("{}", LogLineOf(text, extraSecretKeys));
}

void LogSession::Flush() {
    Session().logger->flush();
}

LogSession& MainLog() {
    static LogSession session;
    return session;
}

bool EnableMainLog(std::string_view connection, std::uint64_t fileCap) {
    auto& session = Session();
    if (connection.rfind("tcp", 0) == 0) {
        std::string host;
        std::uint16_t port = 0;
        ParseViewerConnection(connection, host, port);
        auto viewer = std::make_shared<LogViewerSink>(host, port);
        viewer->set_pattern(linePattern);
        session.sinks->add_sink(std::move(viewer));
    }
    bool fileOpen = true;
    const std::filesystem::path file = BesideExecutable(".log.txt");
    for (int generation = 1; generation <= kMainLogFileGenerations; ++generation) {
        std::error_code ignored;
        std::filesystem::remove(GenerationName(file, generation), ignored);
    }
    try {
        auto sink = std::make_shared<RotatedFileSink>(file.string(), fileCap);
        sink->set_pattern(linePattern);
        session.sinks->add_sink(std::move(sink));
    } catch (const spdlog::spdlog_ex&) {
        // A folder we cannot write to costs the log file, never the start-up.
        fileOpen = false;
    }
    session.logger->set_level(spdlog::level::trace);
    return fileOpen;
}

void AddMainLogSink(std::shared_ptr<spdlog::sinks::sink> sink) {
    auto& session = Session();
    session.sinks->add_sink(std::move(sink));
    session.logger->set_level(spdlog::level::trace);
}

void RemoveMainLogSink(const std::shared_ptr<spdlog::sinks::sink>& sink) {
    Session().sinks->remove_sink(sink);
}

}  // namespace mirun

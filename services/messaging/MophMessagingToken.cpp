#include "services/messaging/MophMessagingToken.h"

#include <charconv>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string_view>
#include <vector>

#include "ApplicationSupport/files/FileContents.h"
#include "ApplicationSupport/log/LogSession.h"
#include "ApplicationSupport/text/CodePage874.h"
#include "ApplicationSupport/text/JsonText.h"
#include "ApplicationSupport/time/DateTime.h"
#include "ServiceHosts.h"
#include "services/ServiceCredentials.h"
#include "services/messaging/MophMessagingRequests.h"

namespace mirun {
namespace {

constexpr char kUpdateDateTime[] = "update_datetime";
constexpr char kSystemValue[] = "system_value";
constexpr char kTokenPath[] = "/mophvc/Token/CreateMophToken?UserID=MOPH&password=";

// Text lines of key "=" value; names compared without regard to case, the first of duplicates
// wins, other lines are kept as they are.
class KeyValueLines {
public:
    void Load(const std::string& bytes) {
        std::string_view text = bytes;
        std::string utf8;
        if (text.starts_with(Utf8ByteOrderMark)) {
            utf8 = text.substr(Utf8ByteOrderMark.size());
        } else {
            utf8 = Cp874ToUtf8(text);
        }
        size_t start = 0;
        while (start < utf8.size()) {
            size_t end = utf8.find_first_of("\r\n", start);
            if (end == std::string::npos) {
                end = utf8.size();
            }
            lines_.push_back(utf8.substr(start, end - start));
            if (end < utf8.size() && utf8[end] == '\r' && end + 1 < utf8.size() &&
                utf8[end + 1] == '\n') {
                ++end;
            }
            start = end + 1;
        }
    }

    std::string Value(std::string_view name) const {
        for (const auto& line : lines_) {
            if (const size_t equals = line.find('=');
                equals != std::string::npos &&
                SameKeyIgnoringCase(std::string_view(line).substr(0, equals), name)) {
                return line.substr(equals + 1);
            }
        }
        return {};
    }

    void SetValue(std::string_view name, const std::string& value) {
        for (auto& line : lines_) {
            if (const size_t equals = line.find('=');
                equals != std::string::npos &&
                SameKeyIgnoringCase(std::string_view(line).substr(0, equals), name)) {
                line = line.substr(0, equals + 1) + value;
                return;
            }
        }
        lines_.push_back(std::string(name) + "=" + value);
    }

    // Single-byte text, every line ending with CR LF.
    ByteString Bytes() const {
        std::string text;
        for (const auto& line : lines_) {
            text += line + "\r\n";
        }
        return Utf8ToCp874(text);
    }

private:
    std::vector<std::string> lines_;
};

TDateTime ParseDayCount(const std::string& text) {
    double value = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && stop == end ? value : 0;
}

// 15 significant digits, "." as the decimal separator whatever the locale.
std::string DayCountText(TDateTime value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.15g", value);
    return buffer;
}

// Why the token cannot go out as an "Authorization" header value; nothing when it can.
const char* HeaderValueFault(std::string_view token) {
    if (token.size() > kMaxMophMessagingTokenBytes) {
        return "too long for a header";
    }
    for (const char c : token) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return "holds a control character";
        }
    }
    return nullptr;
}

// The token itself is a secret: the line names only what is wrong and the length.
void LogRefusedToken(const char* where, const char* fault, std::size_t length) {
    MainLog().Error(std::string("GetMophMessagingToken : ") + where + " token refused, " + fault +
                    " (" + std::to_string(length) + " bytes)");
}

}  // namespace

std::string GetMophMessagingToken(const ExchangeBounds& bounds) {
    const std::filesystem::path file = kMophMessagingTokenFile;
    KeyValueLines cache;
    if (const auto bytes = ReadFileContents(file)) {
        cache.Load(*bytes);
    }
    const TDateTime lifetime = kMophMessagingTokenLifetime.count() / 86400.0;
    const std::string cached = cache.Value(kSystemValue);
    if (ParseDayCount(cache.Value(kUpdateDateTime)) >= NowLocal() - lifetime && !cached.empty()) {
        const char* fault = HeaderValueFault(Utf8ToCp874(cached));
        if (fault == nullptr) {
            return cached;
        }
        // Written by hand or by an older station: fetched again, as when stale.
        LogRefusedToken("cached", fault, cached.size());
    }

    const ByteString reply =
        PHRHttpGet(service_hosts::kMessagingHost, "443",
                   std::string(kTokenPath) + service_credentials::kMessagingPassword, "",
                   "application/json", true, bounds);
    if (const char* fault = HeaderValueFault(reply)) {
        // Cached, it would fail every push until it aged, however soon the service recovered.
        LogRefusedToken("fetched", fault, reply.size());
        return {};
    }
    const std::string token = Cp874ToUtf8(reply);
    if (!token.empty()) {
        cache.SetValue(kUpdateDateTime, DayCountText(NowLocal()));
        cache.SetValue(kSystemValue, token);
        try {
            ReplaceFileContents(file, cache.Bytes());
        } catch (const std::exception&) {
            // The next call fetches again.
        }
    }
    return token;
}

}  // namespace mirun

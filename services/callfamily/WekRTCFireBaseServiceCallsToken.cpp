/*
 * Keeps an identity token in a cache file beside the program and renews it when it runs out.
 * GetTokenIDAt reads the file as name=value lines and returns the cached TOKEN_ID while EXPIRE
 * lies more than a minute ahead. Otherwise it asks the identity toolkit's signupNewUser call for a
 * new user through SendEventRequest. The reply's idToken and expiresIn are checked, then written
 * back into the same lines, with other lines kept, and the file is replaced.
 */
#include <charconv>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "ApplicationSupport/files/ExecutablePath.h"
#include "ApplicationSupport/files/FileContents.h"
#include "ApplicationSupport/invocation/Rtti.h"
#include "ApplicationSupport/log/LogMasking.h"
#include "ApplicationSupport/log/LogSession.h"
#include "ApplicationSupport/text/JsonText.h"
#include "ApplicationSupport/time/DateTime.h"
#include "ServiceHosts.h"
#include "services/callfamily/WekRTCFireBaseUnit.h"

namespace mirun {
namespace {

constexpr char kCacheFileName[] = "fbtoken.txt";
constexpr char kTokenName[] = "TOKEN_ID";
constexpr char kExpireName[] = "EXPIRE";
// A cached token is used only while it stays valid for longer than this.
constexpr std::int64_t kMarginSeconds = 60;

// The realtime database account's API key.
constexpr char kIdentityToolkitApiKey[] = "RealtimeDbPlaceholderApiKey000000000001";

// The cache file as name=value lines, kept in their order; other lines are kept as they are.
class ValueLines {
public:
    explicit ValueLines(const std::string& text) {
        size_t start = 0;
        while (start < text.size()) {
            // Splits on LF and strips one trailing CR, so CRLF and LF files read alike; a final
            // line break adds no empty line because the loop ends at the text's end.
            size_t end = text.find('\n', start);
            if (end == std::string::npos) {
                end = text.size();
            }
            std::string line = text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            lines_.push_back(std::move(line));
            start = end + 1;
        }
    }

    std::string Value(std::string_view name) const {
        const auto* line = Find(name);
        // A missing name gives an empty string, which WholeNumber then rejects.
        return line != nullptr ? line->substr(name.size() + 1) : std::string();
    }

    void SetValue(std::string_view name, const std::string& value) {
        // Replaces the first matching line in place or else appends one, so line order and
        // unrelated lines survive a rewrite.
        std::string text = std::string(name) + "=" + value;
        if (auto* line = Find(name)) {
            *line = std::move(text);
        } else {
            lines_.push_back(std::move(text));
        }
    }

    std::string Text() const {
        std::string text;
        for (const auto& line : lines_) {
            // Every line, the last included, ends in CRLF.
            text += line + "\r\n";
        }
        return text;
    }

private:
    const std::string* Find(std::string_view name) const {
        for (const auto& line : lines_) {
            // Only the part before the first "=" is compared, ignoring case; lines without "="
            // never match.
            const size_t equals = line.find('=');
            if (equals != std::string::npos &&
                SameTextIgnoringCase(std::string_view(line).substr(0, equals), name)) {
                return &line;
            }
        }
        return nullptr;
    }
    std::string* Find(std::string_view name) {
        // The non-const lookup reuses the const one; casting the const away is allowed because
        // this object is itself non-const here.
        return const_cast<std::string*>(std::as_const(*this).Find(name));
    }

    std::vector<std::string> lines_;
};

std::optional<std::int64_t> WholeNumber(std::string_view text) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    // Rejects empty text, out-of-range values and trailing characters: "120" gives 120, while
    // "120s" and "" give nothing.
    if (text.empty() || error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

// "expiresIn" comes as a decimal text; a number is taken as well.
std::optional<std::int64_t> ExpiresInSeconds(const OrderedJson& value) {
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    if (value.is_string()) {
        return WholeNumber(value.get_ref<const std::string&>());
    }
    return std::nullopt;
}

}  // namespace

std::string TWekRTCFireBase::GetTokenID() {
    // The current local time as Unix seconds, passed on so that GetTokenIDAt does its work against
    // a given time.
    return GetTokenIDAt(DateTimeToUnix(NowLocal()));
}

std::string TWekRTCFireBase::GetTokenIDAt(std::int64_t nowLocalSeconds) {
    const auto cacheFile = ProgramFolder() / kCacheFileName;
    // When ReadFileContents yields no value, the cache starts with no lines.
    ValueLines cache(ReadFileContents(cacheFile).value_or(""));
    const std::int64_t expire = WholeNumber(cache.Value(kExpireName)).value_or(0);
    // With EXPIRE=10000, a now of 9900 gives 9960 < 10000 and the cached token is used; at 9940,
    // 10000 < 10000 fails and a new token is requested. With no EXPIRE, expire is 0, so a request
    // always follows.
    if (nowLocalSeconds + kMarginSeconds < expire) {
        return cache.Value(kTokenName);
    }

    MainLog().Message("TWekRTCFireBase.GetTokenID : requesting a new token");
    // Posts an empty data body; the kSecretReplyValue entry makes RtcDataRequestDataReceived log
    // the reply through SecretReplyForLog.
    const std::string reply = SendEventRequest(
        {service_hosts::kIdentityToolkitHost,
         "443",
         true,
         "POST",
         std::string("/identitytoolkit/v3/relyingparty/signupNewUser?key=") +
             kIdentityToolkitApiKey,
         {{"data", ""}, {"content-type", "application/json"}, {kSecretReplyValue, "Y"}}});
    MainLog().Message("TWekRTCFireBase.GetTokenID>" + SecretReplyForLog(reply));

    const OrderedJson document = ParseJsonOrNull(reply);
    const OrderedJson& idToken = JsonMember(document, "idToken");
    const auto expiresIn = ExpiresInSeconds(JsonMember(document, "expiresIn"));
    // A line break in the token would break the cache file's lines.
    if (!idToken.is_string() || idToken.get_ref<const std::string&>().empty() || !expiresIn ||
        idToken.get_ref<const std::string&>().find_first_of("\r\n") != std::string::npos) {
        // The exception leaves the cache file as it was.
        throw std::runtime_error("TWekRTCFireBase.GetTokenID : the reply holds no token");
    }
    cache.SetValue(kTokenName, idToken.get<std::string>());
    // Expiry is stored as the local now plus expiresIn; 1000 + 3600 gives 4600.
    cache.SetValue(kExpireName, std::to_string(nowLocalSeconds + *expiresIn));
    ReplaceFileContents(cacheFile, cache.Text());
    // Read back from the lines, which gives the token just set.
    return cache.Value(kTokenName);
}

}  // namespace mirun

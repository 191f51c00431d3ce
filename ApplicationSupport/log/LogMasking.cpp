#include "ApplicationSupport/log/LogMasking.h"

#include <algorithm>
#include <cstddef>

#include "ApplicationSupport/text/JsonText.h"

namespace mirun {
namespace {

// Compared after LowerKey: "-" counts as "_", so header names ("Secret-Key") match too.
constexpr std::string_view kSecretKeys[] = {
    "pin_code",       "pin",           "password",     "password_hash", "access_token",
    "provider_token", "refresh_token", "id_token",     "token",         "secret_key",
    "client_secret",  "secret",        "otp",          "otp_code",      "authorization",
    "private_key",    "api_key",       "apikey",       "idtoken",       "refreshtoken",
    "accesstoken",    "jwt",           "jwt_token",    "passwd",        "idp_device_token",
    "client_id",      "x_api_key",     "bearer_token", "device_token",  "session_token",
};

constexpr std::string_view kPictureKeys[] = {
    "image_jpg_base64", "person_image_jpg_base64", "image1", "image2", "picture", "photo",
};

// No secret or picture name is longer; longer words are skipped unread.
constexpr std::size_t kLongestKey = 64;

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string LowerKey(std::string_view key) {
    std::string lower(key);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        } else if (c == '-') {
            c = '_';
        }
    }
    return lower;
}

template <std::size_t N>
bool LowerKeyIn(const std::string& lower, const std::string_view (&keys)[N]) {
    return std::find(std::begin(keys), std::end(keys), lower) != std::end(keys);
}

bool IsExtraSecret(const std::string& lower, const std::vector<std::string>& extra) {
    return std::any_of(extra.begin(), extra.end(),
                       [&lower](const std::string& k) { return LowerKey(k) == lower; });
}

// The end of a quoted value that opens with `quote` (a quote character, possibly escaped when
// the value sits inside a JSON string): the index after its closing quote, or the text's end
// when it is cut off.
std::size_t QuotedEnd(std::string_view text, std::size_t start, std::string_view quote) {
    std::size_t i = start + quote.size();
    while (i < text.size()) {
        if (text.compare(i, quote.size(), quote) == 0) {
            return i + quote.size();
        }
        // An escape skips the character after it, unless that starts the closing quote.
        if (text[i] == '\\' && i + 1 < text.size() &&
            !(quote.size() > 1 && text.compare(i, quote.size(), quote) == 0)) {
            i += 2;
            continue;
        }
        ++i;
    }
    return text.size();
}

// The end of an array or object value: its matching bracket, strings skipped; the text's end
// when it is cut off. Counted, not recursed.
std::size_t BracketEnd(std::string_view text, std::size_t start) {
    std::size_t depth = 0;
    std::size_t i = start;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            i = QuotedEnd(text, i, "\"");
            continue;
        }
        if (c == '[' || c == '{') {
            ++depth;
        } else if ((c == ']' || c == '}') && --depth == 0) {
            return i + 1;
        }
        ++i;
    }
    return text.size();
}

// The end of an unquoted value (a number, a literal, form encoding, a header's value).
std::size_t BareEnd(std::string_view text, std::size_t start) {
    std::size_t i = start;
    while (i < text.size() &&
           std::string_view(",;&}]\r\n\"'<>").find(text[i]) == std::string_view::npos) {
        ++i;
    }
    return i;
}

std::string PictureSizeText(std::size_t characters) {
    return "<" + std::to_string(characters) + " base64 characters>";
}

class Masker {
public:
    Masker(std::string_view text, const std::vector<std::string>& extra)
        : text_(text), extra_(extra) {}

    // One pass over the text; every character is looked at a bounded number of times.
    std::string Run() {
        std::size_t i = 0;
        while (i < text_.size()) {
            if (!IsNameChar(text_[i])) {
                ++i;
                continue;
            }
            const std::size_t nameStart = i;
            while (i < text_.size() && IsNameChar(text_[i])) {
                ++i;
            }
            if (i - nameStart > kLongestKey) {
                continue;
            }
            const std::string name = LowerKey(text_.substr(nameStart, i - nameStart));
            if (name == "bearer") {
                i = MaskBearer(i);
                continue;
            }
            const bool secret = LowerKeyIn(name, kSecretKeys) || IsExtraSecret(name, extra_);
            const bool picture = !secret && LowerKeyIn(name, kPictureKeys);
            if (secret || picture) {
                i = MaskMemberValue(i, picture);
            }
        }
        if (!changed_) {
            return std::string(text_);
        }
        out_.append(text_.substr(copied_));
        return std::move(out_);
    }

private:
    void Replace(std::size_t begin, std::size_t end, std::string_view with) {
        out_.append(text_.substr(copied_, begin - copied_));
        out_.append(with);
        copied_ = end;
        changed_ = true;
    }

    // After a name: closing quotes, blanks, then ":" or "=", then the value. Returns where the
    // scan goes on.
    std::size_t MaskMemberValue(std::size_t afterName, bool picture) {
        std::size_t i = afterName;
        // A quoted name is JSON-like: a bare value is masked as a JSON text.
        const bool quotedName =
            i < text_.size() && (text_[i] == '"' || text_[i] == '\'' || text_[i] == '\\');
        while (i < text_.size() && (text_[i] == '"' || text_[i] == '\'' || text_[i] == '\\')) {
            ++i;
        }
        while (i < text_.size() && IsBlank(text_[i])) {
            ++i;
        }
        if (i >= text_.size() || (text_[i] != ':' && text_[i] != '=')) {
            return afterName;
        }
        ++i;
        while (i < text_.size() && IsBlank(text_[i])) {
            ++i;
        }
        if (i >= text_.size()) {
            return i;
        }
        const std::size_t valueStart = i;
        std::size_t quoteLength = 0;
        while (i < text_.size() && text_[i] == '\\') {
            ++i;
        }
        if (i < text_.size() && (text_[i] == '"' || text_[i] == '\'')) {
            quoteLength = i - valueStart + 1;
        } else {
            i = valueStart;
        }
        if (quoteLength > 0) {
            const std::string_view quote = text_.substr(valueStart, quoteLength);
            const std::size_t end = QuotedEnd(text_, valueStart, quote);
            const std::size_t inner =
                end - valueStart >= 2 * quoteLength ? end - valueStart - 2 * quoteLength : 0;
            if (picture) {
                Replace(valueStart, end,
                        std::string(quote) + PictureSizeText(inner) + std::string(quote));
            } else {
                Replace(valueStart, end, std::string(quote) + kMaskedSecret + std::string(quote));
            }
            return end;
        }
        if (picture) {
            return valueStart;  // only text values are pictures
        }
        const char first = text_[valueStart];
        if (first == '[' || first == '{') {
            const std::size_t end = BracketEnd(text_, valueStart);
            Replace(valueStart, end, std::string("\"") + kMaskedSecret + "\"");
            return end;
        }
        const std::size_t end = BareEnd(text_, valueStart);
        if (end == valueStart) {
            return end;
        }
        if (quotedName) {
            Replace(valueStart, end, std::string("\"") + kMaskedSecret + "\"");
            return end;
        }
        // A header keeps its scheme ("Authorization: Bearer ***").
        std::size_t scheme = valueStart;
        while (scheme < end && ((text_[scheme] >= 'A' && text_[scheme] <= 'Z') ||
                                (text_[scheme] >= 'a' && text_[scheme] <= 'z'))) {
            ++scheme;
        }
        const std::string word = LowerKey(text_.substr(valueStart, scheme - valueStart));
        const bool knownScheme = word == "bearer" || word == "basic";
        const std::size_t secretStart =
            knownScheme && scheme + 1 < end && text_[scheme] == ' ' ? scheme + 1 : valueStart;
        Replace(secretStart, end, kMaskedSecret);
        return end;
    }

    // "Bearer" and blanks, then the token up to the next blank or quote.
    std::size_t MaskBearer(std::size_t afterWord) {
        std::size_t i = afterWord;
        while (i < text_.size() && (text_[i] == ' ' || text_[i] == '\t')) {
            ++i;
        }
        if (i == afterWord) {
            return i;
        }
        std::size_t end = i;
        while (end < text_.size() && !IsBlank(text_[end]) &&
               std::string_view("\"',;\\").find(text_[end]) == std::string_view::npos) {
            ++end;
        }
        if (end > i) {
            Replace(i, end, kMaskedSecret);
        }
        return end;
    }

    std::string_view text_;
    const std::vector<std::string>& extra_;
    std::string out_;
    std::size_t copied_ = 0;
    bool changed_ = false;
};

}  // namespace

bool IsSecretKey(std::string_view key) {
    return LowerKeyIn(LowerKey(key), kSecretKeys);
}

std::string MaskSecretsForLog(std::string_view text,
                              const std::vector<std::string>& extraSecretKeys) {
    return Masker(text, extraSecretKeys).Run();
}

std::string UrlForLog(std::string_view url) {
    std::string_view rest = url;
    std::string scheme;
    if (auto pos = rest.find("://"); pos != std::string_view::npos) {
        scheme = std::string(rest.substr(0, pos + 3));
        rest.remove_prefix(pos + 3);
    }
    rest = rest.substr(0, rest.find_first_of("?#"));
    const auto authorityEnd = std::min(rest.find('/'), rest.size());
    if (auto at = rest.substr(0, authorityEnd).rfind('@'); at != std::string_view::npos) {
        rest.remove_prefix(at + 1);
    }
    return scheme + std::string(rest);
}

std::string SecretReplyForLog(std::string_view reply) {
    if (IsWellFormedJson(reply)) {
        return MaskSecretsForLog(reply);
    }
    return "<" + std::to_string(reply.size()) + " characters>";
}

std::string PictureForLog(std::string_view base64) {
    return PictureSizeText(base64.size());
}

}  // namespace mirun

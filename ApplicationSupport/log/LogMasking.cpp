#include "ApplicationSupport/log/LogMasking.h"

#include <algorithm>
#include <regex>

#include "ApplicationSupport/text/JsonText.h"

namespace mirun {
namespace {

constexpr std::string_view kSecretKeys[] = {
    "pin_code",       "pin",           "password",  "password_hash", "access_token",
    "provider_token", "refresh_token", "id_token",  "token",         "secret_key",
    "client_secret",  "secret",        "otp",       "otp_code",      "authorization",
    "private_key",    "api_key",       "apiKey",    "idToken",       "refreshToken",
    "accessToken",    "jwt",           "jwt-token", "jwt_token",     "passwd",
};

constexpr std::string_view kPictureKeys[] = {
    "image_jpg_base64", "person_image_jpg_base64", "image1", "image2", "picture", "photo",
};

template <std::size_t N>
bool KeyIn(std::string_view key, const std::string_view (&keys)[N]) {
    return std::any_of(std::begin(keys), std::end(keys),
                       [key](std::string_view k) { return SameKeyIgnoringCase(k, key); });
}

bool IsExtraSecret(std::string_view key, const std::vector<std::string>& extra) {
    return std::any_of(extra.begin(), extra.end(),
                       [key](const std::string& k) { return SameKeyIgnoringCase(k, key); });
}

// True when anything was masked.
bool MaskJson(OrderedJson& value, const std::vector<std::string>& extra) {
    bool masked = false;
    if (value.is_array()) {
        for (auto& element : value) {
            masked = MaskJson(element, extra) || masked;
        }
        return masked;
    }
    if (!value.is_object()) {
        return false;
    }
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (IsSecretKey(it.key()) || IsExtraSecret(it.key(), extra)) {
            if (!it.value().is_null() && !it.value().is_object() && !it.value().is_array()) {
                it.value() = kMaskedSecret;
                masked = true;
                continue;
            }
        } else if (KeyIn(it.key(), kPictureKeys) && it.value().is_string()) {
            it.value() = PictureForLog(it.value().get_ref<const std::string&>());
            masked = true;
            continue;
        }
        masked = MaskJson(it.value(), extra) || masked;
    }
    return masked;
}

std::string EscapeForRegex(std::string_view text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(std::string(text), special, R"(\$&)");
}

std::string MaskLooseText(std::string_view text, const std::vector<std::string>& extra) {
    std::string names;
    auto add = [&names](std::string_view key) {
        if (!names.empty()) {
            names += '|';
        }
        names += EscapeForRegex(key);
    };
    for (std::string_view key : kSecretKeys) {
        add(key);
    }
    for (const std::string& key : extra) {
        add(key);
    }
    const std::regex member(
        "(\"(?:" + names + ")\"\\s*:\\s*)(\"(?:[^\"\\\\]|\\\\.)*\"|[-0-9.eE+]+)",
        std::regex::icase);
    std::string masked =
        std::regex_replace(std::string(text), member, std::string("$1\"") + kMaskedSecret + "\"");
    static const std::regex bearer(R"((Bearer\s+)[^\s"',;]+)", std::regex::icase);
    return std::regex_replace(masked, bearer, std::string("$1") + kMaskedSecret);
}

}  // namespace

bool IsSecretKey(std::string_view key) {
    return KeyIn(key, kSecretKeys);
}

std::string MaskSecretsForLog(std::string_view text,
                              const std::vector<std::string>& extraSecretKeys) {
    OrderedJson parsed = ParseJsonOrNull(text);
    if (parsed.is_object() || parsed.is_array()) {
        // Nothing to hide: the text as it came.
        return MaskJson(parsed, extraSecretKeys) ? CompactJson(parsed) : std::string(text);
    }
    return MaskLooseText(text, extraSecretKeys);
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
    OrderedJson parsed = ParseJsonOrNull(reply);
    if (parsed.is_object() || parsed.is_array()) {
        return MaskJson(parsed, {}) ? CompactJson(parsed) : std::string(reply);
    }
    return "<" + std::to_string(reply.size()) + " characters>";
}

std::string PictureForLog(std::string_view base64) {
    return "<" + std::to_string(base64.size()) + " base64 characters>";
}

}  // namespace mirun

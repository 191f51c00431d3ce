#include "ApplicationSupport/settings/SettingsStore.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "ApplicationSupport/files/ExecutablePath.h"
#include "ApplicationSupport/files/FileContents.h"
#include "ApplicationSupport/files/FileLock.h"
#include "ApplicationSupport/settings/IniFile.h"
#include "ApplicationSupport/text/CodePage874.h"
#include "ApplicationSupport/text/TrimControls.h"

namespace mirun {

SharedText HospitalCode;
SharedText IDPDeviceID;

namespace {

constexpr std::string_view hosVariableSection = "hos-variable";
constexpr std::string_view userVariableSection = "user-variable";
constexpr std::string_view tokenExpireSection = "token-expire";
// A token must outlive the next hour to be handed out: the caller uses it as it is.
constexpr std::int64_t tokenMarginSeconds = 3600;

// Derived at each call so the file follows the executable's path (tests move it).
IniFile SettingsIniFile() {
    return IniFile(BesideExecutable(".ini"));
}

void CheckTokenName(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos ||
        name.find("..") != std::string::npos || name.find_first_of("\r\n") != std::string::npos ||
        name.find('\0') != std::string::npos) {
        throw std::invalid_argument("Invalid token name: \"" + name + "\"");
    }
    IniFile::CheckKey(name);
}

std::filesystem::path TokenFile(const std::string& name) {
    return BesideExecutable("." + name + ".token");
}

// The token's lines, split at CR LF, LF or CR, each followed by CR LF.
std::string TokenFileText(std::string_view token) {
    std::string text;
    while (!token.empty()) {
        const auto end = token.find_first_of("\r\n");
        text += token.substr(0, end);
        text += "\r\n";
        if (end == std::string_view::npos) {
            break;
        }
        const bool crLf = token[end] == '\r' && end + 1 < token.size() && token[end + 1] == '\n';
        token.remove_prefix(end + (crLf ? 2 : 1));
    }
    return text;
}

std::int64_t ParseUnixSeconds(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return 0;
    }
    return value;
}

}  // namespace

std::string GetHosVariable(const std::string& key) {
    return SettingsIniFile().ReadString(hosVariableSection, key);
}

void SetHosVariable(const std::string& key, const std::string& value) {
    SettingsIniFile().WriteString(hosVariableSection, key, value);
}

std::string GetUserVariable(const std::string& key) {
    return SettingsIniFile().ReadString(userVariableSection, key);
}

void SetUserVariable(const std::string& key, const std::string& value) {
    SettingsIniFile().WriteString(userVariableSection, key, value);
}

void SaveCachedToken(const std::string& name, const std::string& token, TDateTime expiry) {
    CheckTokenName(name);
    // A token and its expiry from one save, never one from each of two.
    const FileLock lock(TokenFile(name));
    // The file first: when it cannot be written, the old expiry stays.
    ReplaceFileContents(TokenFile(name), Utf8ToCp874(TokenFileText(token)));
    SettingsIniFile().WriteString(tokenExpireSection, name, std::to_string(DateTimeToUnix(expiry)));
}

int RemoveLeftoverSettingsFiles() {
    const std::filesystem::path settings = SettingsIniFile().FileName();
    const std::string executableName = ExecutableFile().filename().string() + ".";
    std::error_code error;
    std::vector<std::filesystem::path> leftovers;
    try {
        for (const auto& entry :
             std::filesystem::directory_iterator(settings.parent_path(), error)) {
            const std::filesystem::path& candidate = entry.path();
            const std::string name = candidate.filename().string();
            const auto stem = candidate.parent_path() / candidate.stem();  // without ".XXXXXX"
            const bool ofToken =
                name.starts_with(executableName) && stem.string().ends_with(".token");
            if ((stem == settings || ofToken) && IsStagingNameOf(candidate, stem) &&
                entry.is_regular_file(error)) {
                leftovers.push_back(candidate);
            }
        }
    } catch (const std::filesystem::filesystem_error&) {
        // A folder that cannot be listed to its end: what was found still goes.
    }
    int removed = 0;
    for (const auto& leftover : leftovers) {
        // A writer stages its file only while it holds the lock of the file it replaces.
        const std::filesystem::path file = leftover.parent_path() / leftover.stem();
        try {
            std::optional<FileLock> lock;
            if (std::filesystem::exists(file, error)) {
                lock.emplace(file);
            }
            removed += std::filesystem::remove(leftover, error) ? 1 : 0;
        } catch (const std::system_error&) {
            // Not ours to clear now; the next start tries again.
        }
    }
    return removed;
}

bool IsCachedTokenFresh(std::int64_t expiryUnix, std::int64_t nowUnixUtc) {
    if (expiryUnix == 0) {
        return false;
    }
    // Wide arithmetic: any stored number must give an answer, never an overflow.
    return static_cast<__int128>(expiryUnix) - tokenMarginSeconds >
           static_cast<__int128>(nowUnixUtc);
}

std::string LoadCachedToken(const std::string& name) {
    return LoadCachedToken(name, NowUnixUtc());
}

std::string LoadCachedToken(const std::string& name, std::int64_t nowUnixUtc) {
    CheckTokenName(name);
    const auto expiry = ParseUnixSeconds(SettingsIniFile().ReadString(tokenExpireSection, name));
    if (!IsCachedTokenFresh(expiry, nowUnixUtc)) {
        return {};
    }
    const auto contents = ReadFileContents(TokenFile(name));
    if (!contents) {
        return {};
    }
    std::string_view bytes = *contents;
    std::string text;
    if (bytes.substr(0, Utf8ByteOrderMark.size()) == Utf8ByteOrderMark) {
        text = bytes.substr(Utf8ByteOrderMark.size());
    } else {
        text = Cp874ToUtf8(bytes);
    }
    return TrimControls(text);
}

std::string BoolToYN(bool value) {
    return value ? "Y" : "N";
}

namespace {

// Length of the UTF-8 character at the front; a malformed byte counts as one character.
std::size_t CharacterLength(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text.front());
    std::size_t length = 1;
    if (lead >= 0xC0 && lead < 0xE0) {
        length = 2;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        length = 3;
    } else if (lead >= 0xF0 && lead < 0xF8) {
        length = 4;
    }
    if (length > text.size()) {
        return 1;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            return 1;
        }
    }
    return length;
}

std::size_t CharacterCount(std::string_view text) {
    std::size_t count = 0;
    while (!text.empty()) {
        text.remove_prefix(CharacterLength(text));
        ++count;
    }
    return count;
}

}  // namespace

bool IsValidCitizenId(std::string_view id) {
    std::string digits;
    for (const char c : id) {
        if (c != '-' && c != ' ') {
            digits += c;
        }
    }
    if (CharacterCount(digits) != 13) {
        return false;
    }
    if (digits.front() == 'B' || digits.rfind("00", 0) == 0) {
        return true;
    }
    // Thirteen characters of which none is multi-byte: exactly 13 bytes to test as digits.
    if (digits.size() != 13 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    int sum = 0;
    for (int i = 0; i < 12; ++i) {
        sum += (13 - i) * (digits[i] - '0');
    }
    const int check = 11 - sum % 11;
    return check % 10 == digits[12] - '0';
}

}  // namespace mirun

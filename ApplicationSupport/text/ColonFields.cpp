/*
 * Picks one colon-separated field out of a string and pads text with leading zeros, counting
 * lengths in characters rather than bytes.
 */
#include "ApplicationSupport/text/ColonFields.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace mirun {
namespace {

constexpr int kMaxFields = 30;
const std::string kBlank = " ";

// Characters, not bytes: a Thai letter is three bytes of UTF-8 and one character. Every byte
// but a continuation byte starts a character.
std::size_t CharacterCount(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

}  // namespace

std::string GetColonField(const std::string& S, int Index) {
    // The character count must exceed Index: "4:68" has four characters, so Index 4 gives a blank
    // before any splitting.
    if (S.empty() || Index < 0 || Index > kMaxFields ||
        CharacterCount(S) <= static_cast<std::size_t>(Index)) {
        return kBlank;
    }
    const auto colons = std::count(S.begin(), S.end(), ':');
    // This catches too few colons for the field: "4:68" has one colon, so Index 3 gives a blank
    // here.
    if (colons < Index - 1) {
        return kBlank;
    }
    if (Index == 0) {
        return {};
    }

    std::array<std::string, kMaxFields> fields;
    // The prefilled blanks matter after a leading colon: ":4" has one colon and passes the check
    // above, but once that colon is dropped only one field fills, so Index 2 stays blank.
    fields.fill(kBlank);
    std::string_view rest(S);
    if (rest.front() == ':') {
        rest.remove_prefix(1);
    }
    std::size_t filled = 0;
    while (filled < fields.size()) {
        const std::size_t colon = rest.find(':');
        fields[filled++] = std::string(rest.substr(0, colon));
        if (colon == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(colon + 1);
    }
    return fields[static_cast<std::size_t>(Index - 1)];
}

std::string PadLeftZero(const std::string& S, int Width) {
    const std::size_t length = CharacterCount(S);
    if (Width <= 0 || length >= static_cast<std::size_t>(Width)) {
        return S;
    }
    // The width counts characters, not bytes: "5" with Width 3 gives "005".
    return std::string(static_cast<std::size_t>(Width) - length, '0') + S;
}

}  // namespace mirun

/*
 * Converts between code page 874 bytes and UTF-8 using one table of the 128 upper-half code
 * points, built at compile time. Bytes below 0x80 pass through unchanged in both directions.
 * Encoding looks code points up in a reverse map built from that same table on first use, so a
 * byte decoded by Cp874ToUtf8 encodes back to itself.
 */
#include "ApplicationSupport/text/CodePage874.h"

#include <array>
#include <cstdint>
#include <unordered_map>

#include "ApplicationSupport/text/Utf8.h"

namespace mirun {
namespace {

// Code points of the bytes 0x80..0xFF.
constexpr std::array<char32_t, 128> BuildUpperHalf() {
    std::array<char32_t, 128> table{};
    for (unsigned i = 0; i < 128; ++i) {
        table[i] = 0x80 + i;  // undefined bytes keep their own value
    }
    table[0x80 - 0x80] = 0x20AC;
    table[0x85 - 0x80] = 0x2026;
    table[0x91 - 0x80] = 0x2018;
    table[0x92 - 0x80] = 0x2019;
    table[0x93 - 0x80] = 0x201C;
    table[0x94 - 0x80] = 0x201D;
    table[0x95 - 0x80] = 0x2022;
    table[0x96 - 0x80] = 0x2013;
    table[0x97 - 0x80] = 0x2014;
    // These bytes map to consecutive code points: 0xA1 gives U+0E01, 0xA2 gives U+0E02, and so on
    // up to 0xDA, which gives U+0E3A.
    for (unsigned byte = 0xA1; byte <= 0xDA; ++byte) {
        table[byte - 0x80] = 0x0E01 + (byte - 0xA1);
    }
    // This second run is also consecutive: 0xDF gives U+0E3F and 0xFB gives U+0E5B.
    for (unsigned byte = 0xDF; byte <= 0xFB; ++byte) {
        table[byte - 0x80] = 0x0E3F + (byte - 0xDF);
    }
    return table;
}

constexpr auto upperHalf = BuildUpperHalf();

const std::unordered_map<char32_t, unsigned char>& ReverseTable() {
    // As a function-local static, the map is built once, on the first call, and every later call
    // shares it.
    static const auto reverse = [] {
        std::unordered_map<char32_t, unsigned char> map;
        for (unsigned i = 0; i < 128; ++i) {
            map.emplace(upperHalf[i], static_cast<unsigned char>(0x80 + i));
        }
        return map;
    }();
    return reverse;
}

// Decodes one UTF-8 sequence at text[pos]; a malformed byte decodes as U+FFFD and advances one.
char32_t NextCodePoint(std::string_view text, size_t& pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    int length = lead < 0x80           ? 1
                 : (lead >> 5) == 0x6  ? 2
                 : (lead >> 4) == 0xE  ? 3
                 : (lead >> 3) == 0x1E ? 4
                                       : 0;
    // A lead byte that is itself a continuation byte, or whose sequence runs past the end, decodes
    // as U+FFFD. Advancing only one byte lets the following byte start a new sequence.
    if (length == 0 || pos + length > text.size()) {
        ++pos;
        return 0xFFFD;
    }
    // 0x7F >> length keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. For E0 B8 81 the value goes 0, then 0x38, then U+0E01.
    char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80) {
            ++pos;
            return 0xFFFD;
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    pos += length;
    return cp;
}

}  // namespace

std::string Cp874ToUtf8(std::string_view bytes) {
    std::string out;
    // Every table entry is below U+10000, so no input byte needs more than three UTF-8 bytes.
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        AppendUtf8(out, byte < 0x80 ? char32_t{byte} : upperHalf[byte - 0x80]);
    }
    return out;
}

ByteString Utf8ToCp874(std::string_view text) {
    ByteString out;
    out.reserve(text.size());
    const auto& reverse = ReverseTable();
    for (size_t pos = 0; pos < text.size();) {
        const char32_t cp = NextCodePoint(text, pos);
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (auto found = reverse.find(cp); found != reverse.end()) {
            out += static_cast<char>(found->second);
        } else {
            // U+FFFD is not in the reverse map, so each malformed byte also becomes one '?'.
            out += '?';
        }
    }
    return out;
}

}  // namespace mirun

#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace mirun::test {

// Texts and pages of the hostile shapes servers may send.

inline std::string Repeat(const std::string& piece, std::size_t times) {
    std::string text;
    text.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

// `inner` inside `depth` openings and their closings.
inline std::string Nested(const std::string& open, const std::string& close, std::size_t depth,
                          const std::string& inner = "deep") {
    return Repeat(open, depth) + inner + Repeat(close, depth);
}

// Tables each in the one cell of the table around it.
inline std::string NestedTables(std::size_t depth, const std::string& inner = "deep") {
    return Nested("<table><tr><td>", "</td></tr></table>", depth, inner);
}

}  // namespace mirun::test

namespace mirun::test {

// Text shapes whose layout costs more than their length says, each about `bytes` long: by
// grapheme cluster, by line break, by tab and by invalid UTF-8.
struct TextShape {
    std::string name;
    std::string text;
};

inline std::string Filled(const std::string& piece, std::size_t bytes) {
    return Repeat(piece, std::max<std::size_t>(bytes / piece.size(), 1));
}

// The pictures from U+1F300 on, one after another, about `bytes` long.
inline std::string DifferentEmoji(std::size_t bytes) {
    constexpr char32_t kFirst = 0x1F300;
    constexpr char32_t kCount = 0x350;  // to U+1F64F
    std::string text;
    for (std::size_t i = 0; i < std::max<std::size_t>(bytes / 4, 1); ++i) {
        const char32_t code = kFirst + static_cast<char32_t>(i % kCount);
        text += static_cast<char>(0xF0 | (code >> 18));
        text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    }
    return text;
}

inline std::vector<TextShape> CostlyTextShapes(std::size_t bytes) {
    return {
        {"emoji", Filled("\xF0\x9F\x98\x80", bytes)},
        // Each new picture is scaled from the colour font once.
        {"different emoji", DifferentEmoji(bytes)},
        // A family (four people joined by ZWJ) and a flag (two regional indicators).
        {"emoji ZWJ sequences",
         Filled("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80"
                "\x8D\xF0\x9F\x91\xA6",
                bytes)},
        {"flags", Filled("\xF0\x9F\x87\xB9\xF0\x9F\x87\xAD", bytes)},
        {"combining marks on one letter", "a" + Filled("\xCC\x81", bytes)},
        {"invalid UTF-8", Filled("\xC3\x28\xE2\x82\xF0\x9F\x98", bytes)},
        {"lone continuation bytes", "x" + std::string(bytes, '\x80')},
        {"U+2028 line separators", Filled("ab\xE2\x80\xA8", bytes)},
        {"U+2029 paragraph separators", Filled("ab\xE2\x80\xA9", bytes)},
        {"tabs", std::string(bytes, '\t')},
    };
}

// What a card or a server may send that looks like HTML: Qt would lay it out as rich text and
// load the pictures it names.
inline std::string PictureTag(const std::string& path) {
    return "<img src=\"" + path + "\">";
}
inline const std::string kBoldTag = "<b>bold</b>";

}  // namespace mirun::test

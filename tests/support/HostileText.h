#pragma once

#include <cstddef>
#include <string>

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

#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mirun {

// UTF-8 continuation bytes are 10xxxxxx: a character starts at any other byte.
constexpr bool IsUtf8Continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The first count characters of UTF-8 text, never cutting one in half.
std::string FirstCharacters(std::string_view text, std::size_t count);

// Where a cut of UTF-8 text at `at` keeps whole characters: `at` itself, or the start of the
// character it falls inside, but never before `floor`. A cut at the text's end stays there.
std::size_t CharacterStartAtOrBefore(std::string_view text, std::size_t at, std::size_t floor = 0);

}  // namespace mirun

/*
 * Cuts UTF-8 text only where a character starts, by stepping over continuation bytes.
 */
#include "ApplicationSupport/text/FirstCharacters.h"

namespace mirun {

std::string FirstCharacters(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    // Each pass takes one character's lead byte and all its continuation bytes: a single Thai
    // letter with count 1 gives end 3.
    for (std::size_t characters = 0; end < text.size() && characters < count; ++characters) {
        ++end;
        while (end < text.size() && IsUtf8Continuation(text[end])) {
            ++end;
        }
    }
    return std::string(text.substr(0, end));
}

std::size_t CharacterStartAtOrBefore(std::string_view text, std::size_t at, std::size_t floor) {
    while (at > floor && at < text.size() && IsUtf8Continuation(text[at])) {
        --at;
    }
    return at;
}

}  // namespace mirun

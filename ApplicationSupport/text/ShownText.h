#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mirun {

// What an officer reads of a text from outside in a box, a label or a caption. Laying out more
// (a megabyte on one line, half a million lines) holds the screen for seconds and costs
// hundreds of megabytes; the whole text stays in the log.
inline constexpr std::size_t kShownTextCharacters = 2000;
inline constexpr std::size_t kShownTextLines = 40;
// Ends a text that was cut.
inline constexpr char kShownTextCut[] = "…";

// The text whole when it is within the bounds; otherwise its first characters up to the bound
// of characters or the end of the last line allowed, whichever comes first, followed by "…".
// A cut falls between UTF-8 characters. CR LF, LF and a lone CR each end a line.
std::string BoundShownText(std::string_view text, std::size_t characters = kShownTextCharacters,
                           std::size_t lines = kShownTextLines);

}  // namespace mirun

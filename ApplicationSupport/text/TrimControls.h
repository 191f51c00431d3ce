#pragma once

#include <string>
#include <string_view>

namespace mirun {

// The text without the control characters and blanks (bytes 0 to 32) at either end; the view
// points into text. Card fields, typed codes and token files all arrive padded this way.
std::string_view TrimControlsView(std::string_view text);

// The same, as a text of its own.
inline std::string TrimControls(std::string_view text) {
    return std::string(TrimControlsView(text));
}

}  // namespace mirun

#pragma once

#include <string>
#include <string_view>

namespace mirun {

// The calling thread's stack as text, innermost frame first and starting at the caller of this
// routine: each frame's symbol (or "?" when the symbols cannot be had), separator between
// frames, at most maxFrames frames. Allocates: not for a signal handler (the crash report
// writes its own).
std::string StackText(std::string_view separator, int maxFrames);

}  // namespace mirun

/*
 * Turns the calling thread's backtrace into one string of frame symbols, leaving out StackText's
 * own frame.
 */
#include "ApplicationSupport/log/StackText.h"

#include <execinfo.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace mirun {

std::string StackText(std::string_view separator, int maxFrames) {
    if (maxFrames <= 0) {
        return {};
    }
    // One more frame than asked: this routine's own, which is left out.
    std::vector<void*> frames(static_cast<std::size_t>(maxFrames) + 1);
    const int count = ::backtrace(frames.data(), static_cast<int>(frames.size()));
    const std::unique_ptr<char*, decltype(&std::free)> symbols(
        ::backtrace_symbols(frames.data(), count), &std::free);
    std::string text;
    // Index 0 is StackText itself, so output starts at 1; maxFrames 3 captures up to 4 frames and
    // shows up to 3.
    for (int i = 1; i < count; ++i) {
        if (i > 1) {
            text += separator;
        }
        // backtrace_symbols gives null on failure; every frame then shows "?".
        text += symbols ? symbols.get()[i] : "?";
    }
    return text;
}

}  // namespace mirun

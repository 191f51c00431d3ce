#pragma once

#include <string>
#include <string_view>

namespace mirun {

// Where a guarded failure's text goes; null is the main log's errors.
using FailureLog = void (*)(const std::string& text);

// The text of the exception being handled: its what(), or "unknown error" for one that is no
// std::exception. Only inside a catch block.
std::string CurrentFailureText();

// Logs the exception being handled as "<name> : <what>", or "<name> : unknown error" for one
// that is no std::exception. Only inside a catch block; never throws.
void LogCurrentFailure(std::string_view name, FailureLog log = nullptr) noexcept;

// Runs an event handler (a form's, a slot, a timer) so that nothing it throws leaves the event
// loop: the failure is logged under the handler's name. True when the handler ran through.
template <typename Handler>
bool RunGuardedHandler(std::string_view name, Handler&& handler) noexcept {
    try {
        handler();
        return true;
    } catch (...) {
        LogCurrentFailure(name);
    }
    return false;
}

}  // namespace mirun

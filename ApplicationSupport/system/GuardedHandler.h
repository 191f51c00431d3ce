#pragma once

#include <string>
#include <string_view>
#include <utility>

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
// loop: onFailure(name) is called inside the catch, and must not throw itself. True when the
// handler ran through.
template <typename Handler, typename OnFailure>
bool RunGuardedHandler(std::string_view name, Handler&& handler, OnFailure&& onFailure) noexcept {
    try {
        handler();
        return true;
    } catch (...) {
        onFailure(name);
    }
    return false;
}

// As above, the failure logged under the handler's name.
template <typename Handler>
bool RunGuardedHandler(std::string_view name, Handler&& handler) noexcept {
    return RunGuardedHandler(name, std::forward<Handler>(handler),
                             [](std::string_view failed) { LogCurrentFailure(failed); });
}

}  // namespace mirun

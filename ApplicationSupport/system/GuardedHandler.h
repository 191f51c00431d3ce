#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "ApplicationSupport/log/LogSession.h"

namespace mirun {

// Runs an event handler (a form's, a slot, a timer) so that nothing it throws leaves the event
// loop: the failure is logged under the handler's name. True when the handler ran through.
template <typename Handler>
bool RunGuardedHandler(std::string_view name, Handler&& handler) noexcept {
    try {
        handler();
        return true;
    } catch (const std::exception& e) {
        MainLog().Error(std::string(name) + " : " + e.what());
    } catch (...) {
        MainLog().Error(std::string(name) + " : unknown error");
    }
    return false;
}

}  // namespace mirun

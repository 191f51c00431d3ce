/*
 * Turns the exception being handled into text and logs it to the given log or to the main log's
 * errors.
 */
#include "ApplicationSupport/system/GuardedHandler.h"

#include <exception>

#include "ApplicationSupport/log/LogSession.h"

namespace mirun {

std::string CurrentFailureText() {
    try {
        // Rethrowing the active exception lets the catch clauses tell a std::exception from
        // anything else.
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

void LogCurrentFailure(std::string_view name, FailureLog log) noexcept {
    try {
        const std::string text = std::string(name) + " : " + CurrentFailureText();
        if (log != nullptr) {
            log(text);
        } else {
            MainLog().Error(text);
        }
    } catch (...) {
        // A log that fails cannot report itself.
    }
}

}  // namespace mirun

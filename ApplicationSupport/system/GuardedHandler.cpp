#include "ApplicationSupport/system/GuardedHandler.h"

#include <exception>

#include "ApplicationSupport/log/LogSession.h"

namespace mirun {

void LogCurrentFailure(std::string_view name, FailureLog log) noexcept {
    try {
        std::string text = std::string(name) + " : ";
        try {
            throw;
        } catch (const std::exception& e) {
            text += e.what();
        } catch (...) {
            text += "unknown error";
        }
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

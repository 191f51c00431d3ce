/*
 * Decides whether the process runs under a Thai locale by comparing the language part of the
 * locale in force with "th", ignoring case.
 */
#include "station/startup/ThaiCodePage.h"

#include <cstdlib>

#include "ApplicationSupport/invocation/Rtti.h"

namespace mirun {

std::string LocaleInForce() {
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    return {};
}

bool LocaleNamesThai(std::string_view locale) {
    // language[_territory][.codeset][@modifier]
    const auto end = locale.find_first_of("_.@");
    return SameTextIgnoringCase(locale.substr(0, end), "th");
}

bool IsThaiCodePage() {
    return LocaleNamesThai(LocaleInForce());
}

}  // namespace mirun

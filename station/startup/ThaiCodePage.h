#pragma once

#include <string>
#include <string_view>

namespace mirun {

// The locale that decides the program's texts: LC_ALL, else LC_CTYPE, else LANG, the first
// that is set and not empty; empty when none is.
std::string LocaleInForce();

// True when a locale name ("th", "th_TH.UTF-8", "th_TH.TIS-620@x") names the Thai language.
bool LocaleNamesThai(std::string_view locale);

// The station only runs where the locale in force is Thai.
bool IsThaiCodePage();

}  // namespace mirun

#pragma once

#include <string>
#include <string_view>

#include "ApplicationSupport/time/DateTime.h"

namespace mirun {

// Formats a date with the year in the Buddhist era (Gregorian + 543): a fixed set of patterns,
// and for any other format its "eeee", "ee", "yyyy" or "yy" replaced by the Buddhist year before
// the general date formatting. A date that cannot be formatted is logged and gives "".
// Never throws.
std::string FormatThaiDate(std::string_view format, TDateTime date) noexcept;

}  // namespace mirun

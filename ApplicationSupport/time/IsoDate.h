#pragma once

#include <string>

#include "ApplicationSupport/time/DateTime.h"

namespace mirun {

// How much of a date is known: a card may give the year alone, or the year and the month.
enum class IsoDatePrecision { Day, Month, Year };

// "yyyy-mm-dd" (Gregorian year) as requests carry dates; the parts that are not known are
// written "00": "yyyy-mm-00" or "yyyy-00-00". Throws std::out_of_range for a value outside
// IsDateTimeInRange.
std::string IsoDate(TDateTime date, IsoDatePrecision precision = IsoDatePrecision::Day);

}  // namespace mirun

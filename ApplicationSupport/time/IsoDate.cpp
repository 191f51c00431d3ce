/*
 * Builds the request form of a date, writing 0 for the parts its precision leaves unknown.
 */
#include "ApplicationSupport/time/IsoDate.h"

#include <cstdio>

namespace mirun {

std::string IsoDate(TDateTime date, IsoDatePrecision precision) {
    const DateParts parts = DecodeDate(date);
    // Year precision zeroes the month as well, so 17 May 2024 gives 2024-00-00.
    const int month = precision == IsoDatePrecision::Year ? 0 : parts.month;
    const int day = precision == IsoDatePrecision::Day ? parts.day : 0;
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", parts.year, month, day);
    return text;
}

}  // namespace mirun

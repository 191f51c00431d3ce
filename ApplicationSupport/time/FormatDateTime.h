#pragma once

#include <array>
#include <string>
#include <string_view>

#include "ApplicationSupport/time/DateTime.h"

namespace mirun {

// The locale texts the general date formatting uses. The default is the station's Thai
// settings, built in because the machine need not have a Thai locale. Day names start with
// Sunday.
struct DateFormatSettings {
    std::array<std::string, 12> shortMonthNames;
    std::array<std::string, 12> longMonthNames;
    std::array<std::string, 7> shortDayNames;
    std::array<std::string, 7> longDayNames;
    std::string shortDateFormat;
    std::string longDateFormat;
    std::string shortTimeFormat;
    std::string longTimeFormat;
    std::string dateSeparator;
    std::string timeSeparator;
    std::string timeAMString;
    std::string timePMString;
};

const DateFormatSettings& ThaiFormatSettings();

// Formats a date-time with the platform's format specifiers:
//   c  short date, then the long time unless the time is midnight
//   d dd  day; ddd dddd  short / long day name; ddddd dddddd  short / long date
//   m mm  month; mmm mmmm  short / long month name; "m" / "mm" right after an hour means minutes
//   yy yyyy  year (Gregorian); h hh  hour; n nn  minute; s ss  second; z zzz  millisecond
//   t tt  short / long time; am/pm a/p ampm  12-hour clock markers
//   /  date separator; :  time separator; "..." '...'  copied as they are
// Letters are case-insensitive; any other character is copied. Throws std::out_of_range for a
// date-time outside the years 1 to 9999.
std::string FormatDateTime(std::string_view format, TDateTime value,
                           const DateFormatSettings& settings = ThaiFormatSettings());

}  // namespace mirun

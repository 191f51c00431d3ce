#pragma once

#include <cstdint>
#include <optional>

namespace mirun {

// The station's date-time value: days since 1899-12-30 00:00 as a double, the time of day as
// the fraction. 0 stands for "no date" and shows as the year 1899.
using TDateTime = double;

constexpr TDateTime UnixEpochDateTime = 25569.0;  // 1970-01-01 00:00:00

struct DateParts {
    int year = 0;
    int month = 0;
    int day = 0;
};

struct TimeParts {
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

bool IsValidDate(int year, int month, int day);
// True for a finite value from 0001-01-01 00:00 up to the end of 9999-12-31.
bool IsDateTimeInRange(TDateTime value);
std::optional<TDateTime> TryEncodeDate(int year, int month, int day);
// Throws std::invalid_argument for a date that does not exist.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond = 0);

// The decoders throw std::out_of_range for a value outside IsDateTimeInRange.
DateParts DecodeDate(TDateTime value);
TimeParts DecodeTime(TDateTime value);
// Day of the week, 1 for Sunday to 7 for Saturday.
int DayOfWeek(TDateTime value);

// Whole seconds since 1970-01-01 00:00:00, the value taken as it is (no time-zone conversion).
std::int64_t DateTimeToUnix(TDateTime value);
TDateTime UnixToDateTime(std::int64_t seconds);

TDateTime NowLocal();
std::int64_t NowUnixUtc();

}  // namespace mirun

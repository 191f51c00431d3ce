/*
 * Checks the date helpers against fixed day numbers. A TDateTime counts days from 30 December 1899
 * (day 0), with the time of day as its fraction, and the Unix conversions count whole seconds from
 * the Unix epoch day with no time-zone shift, so one day is 86400 seconds either way.
 */
#include "ApplicationSupport/time/DateTime.h"

#include <gtest/gtest.h>

namespace mirun {
namespace {

TEST(DateTime, PlatformDayNumbers) {
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
    EXPECT_EQ(EncodeDate(1970, 1, 1), UnixEpochDateTime);
    EXPECT_EQ(EncodeDate(2025, 3, 5), 45721.0);
    EXPECT_THROW(EncodeDate(2025, 2, 29), std::invalid_argument);
    EXPECT_FALSE(TryEncodeDate(2025, 13, 1));
}

TEST(DateTime, DecodesDateAndTime) {
    const TDateTime value = EncodeDateTime(2024, 2, 29, 13, 45, 30, 250);
    const auto date = DecodeDate(value);
    const auto time = DecodeTime(value);
    EXPECT_EQ(date.year, 2024);
    EXPECT_EQ(date.month, 2);
    EXPECT_EQ(date.day, 29);
    EXPECT_EQ(time.hour, 13);
    EXPECT_EQ(time.minute, 45);
    EXPECT_EQ(time.second, 30);
    EXPECT_EQ(time.millisecond, 250);
    EXPECT_EQ(DecodeDate(0).year, 1899);
    // Wednesday giving 4 means the count starts with Sunday as 1.
    EXPECT_EQ(DayOfWeek(EncodeDate(2025, 3, 5)), 4);  // a Wednesday
}

TEST(DateTime, UnixSecondsWithoutTimeZone) {
    EXPECT_EQ(DateTimeToUnix(EncodeDate(1970, 1, 2)), 86400);
    EXPECT_EQ(DateTimeToUnix(EncodeDate(1969, 12, 31)), -86400);
    EXPECT_EQ(DateTimeToUnix(UnixToDateTime(1741132800)), 1741132800);
}

}  // namespace
}  // namespace mirun

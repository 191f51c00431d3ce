/*
 * Pins FormatDateTime's output for one fixed afternoon, under the Thai settings and under changed
 * settings. The cases cover each specifier family, quoted literals, letters copied as they are,
 * and the 12-hour markers. They also cover midnight, where "c" drops its time part, and the range
 * check that throws std::out_of_range for values outside years 1 to 9999 or that are not finite.
 */
#include "ApplicationSupport/time/FormatDateTime.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace mirun {
namespace {

// Wednesday 5 March 2025, 14:07:09.045.
const TDateTime afternoon = EncodeDateTime(2025, 3, 5, 14, 7, 9, 45);

// One format string and the text it must give; the loop streams the format on failure, so the
// failing case is named.
struct Case {
    const char* format;
    const char* expected;
};

TEST(FormatDateTime, SpecifiersWithThaiSettings) {
    // "c" and "ddddd" follow the settings' shortDateFormat and longTimeFormat, as the last test
    // shows, so these expectations change with ThaiFormatSettings.
    const Case cases[] = {
        {"c", "5/3/2025 14:07:09"},
        {"d dd ddd dddd", "5 05 พ. พุธ"},
        {"ddddd", "5/3/2025"},
        {"dddddd", "5 มีนาคม 2025"},
        {"m mm mmm mmmm", "3 03 มี.ค. มีนาคม"},
        {"MMMMM", "มีนาคม"},
        {"y yy yyy yyyy", "25 25 2025 2025"},
        {"h hh n nn s ss z zz zzz", "14 14 7 07 9 09 45 45 045"},
        {"hhh:nnn", "14:07"},
        {"hh:mm", "14:07"},  // m after an hour means minutes
        {"h mm:ss", "14 07:09"},
        {"mm hh", "03 14"},
        {"t", "14:07"},
        {"tt", "14:07:09"},
        {"yyyy/mm/dd", "2025/03/05"},
        {"HH:NN:SS", "14:07:09"},
        {"h:nn am/pm", "2:07 pm"},
        {"h:nn AM/PM", "2:07 PM"},
        {"h a/p", "2 p"},
        {"hh ampm", "02 PM"},
        {"am/pm h", "pm 2"},  // the marker turns later hours to the 12-hour clock
        {"'dd' \"mm\" dd", "dd mm 05"},
        {"'h am/pm' h", "h am/pm 14"},
        {"'unclosed", "unclosed"},
        {"e g x, ee", "e g x, ee"},
        {"วันที่ d", "วันที่ 5"},
        {"", "5/3/2025 14:07:09"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatDateTime(c.format, afternoon), c.expected) << c.format;
    }
}

TEST(FormatDateTime, MidnightAndMorningHours) {
    const TDateTime midnight = EncodeDate(2025, 3, 5);
    // With no fraction, "c" gives only the date, not a 00:00:00 time.
    EXPECT_EQ(FormatDateTime("c", midnight), "5/3/2025");
    // Hour 0 on the 12-hour clock prints as 12.
    EXPECT_EQ(FormatDateTime("h am/pm", midnight), "12 am");
    EXPECT_EQ(FormatDateTime("h:nn ampm", EncodeDateTime(2025, 3, 5, 9, 5, 0)), "9:05 AM");
    EXPECT_EQ(FormatDateTime("dd/mm/yyyy", 0), "30/12/1899");
    // Before 1899 the fraction still counts forward from midnight.
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn", EncodeDateTime(1800, 1, 1, 6, 0, 0)),
              "1800-01-01 06:00");
}

TEST(FormatDateTime, OtherSettingsAndSelfNamingFormats) {
    DateFormatSettings settings = ThaiFormatSettings();
    settings.dateSeparator = "-";
    settings.timeSeparator = ".";
    EXPECT_EQ(FormatDateTime("yyyy/mm/dd hh:nn", afternoon, settings), "2025-03-05 14.07");

    // Both named formats now contain named formats; the output is only the literal spaces, since
    // nested named formats print nothing.
    settings.shortDateFormat = "ddddd c";
    settings.longTimeFormat = "tt";
    // A named format inside a named format gives nothing, so the formats cannot recurse.
    EXPECT_EQ(FormatDateTime("ddddd", afternoon, settings), "  ");
    EXPECT_EQ(FormatDateTime("c", afternoon, settings), "   ");
}

TEST(FormatDateTime, RefusesDateTimesOutOfRange) {
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd", EncodeDate(1, 1, 1)), "0001-01-01");
    EXPECT_EQ(
        FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", EncodeDateTime(9999, 12, 31, 23, 59, 59, 999)),
        "9999-12-31 23:59:59.999");
    // Each value fails the range check: a day either side of the supported span, a fraction that
    // rounds past the last millisecond of 9999, huge magnitudes, NaN and infinity.
    const TDateTime outOfRange[] = {
        EncodeDate(1, 1, 1) - 1,
        EncodeDate(9999, 12, 31) + 1,
        EncodeDate(9999, 12, 31) + 0.9999999999,  // rounds into the year 10000
        1e18,
        -1e18,
        std::nan(""),
        INFINITY,
    };
    for (const TDateTime value : outOfRange) {
        EXPECT_THROW(FormatDateTime("hh:nn", value), std::out_of_range) << value;
    }
}

}  // namespace
}  // namespace mirun

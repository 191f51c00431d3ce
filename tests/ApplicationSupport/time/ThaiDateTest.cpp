/*
 * Checks FormatThaiDate, which shows years in the Buddhist era: the Gregorian year plus 543, so
 * 2025 gives 2568, or 68 with two digits. A list of fixed patterns has set answers. Any other
 * format first has its lower-case year tokens replaced, and the rest then goes through general
 * formatting with its usual specifiers. A value the formatter refuses is logged as a message, not
 * as an error, and yields an empty string.
 */
#include "ApplicationSupport/time/ThaiDate.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/CapturedLog.h"

namespace mirun {
namespace {

// Wednesday 5 March 2025 (Buddhist year 2568), 14:07:09.
const TDateTime date = EncodeDateTime(2025, 3, 5, 14, 7, 9);

struct Case {
    const char* format;
    const char* expected;
};

TEST(ThaiDate, FixedPatterns) {
    const Case cases[] = {
        {"ddmmyy", "050368"},
        {"yymmdd", "680305"},
        {"dd/mm/yy", "05/03/68"},
        {"dd/mm/ee", "05/03/68"},
        {"dd/mm/yyyy", "05/03/2568"},
        {"dd-mm-yyyy", "05-03-2568"},
        {"yyyy-mm-dd", "2568-03-05"},
        {"d/m/yyyy", "5/3/2568"},
        {"dd mmmm yyyy", "05 มีนาคม 2568"},
        {"d m yyyy", "5 3 2568"},
        {"d mmmm yyyy", "5 มีนาคม 2568"},
        {"d mmmm yy", "5 มีนาคม 68"},
        {"mmmm yyyy", "มีนาคม 2568"},
        {"d mmm yyyy", "5 มี.ค. 2568"},
        {"yyyy", "2568"},
        {"eeee", "2568"},
        {"yy/mm/dd", "68/03/05"},
        {"mm/yy", "03/68"},
        {"yy/mm", "68/03"},
        {"mmyy", "0368"},
        {"mm/ee", "03/68"},
        {"yymm", "6803"},
        {"yymmddhhnnss", "680305140709"},
        {"yy", "68"},
        {"ee", "68"},
        {"eemmddhhnnss", "680305140709"},
        {"mm", "03"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatThaiDate(c.format, date), c.expected) << c.format;
    }
}

TEST(ThaiDate, OtherFormatsBySubstitutionThenGeneralFormatting) {
    // With "yyyy" or "eeee" present, the short token is left in place; a leftover "yy" then
    // reaches general formatting as the Gregorian 25.
    const Case cases[] = {
        {"d/m/yy", "5/3/68"},
        {"hh:nn", "14:07"},
        {"eeee ee", "2568 ee"},  // with "eeee" present a lone "ee" is left alone
        {"ee-mm", "68-03"},
        {"yyyy yy", "2568 25"},    // "yy" outside "yyyy" stays the Gregorian year
        {"DD/MM/YY", "05/03/25"},  // upper case is not substituted
        {"dd/mm/yyyy hh:nn", "05/03/2568 14:07"},
        {"'yy' yy", "68 68"},  // substitution does not know about quotes
        {"วันที่ d mmmm yyyy", "วันที่ 5 มีนาคม 2568"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatThaiDate(c.format, date), c.expected) << c.format;
    }
    // The station's dates are four-digit Buddhist years; early ones still format.
    EXPECT_EQ(FormatThaiDate("dd/mm/yyyy", EncodeDate(1, 1, 1)), "01/01/544");
}

TEST(ThaiDate, DateOutOfRangeIsLoggedAndGivesEmpty) {
    test::CapturedLog log;
    // 1e9 days is far past year 9999, and NaN is no date at all; both are logged once each.
    EXPECT_EQ(FormatThaiDate("d mmmm yyyy", 1e9), "");
    EXPECT_EQ(FormatThaiDate("hh:nn", std::nan("")), "");
    ASSERT_EQ(log.Messages().size(), 2u);
    EXPECT_NE(log.Messages()[0].find("Invalid date-time value"), std::string::npos);
    EXPECT_TRUE(log.Errors().empty());
}

}  // namespace
}  // namespace mirun

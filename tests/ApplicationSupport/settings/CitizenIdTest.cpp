/*
 * Checks IsValidCitizenId against a table of identifiers, each paired with the outcome it must
 * give and a note printed on failure. The cases cover the check digit, dashes and blanks between
 * groups, wrong lengths, the B and 00 prefixes that skip the digit check, and multi-byte UTF-8
 * text, which is counted in characters rather than bytes.
 */
#include <string>

#include <gtest/gtest.h>

#include "ApplicationSupport/settings/SettingsStore.h"

namespace mirun {
namespace {

TEST(CitizenId, CheckDigitAndItsExceptions) {
    struct Case {
        std::string id;
        bool valid;
        const char* why;
    };
    // For 1234567890121 the first twelve digits weighted 13 down to 2 sum to 352. 352 mod 11 is 0
    // and 11 minus 0 is 11, whose last digit 1 must equal the thirteenth digit, as the first note
    // says.
    const Case cases[] = {
        {"1234567890121", true, "sum 352, remainder 0: check 11 gives 1"},
        {"1234567890120", false, "check 11 is not 0"},
        {"1000000000050", true, "remainder 1: check 10 gives 0"},
        {"1000000000051", false, "check 10 is not 1"},
        {"3100000000136", true, "remainder 5: check 6"},
        {"3100000000137", false, "wrong check digit"},
        {"1-2345-67890-12-1", true, "dashes between the groups"},
        {"1 2345 67890 12 1", true, "blanks between the groups"},
        {" 1-2345 67890-12-1 ", true, "dashes and blanks anywhere"},
        {"1-2345-67890-12-2", false, "dashes do not excuse a wrong check digit"},
        {"123456789012", false, "12 digits"},
        {"12345678901210", false, "14 digits"},
        {"", false, "empty"},
        {"-- --", false, "only separators"},
        {"B123456789012", true, "B and 12 characters pass unchecked"},
        {"Bxxxxxxxxxxxx", true, "B and any 12 characters"},
        {"B12345678901\xE0\xB8\x81", true, "a Thai letter is one character"},
        {"B12345678901", false, "B and 11 characters"},
        {"b123456789012", false, "lower-case b is checked as a digit"},
        {"00abcdefghijk", true, "00 and any 11 characters"},
        {"0012345678901", true, "00 and 11 digits"},
        {"0a12345678901", false, "a single 0 is checked"},
        {"00abcdefghij", false, "00 with 10 characters"},
        {"12345678901a1", false, "a letter among the digits"},
        {"123456789012\xE0\xB8\x81", false, "a Thai letter in place of the check digit"},
        {"1234567890\xE0\xB8\x81\x32\x31", false, "a Thai letter in place of a digit"},
        {"1234567890\xE0\xB8\x81", false, "12 characters although 13 bytes"},
        {"12345678901\xFF\x31", false, "malformed UTF-8"},
        {"\xD9\xA1\x32\x33\x34\x35\x36\x37\x38\x39\x30\x31\x32\x31", false,
         "an Arabic-Indic one is no digit"},
    };
    // Every case is checked even after one fails, and the message shows the input and its note.
    for (const auto& c : cases) {
        EXPECT_EQ(IsValidCitizenId(c.id), c.valid) << "\"" << c.id << "\": " << c.why;
    }
}

}  // namespace
}  // namespace mirun

#include "ApplicationSupport/text/ColonFields.h"

#include <string>

#include <gtest/gtest.h>

namespace mirun {
namespace {

struct ColonCase {
    std::string text;
    int index;
    std::string expected;
};

TEST(GetColonField, Table) {
    const ColonCase cases[] = {
        {"4:68:5:30", 1, "4"},
        {"4:68:5:30", 2, "68"},
        {"4:68:5:30", 4, "30"},
        {"4:68:5:30", 5, " "},  // fewer colons than the index needs
        {"", 1, " "},
        {"", 0, " "},
        {"5", 1, " "},  // the text is not longer than the index
        {"a::b", 2, ""},
        {"a::b", 3, "b"},
        {"a::b", 0, ""},
        {"ab:", 2, ""},    // an empty piece after the last colon
        {":x:y", 1, "x"},  // one leading colon is dropped
        {"::x", 1, ""},    // only one
        {"4:68:5", 4, " "},
        {"1:2:3:4", 31, " "},
        {"1:2:3:4", -1, " "},
        // Lengths in characters: a Thai letter is three bytes and one character.
        {"ก:", 2, " "},
        {"ก:ข", 2, "ข"},
        {"กข:ค", 2, "ค"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetColonField(c.text, c.index), c.expected)
            << "\"" << c.text << "\" index " << c.index;
    }
}

TEST(GetColonField, KeepsThirtyFieldsAndDropsTheRest) {
    std::string text;
    for (int i = 1; i <= 32; ++i) {
        text += std::to_string(i) + (i < 32 ? ":" : "");
    }
    EXPECT_EQ(GetColonField(text, 30), "30");
    EXPECT_EQ(GetColonField(text, 29), "29");
}

TEST(PadLeftZero, Table) {
    EXPECT_EQ(PadLeftZero("7", 2), "07");
    EXPECT_EQ(PadLeftZero("123", 2), "123");
    EXPECT_EQ(PadLeftZero("5", 4), "0005");
    EXPECT_EQ(PadLeftZero("", 2), "00");
    EXPECT_EQ(PadLeftZero(" ", 4), "000 ");
    EXPECT_EQ(PadLeftZero("12", 0), "12");
    EXPECT_EQ(PadLeftZero("12", -3), "12");
    EXPECT_EQ(PadLeftZero("ก", 3), "00ก");
    EXPECT_EQ(PadLeftZero("กขค", 2), "กขค");
}

}  // namespace
}  // namespace mirun

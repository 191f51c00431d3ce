/*
 * Tests the parsers that turn raw card fields into record values: the colon field splitter, the
 * citizen ID, names split at '#', birth dates with their fallbacks and flags, issue and expiry
 * dates, sex and the address with its village, road and location parts. Inputs are built as code
 * page 874 bytes with the card's blank padding, and each table lists raw input beside the expected
 * values.
 */
#include <string>

#include <gtest/gtest.h>

#include "ApplicationSupport/text/CodePage874.h"
#include "ApplicationSupport/time/DateTime.h"
#include "capture/card/thaiid/ThaiIdCardText.h"

namespace mirun {
namespace {

// A card field: the text as code page 874, padded with blanks as the card pads it.
ByteString Field(const std::string& utf8, std::size_t padding = 0) {
    // The padding is appended after conversion, so it counts in bytes of the card field.
    return Utf8ToCp874(utf8) + ByteString(padding, ' ');
}

struct TextFieldCase {
    const char* text;
    // The 1-based number of the field wanted; zero and negative numbers give an empty result.
    int n;
    const char* expected;
};

TEST(ThaiIdCardParseTest, GetCardTextFieldSplitsAtColonsWithinItsLimits) {
    // A field that is missing comes back as a single blank, while an empty field between two
    // colons comes back empty.
    const TextFieldCase cases[] = {
        {"a:b:c", 1, "a"},
        {"a:b:c", 3, "c"},
        {"abcdef", 1, "abcdef"},
        {"a::c", 2, ""},                        // empty fields are kept
        {":a:b", 1, "a"},                       // one leading ":" is dropped
        {":ab", 2, ""},                         // ... so the text no longer reaches field 2
        {"", 1, " "},                           // empty text
        {"ab", 2, " "},                         // N characters or fewer
        {"a:b:c", 4, " "},                      // fewer than N - 1 ":"
        {"1:2:3:4:5:6:7:8:9:10:11", 10, "10"},  // more than ten fields
        {"1:2:3:4:5:6:7:8:9:10:11", 11, " "},   // the splitter knows ten fields
        {"a:b:c", 0, ""},
        {"a:b:c", -1, ""},
    };
    for (const TextFieldCase& c : cases) {
        EXPECT_EQ(GetCardTextField(c.text, c.n), c.expected) << c.text << " field " << c.n;
    }
}

TEST(ThaiIdCardParseTest, CitizenIdIsTheFirstThirteenCharactersOfTheTrimmedField) {
    // Leading blanks, the tab and the padding are trimmed before the thirteen characters are
    // taken.
    EXPECT_EQ(CardCitizenId(Field("  1101700230708\t", 3)), "1101700230708");
    EXPECT_EQ(CardCitizenId(Field("11017002307089999")), "1101700230708");
    // A shorter ID is returned as it is, without padding or rejection.
    EXPECT_EQ(CardCitizenId(Field("12345")), "12345");
    EXPECT_EQ(CardCitizenId(""), "");
}

struct NameCase {
    ByteString field;
    const char* title;
    const char* first;
    const char* last;
};

TEST(ThaiIdCardParseTest, NamesDropTheMiddleNameAndJoinAFifthField) {
    // Fields run title, first, middle, last: the middle name is always dropped, a fifth field
    // joins the last name after a blank, and the padding is trimmed.
    const NameCase cases[] = {
        {Field("นาย#สมชาย##ใจดี", 60), "นาย", "สมชาย", "ใจดี"},
        {Field("Mr.#Somchai##Jaidee", 70), "Mr.", "Somchai", "Jaidee"},
        {Field("T#F#M#L", 20), "T", "F", "L"},
        {Field("T#F#M#L1#L2", 20), "T", "F", "L1 L2"},
        {Field("นางสาว#มาลี###ศรีสุข"), "นางสาว", "มาลี", "ศรีสุข"},
        // Code page 874 has no character at 0x90: on the card it is a stray status byte.
        {Utf8ToCp874("นาย#สม") + "\x90" + Utf8ToCp874("ชาย##ใจดี"), "นาย", "สมชาย", "ใจดี"},
        {"", "", "", ""},
    };
    for (const NameCase& c : cases) {
        const TCardName name = ParseCardName(c.field);
        EXPECT_EQ(name.Title, c.title) << Cp874ToUtf8(c.field);
        EXPECT_EQ(name.FirstName, c.first) << Cp874ToUtf8(c.field);
        EXPECT_EQ(name.LastName, c.last) << Cp874ToUtf8(c.field);
    }
}

struct BirthCase {
    const char* digits;
    TDateTime date;
    bool noValidBirthDate;
    bool noValidBirthMonth;
};

TEST(ThaiIdCardParseTest, BirthDateFallsBackToTheFirstOfTheMonthOrYear) {
    // Card years run 543 above the Gregorian year: 2530 gives 1987. A day of 00 falls back to the
    // first of the month and sets only the date flag; a month of 00, 13 or non-digits falls back
    // to the first of January and sets both flags.
    const BirthCase cases[] = {
        {"25300115", EncodeDate(1987, 1, 15), false, false},
        {"25300015", EncodeDate(1987, 1, 1), true, true},
        {"25300100", EncodeDate(1987, 1, 1), true, false},
        {"25301315", EncodeDate(1987, 1, 1), true, true},
        {"25300700", EncodeDate(1987, 7, 1), true, false},
        {"00000000", 0, true, true},
        {"25300231", 0, true, false},  // a day February does not have
        {"05430115", 0, true, false},  // no Gregorian year
        {"0543", 0, true, true},
        {"2530ab15", EncodeDate(1987, 1, 1), true, true},
        {"", 0, true, true},
    };
    for (const BirthCase& c : cases) {
        const TCardBirthDate birth = ParseCardBirthDate(c.digits);
        EXPECT_EQ(birth.BirthDate, c.date) << c.digits;
        EXPECT_EQ(birth.NoValidBirthDate, c.noValidBirthDate) << c.digits;
        EXPECT_EQ(birth.NoValidBirthMonth, c.noValidBirthMonth) << c.digits;
        // The raw text is kept whatever happens to the parsed date.
        EXPECT_EQ(birth.RawBirthDate, c.digits);
    }
}

TEST(ThaiIdCardParseTest, IssueAndExpiryDatesAreWholeDatesOrZero) {
    EXPECT_EQ(ParseCardDate("25620610"), EncodeDate(2019, 6, 10));
    // Unlike birth dates, these dates get no fallback: any invalid part gives 0.
    EXPECT_EQ(ParseCardDate("99999999"), 0);
    EXPECT_EQ(ParseCardDate("25620230"), 0);
    EXPECT_EQ(ParseCardDate("25620600"), 0);
    EXPECT_EQ(ParseCardDate(""), 0);
}

TEST(ThaiIdCardParseTest, SexIsTheFirstCharacterAndEmptyWithoutData) {
    EXPECT_EQ(CardSex("1"), "1");
    // A Thai character is one byte in code page 874 and comes back as UTF-8.
    EXPECT_EQ(CardSex(Field("ช")), "ช");
    EXPECT_EQ(CardSex(""), "");
}

struct AddressCase {
    const char* name;
    ByteString field;
    const char* addrPart;
    const char* moo;
    const char* road;
    const char* tambol;
    const char* amphur;
    const char* province;
};

TEST(ThaiIdCardParseTest, AddressFindsVillageRoadAndProvinceFields) {
    // Village numbers follow the village prefix and a blank; road and lane parts are kept whole;
    // the sub-district, district and province prefixes are stripped, but a Bangkok district keeps
    // its own prefix and the capital's full name is the province.
    const AddressCase cases[] = {
        {"moo", Field("12/3#หมู่ที่ 4###ตำบลบางพลีใหญ่#อำเภอบางพลี#จังหวัดสมุทรปราการ", 9), "12/3", "4", "",
         "บางพลีใหญ่", "บางพลี", "สมุทรปราการ"},
        {"bangkok", Field("99#ซอยสุขุมวิท 5#ถนนสุขุมวิท#แขวงคลองเตย#เขตคลองเตย#กรุงเทพมหานคร", 5), "99",
         "", "ถนนสุขุมวิท", "คลองเตย", "เขตคลองเตย", "กรุงเทพมหานคร"},
        {"lane only", Field("7#ซอยร่วมใจ #ตำบลในเมือง#อำเภอเมือง#จังหวัดขอนแก่น", 4), "7", "",
         "ซอยร่วมใจ ", "ในเมือง", "เมือง", "ขอนแก่น"},
        {"no province", Field("1#หมู่ที่ 2#ตำบลหนึ่ง#อำเภอสอง", 10), "1", "2", "", "", "", ""},
        {"province unpadded", Field("5#ตำบลช้างเผือก#อำเภอเมืองเชียงใหม่#จังหวัดเชียงใหม่"), "5", "", "",
         "ช้างเผือก", "เมืองเชียงใหม่", "เชียงใหม่"},
        {"province first", Field("จังหวัดตาก  "), "จังหวัดตาก  ", "", "", "", "", "ตาก"},
    };
    for (const AddressCase& c : cases) {
        const TCardAddress address = ParseCardAddress(c.field);
        EXPECT_EQ(address.AddrPart, c.addrPart) << c.name;
        EXPECT_EQ(address.MooPart, c.moo) << c.name;
        EXPECT_EQ(address.Road, c.road) << c.name;
        EXPECT_EQ(address.TambolName, c.tambol) << c.name;
        EXPECT_EQ(address.AmphurName, c.amphur) << c.name;
        EXPECT_EQ(address.ProvinceName, c.province) << c.name;
    }
}

TEST(ThaiIdCardParseTest, FullAddressTurnsSeparatorRunsIntoBlanksAndKeepsThePadding) {
    // The trailing 0x90 is no character in code page 874 and is dropped from the result.
    const TCardAddress address =
        ParseCardAddress(Field("12/3#หมู่ที่ 4###ตำบลA#อำเภอB#จังหวัดC", 6) + "\x90");
    // Each run of '#' turns into a single blank, and the six padding blanks stay at the end.
    EXPECT_EQ(address.FullAddress, "12/3 หมู่ที่ 4 ตำบลA อำเภอB จังหวัดC      ");
    EXPECT_EQ(address.ProvinceName, "C");
    const std::vector<std::string> log{
        "Parse :12/3:หมู่ที่ 4:ตำบลA:อำเภอB:จังหวัดC      ",
        "Found Moo : 4",
        "Found address pattern : [A,B,C]",
    };
    EXPECT_EQ(address.Log, log);

    const TCardAddress roads = ParseCardAddress(Field("1#ซอยก#ถนนข#แขวงค#เขตง#กรุงเทพมหานคร"));
    EXPECT_EQ(roads.Log[1], "Found Road 1 : ซอยก");
    // With both a lane and a road, each is logged under its own number.
    EXPECT_EQ(roads.Log[2], "Found Road 2 : ถนนข");
}

}  // namespace
}  // namespace mirun

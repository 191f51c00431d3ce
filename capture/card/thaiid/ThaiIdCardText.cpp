/*
 * Turns raw Thai ID card fields, code page 874 bytes, into UTF-8 values: citizen ID, name, dates,
 * sex and address. Name and address fields separate their parts with runs of '#'. Each run is
 * collapsed to one, turned into ':' and cut by GetCardTextField, and stray 0x90 bytes are dropped.
 * Dates are read digit by digit with NumberAt and moved from the Buddhist era. Address parts are
 * found by the Thai word each begins with; the sub-district and district are the two fields before
 * the province.
 */
#include "capture/card/thaiid/ThaiIdCardText.h"

#include <algorithm>
#include <charconv>
#include <cstddef>

#include "ApplicationSupport/text/CodePage874.h"
#include "ApplicationSupport/text/TrimControls.h"

namespace mirun {
namespace {

constexpr int kMaxCardTextFields = 10;
// The address parse looks this far for its fields; the splitter answers only the first ten.
constexpr int kAddressFieldsSearched = 20;
constexpr int kCitizenIdLength = 13;
// A Buddhist-era year minus 543 is the Gregorian year: 2530 gives 1987.
constexpr int kBuddhistEraOffset = 543;
// Code page 874 leaves 0x90 undefined; on the card it is only ever a stray status byte.
constexpr char kStatusByte = '\x90';

// The card's Thai words, as the card holds them.
struct CardWords {
    ByteString village = Utf8ToCp874("หมู่ที่");
    // The village word with its trailing blank is what the Moo field loses; a field with no blank
    // after the word keeps the word.
    ByteString villageWithBlank = Utf8ToCp874("หมู่ที่ ");
    ByteString lane = Utf8ToCp874("ซอย");
    ByteString road = Utf8ToCp874("ถนน");
    ByteString province = Utf8ToCp874("จังหวัด");
    ByteString bangkok = Utf8ToCp874("กรุงเทพมหานคร");
    ByteString subDistrict = Utf8ToCp874("ตำบล");
    ByteString bangkokSubDistrict = Utf8ToCp874("แขวง");
    ByteString district = Utf8ToCp874("อำเภอ");
};

const CardWords& Words() {
    static const CardWords words;
    return words;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::string WithoutPrefix(std::string_view text, std::string_view prefix) {
    return std::string(StartsWith(text, prefix) ? text.substr(prefix.size()) : text);
}

// "##" becomes "#" until none is left: every run of "#" is one separator.
std::string CollapseSeparators(std::string_view text) {
    std::string collapsed;
    collapsed.reserve(text.size());
    for (const char c : text) {
        if (c != '#' || collapsed.empty() || collapsed.back() != '#') {
            collapsed += c;
        }
    }
    return collapsed;
}

std::string Replaced(std::string text, char from, char to) {
    std::replace(text.begin(), text.end(), from, to);
    return text;
}

std::string WithoutStatusBytes(std::string_view text) {
    std::string cleaned(text);
    std::erase(cleaned, kStatusByte);
    return cleaned;
}

std::string RemoveAll(std::string text, std::string_view part) {
    // The search resumes where the erased part began, so the text after each removal is still
    // searched.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at)) {
        text.erase(at, part.size());
    }
    return text;
}

std::string Decoded(std::string_view bytes) {
    return Cp874ToUtf8(bytes);
}

// The decimal number in characters [from, from + count) of the data; 0 when it is not one.
int NumberAt(const ByteString& data, std::size_t from, std::size_t count) {
    if (from >= data.size()) {
        return 0;
    }
    const std::string_view part = std::string_view(data).substr(from, count);
    int value = 0;
    // from_chars must consume the whole part, so a blank or letter in it gives 0. substr keeps the
    // count inside the data: for "25301" the month at 4 reads "1", and the day at 6 lies past the
    // end and gives 0.
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    return error == std::errc{} && end == part.data() + part.size() ? value : 0;
}

struct DateDigits {
    int year;
    int month;
    int day;
};

DateDigits ReadDateDigits(const ByteString& data) {
    // For "25300115": year 2530, month 1, day 15.
    return {NumberAt(data, 0, 4), NumberAt(data, 4, 2), NumberAt(data, 6, 2)};
}

// The first field from 1 up that begins with prefix, or 0.
int FindField(const std::string& text, std::string_view prefix) {
    for (int i = 1; i <= kAddressFieldsSearched; ++i) {
        if (StartsWith(GetCardTextField(text, i), prefix)) {
            return i;
        }
    }
    return 0;
}

}  // namespace

std::string GetCardTextField(std::string_view Text, int N) {
    const std::string blank = " ";
    if (Text.empty() || N > kMaxCardTextFields || static_cast<std::ptrdiff_t>(Text.size()) <= N) {
        return blank;
    }
    const auto separators = std::count(Text.begin(), Text.end(), ':');
    if (separators < N - 1) {
        return blank;
    }
    if (N < 1) {
        return {};
    }
    if (Text.front() == ':') {
        Text.remove_prefix(1);
    }
    std::size_t start = 0;
    // Trace for ":a:b" with N 2: the leading ':' goes, leaving "a:b". Field 1 ends at index 1, so
    // field 2 starts at 2 and, with no ':' after it, runs to the end: "b".
    for (int field = 1; field < N; ++field) {
        const std::size_t end = Text.find(':', start);
        if (end == std::string_view::npos) {
            return {};
        }
        start = end + 1;
    }
    const std::size_t end = Text.find(':', start);
    return std::string(Text.substr(start, end == std::string_view::npos ? end : end - start));
}

std::string CardCitizenId(const ByteString& Data) {
    // Trimmed before the cut, so control bytes the trim removes at the start do not count toward
    // the 13.
    return Decoded(TrimControlsView(Data).substr(0, kCitizenIdLength));
}

TCardName ParseCardName(const ByteString& Data) {
    // Runs of '#' are collapsed before they become ':', so "Mr#A##B" becomes "Mr:A:B": title,
    // first name and a third field.
    const std::string text = WithoutStatusBytes(Replaced(CollapseSeparators(Data), '#', ':'));
    std::string fields[6];
    for (int i = 1; i <= 5; ++i) {
        fields[i] = std::string(TrimControlsView(GetCardTextField(text, i)));
    }
    TCardName name;
    name.Title = Decoded(fields[1]);
    name.FirstName = Decoded(fields[2]);
    // With an empty middle name its "##" collapses and the last name moves up to field 3, so the
    // chain falls back to field 4 and then to field 3.
    if (!fields[5].empty()) {
        name.LastName = Decoded(TrimControlsView(fields[4] + " " + fields[5]));
    } else if (!fields[4].empty()) {
        name.LastName = Decoded(fields[4]);
    } else {
        name.LastName = Decoded(fields[3]);
    }
    return name;
}

TCardBirthDate ParseCardBirthDate(const ByteString& Data) {
    TCardBirthDate birth;
    birth.RawBirthDate = Decoded(Data);
    const DateDigits digits = ReadDateDigits(Data);
    const int year = digits.year - kBuddhistEraOffset;
    // The month is accepted before the day is checked, so "25300100" sets NoValidBirthMonth false
    // but leaves the date invalid for the fallback below.
    if (digits.year > 0 && digits.month > 0 && digits.month <= 12) {
        birth.NoValidBirthMonth = false;
        if (digits.day > 0 && digits.day <= 31) {
            const auto date = TryEncodeDate(year, digits.month, digits.day);
            if (!date) {
                // A day the month does not have: no date at all rather than a guessed one.
                return birth;
            }
            birth.BirthDate = *date;
            birth.NoValidBirthDate = false;
        }
    }
    if (birth.NoValidBirthDate && digits.year > 0) {
        // "25300100" has no valid day but a valid month 1, so it becomes 1 January 1987.
        // "25300000" also gives 1 January, because its month is invalid. value_or(0) keeps zero
        // when the year cannot be encoded.
        const int month = birth.NoValidBirthMonth ? 1 : digits.month;
        birth.BirthDate = TryEncodeDate(year, month, 1).value_or(0);
    }
    return birth;
}

TDateTime ParseCardDate(const ByteString& Data) {
    const DateDigits digits = ReadDateDigits(Data);
    return TryEncodeDate(digits.year - kBuddhistEraOffset, digits.month, digits.day).value_or(0);
}

std::string CardSex(const ByteString& Data) {
    return Decoded(std::string_view(Data).substr(0, 1));
}

TCardAddress ParseCardAddress(const ByteString& Data) {
    TCardAddress address;
    // Status bytes go before collapsing here, so a 0x90 between two '#' still leaves one
    // separator.
    const std::string collapsed = CollapseSeparators(WithoutStatusBytes(Data));
    address.FullAddress = Decoded(Replaced(collapsed, '#', ' '));
    const std::string text = Replaced(collapsed, '#', ':');
    address.Log.push_back("Parse :" + Decoded(text));
    address.AddrPart = Decoded(GetCardTextField(text, 1));

    if (const int moo = FindField(text, Words().village)) {
        address.MooPart = Decoded(
            TrimControlsView(RemoveAll(GetCardTextField(text, moo), Words().villageWithBlank)));
        address.Log.push_back("Found Moo : " + address.MooPart);
    }
    if (const int lane = FindField(text, Words().lane)) {
        address.Road = Decoded(GetCardTextField(text, lane));
        address.Log.push_back("Found Road 1 : " + address.Road);
    }
    // This search runs after the lane search, so a road field overwrites the lane; the lane is
    // kept only when no field begins with the road word.
    if (const int road = FindField(text, Words().road)) {
        address.Road = Decoded(GetCardTextField(text, road));
        address.Log.push_back("Found Road 2 : " + address.Road);
    }

    int province = FindField(text, Words().province);
    if (province == 0) {
        // Bangkok's field carries no province word, so the city name itself marks the province
        // field.
        province = FindField(text, Words().bangkok);
    }
    if (province == 0) {
        return address;
    }
    const std::string subDistrict =
        WithoutPrefix(TrimControlsView(GetCardTextField(text, province - 2)), Words().subDistrict);
    // Both prefixes are tried in turn, so either a ตำบล field or a แขวง field loses its word.
    address.TambolName = Decoded(WithoutPrefix(subDistrict, Words().bangkokSubDistrict));
    address.AmphurName = Decoded(
        WithoutPrefix(TrimControlsView(GetCardTextField(text, province - 1)), Words().district));
    // The card pads the province with blanks: the name ends at the first blank. A field
    // without one is taken whole.
    std::string provinceField = GetCardTextField(text, province);
    if (const std::size_t blank = provinceField.find(' '); blank != std::string::npos) {
        // Keeps the first blank and the byte after it. The min stops the resize from growing the
        // string when the blank is the last byte.
        provinceField.resize(std::min(provinceField.size(), blank + 2));
    }
    address.ProvinceName =
        Decoded(WithoutPrefix(TrimControlsView(provinceField), Words().province));
    address.Log.push_back("Found address pattern : [" + address.TambolName + "," +
                          address.AmphurName + "," + address.ProvinceName + "]");
    return address;
}

}  // namespace mirun

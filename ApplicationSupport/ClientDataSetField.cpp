/*
 * Converts between the packet's field descriptors and cells on one side and typed FieldDef and
 * FieldValue values on the other. FieldDefFromPacket sorts a PacketField into a FieldType and
 * lifts WIDTH and SUBTYPE out of its properties. PacketFieldFromDef adds them back and keeps the
 * descriptor's own type word and size where they are set, so a field that was read goes back out
 * as it came. DecodeCell turns cell bytes into an integer, a double or UTF-8 text. EncodeCell
 * first passes the value through ConvertForField, which coerces it to the alternative the type
 * stores, checks ranges and cuts strings, and then writes the bytes. Date-times are held as a day
 * number plus a day fraction, while the packet holds milliseconds counted from 0001-01-01.
 */
#include "ApplicationSupport/ClientDataSetField.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <QString>

#include "ApplicationSupport/CodePage874.h"
#include "ApplicationSupport/DateTime.h"

namespace mirun {
namespace {

// FieldDefFromPacket matches these property names and subtype texts, and PacketFieldFromDef writes
// them back.
constexpr char kWidth[] = "WIDTH";
constexpr char kSubtype[] = "SUBTYPE";
constexpr char kTextSubtype[] = "Text";
constexpr char kWideTextSubtype[] = "WideText";
constexpr char kBinarySubtype[] = "Binary";
// Whole type words are the base type plus the varying-length bit, e.g. 9 | 0x40 = 0x49 for
// single-byte strings.
constexpr std::uint16_t kStringType = packet::kString | packet::kVarying;
constexpr std::uint16_t kWideStringType = packet::kWideString | packet::kVarying;
constexpr std::uint16_t kBlobType = packet::kBytes | packet::kVarying;
// A memo or blob field's size is the byte count of the length in front of each value, not of the
// value itself.
constexpr std::uint16_t kBlobLengthSize = 4;

// Days from 0001-01-01 (day 1) to 1899-12-30, the date-time zero.
constexpr double kDayOffset = 693594;
// 24 * 60 * 60 * 1000.
constexpr double kMillisecondsPerDay = 86400000;

[[noreturn]] void BadCell(const FieldDef& def, std::size_t length) {
    throw DataPacketError("Invalid data packet: a value of " + def.name + " has " +
                          std::to_string(length) + " bytes");
}

// Reads a T from exactly sizeof(T) bytes in host byte order; memcpy avoids any alignment demand on
// the buffer. Any other length throws through BadCell.
template <typename T>
T ReadFixed(const FieldDef& def, const ByteString& bytes) {
    if (bytes.size() != sizeof(T)) {
        BadCell(def, bytes.size());
    }
    T value;
    std::memcpy(&value, bytes.data(), sizeof(T));
    return value;
}

template <typename T>
ByteString WriteFixed(T value) {
    ByteString bytes(sizeof(T), '\0');
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

// Two bytes make one UTF-16 unit; DecodeCell rejects an odd byte count before calling this.
std::string Utf16ToUtf8(const ByteString& bytes) {
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.data()),
                                            static_cast<qsizetype>(bytes.size() / 2));
    return text.toUtf8().toStdString();
}

// wide.size() counts UTF-16 units, so the byte count is twice that.
ByteString Utf8ToUtf16(const std::string& text) {
    const QString wide = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    return ByteString(reinterpret_cast<const char*>(wide.utf16()),
                      static_cast<std::size_t>(wide.size()) * 2);
}

// Cut after count characters (code points), never inside one.
std::string CutToCharacters(const std::string& text, int count) {
    // A count of zero or less means the field has no width limit, and the text is kept whole.
    if (count <= 0) {
        return text;
    }
    int seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Continuation bytes have the form 10xxxxxx; every other byte starts a character. The cut
        // falls at the lead byte of character count + 1: "abc" with count 2 cuts before 'c' and
        // gives "ab".
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (seen == count) {
                return text.substr(0, i);
            }
            ++seen;
        }
    }
    return text;
}

bool IsTextType(FieldType type) {
    return type == FieldType::String || type == FieldType::WideString || type == FieldType::Memo ||
           type == FieldType::WideMemo;
}

// LargeInt counts as an integer type, but CheckedInteger puts no bound on it.
bool IsIntegerType(FieldType type) {
    return type == FieldType::SmallInt || type == FieldType::Integer || type == FieldType::LargeInt;
}

std::int64_t ParseInteger(const std::string& text) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    // from_chars takes no leading blank or '+', so " 5" and "+5" fail, and trailing characters
    // leave last short of end.
    const auto [last, error] = std::from_chars(text.data(), end, value);
    if (error == std::errc::result_out_of_range) {
        throw std::out_of_range("'" + text + "' is out of range");
    }
    if (error != std::errc() || last != end || text.empty()) {
        throw std::invalid_argument("'" + text + "' is not a valid integer value");
    }
    return value;
}

double ParseFloat(const std::string& text) {
    double value = 0;
    const char* end = text.data() + text.size();
    // from_chars reads the "C" form whatever the process locale: "1.5" passes, "1,5" does not.
    const auto [last, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || last != end || text.empty()) {
        throw std::invalid_argument("'" + text + "' is not a valid floating point value");
    }
    return value;
}

// "yyyy-mm-dd", optionally followed by " hh:nn", ":ss" and ".zzz" ("T" may stand for the blank).
TDateTime ParseDateTime(const std::string& text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    char separator = ' ';
    int consumed = 0;
    const auto fail = [&] {
        return std::invalid_argument("'" + text + "' is not a valid date and time");
    };
    // The first %n marks the end of the date, and the second overwrites it with the end of the
    // minutes when a separator and "hh:nn" follow. The count is 3 for a bare date and 6 for a date
    // with time; 4 or 5 means a partial time.
    const int parts = std::sscanf(text.c_str(), "%4d-%2d-%2d%n%c%2d:%2d%n", &year, &month, &day,
                                  &consumed, &separator, &hour, &minute, &consumed);
    if (parts != 3 && parts != 6) {
        throw fail();
    }
    std::size_t position = static_cast<std::size_t>(consumed);
    if (parts == 6) {
        if (separator != ' ' && separator != 'T') {
            throw fail();
        }
        // Seconds, then milliseconds, are optional and read in turn from where the minutes ended.
        if (position < text.size() && text[position] == ':') {
            int used = 0;
            if (std::sscanf(text.c_str() + position, ":%2d%n", &second, &used) != 1) {
                throw fail();
            }
            position += static_cast<std::size_t>(used);
            if (position < text.size() && text[position] == '.') {
                // %3d reads up to three digits as written: ".250" gives 250 ms and ".5" gives 5.
                if (std::sscanf(text.c_str() + position, ".%3d%n", &millisecond, &used) != 1) {
                    throw fail();
                }
                position += static_cast<std::size_t>(used);
            }
        }
    }
    // Unread text, a date TryEncodeDate cannot encode or a time part out of range rejects the
    // whole text; milliseconds need no upper check because %3d stops at 999.
    const auto date = TryEncodeDate(year, month, day);
    if (position != text.size() || !date || hour > 23 || minute > 59 || second > 59 || hour < 0 ||
        minute < 0 || second < 0 || millisecond < 0) {
        throw fail();
    }
    return *date + EncodeTime(hour, minute, second, millisecond);
}

// to_chars with no format gives the shortest text that reads back to the same double, e.g. "0.1";
// a failure gives the empty text.
std::string FloatToText(double value) {
    char buffer[64];
    const auto [last, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, last) : std::string();
}

// Milliseconds appear only when non-zero: "2024-01-02 03:04:05" or "2024-01-02 03:04:05.250".
std::string DateTimeToText(TDateTime value) {
    const DateParts date = DecodeDate(value);
    const TimeParts time = DecodeTime(value);
    char buffer[40];
    if (time.millisecond != 0) {
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d", date.year,
                      date.month, date.day, time.hour, time.minute, time.second, time.millisecond);
    } else {
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", date.year, date.month,
                      date.day, time.hour, time.minute, time.second);
    }
    return buffer;
}

// SmallInt and Integer are checked against the int16 and int32 ranges; LargeInt values already fit
// int64 and pass as they are.
std::int64_t CheckedInteger(FieldType type, std::int64_t value) {
    const auto check = [&](std::int64_t low, std::int64_t high) {
        if (value < low || value > high) {
            throw std::out_of_range(std::to_string(value) + " is not within the field's range");
        }
    };
    if (type == FieldType::SmallInt) {
        check(std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max());
    } else if (type == FieldType::Integer) {
        check(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
    }
    return value;
}

// nearbyint uses the current rounding mode, by default to nearest with ties to even, so 2.5 gives
// 2 and 3.5 gives 4. The bounds are -2^63, allowed, and 2^63, excluded, which keeps the cast
// within int64.
std::int64_t FloatToInteger(double value) {
    const double rounded = std::nearbyint(value);
    if (!std::isfinite(rounded) || rounded < -9.2233720368547758e18 ||
        rounded >= 9.2233720368547758e18) {
        throw std::out_of_range(FloatToText(value) + " is not within the field's range");
    }
    return static_cast<std::int64_t>(rounded);
}

}  // namespace

// Only a WIDTH or SUBTYPE in a readable form is lifted out; every other property stays in
// def.properties. packetType and packetSize keep the descriptor's values for PacketFieldFromDef.
FieldDef FieldDefFromPacket(const PacketField& field) {
    FieldDef def;
    def.name = field.name;
    def.attributes = field.attributes;
    def.packetSize = field.size;
    def.packetType = field.type;
    std::optional<std::int64_t> width;
    std::optional<std::string> subtype;
    for (const auto& property : field.properties) {
        if (property.name == kWidth && PropertyInteger(property)) {
            width = PropertyInteger(property);
        } else if (property.name == kSubtype && PropertyText(property)) {
            subtype = PropertyText(property);
        } else {
            def.properties.push_back(property);
        }
    }
    const auto unchanged = [&](FieldType type) {
        // Kept as Other, a WIDTH or SUBTYPE goes back out as it came in.
        def.type = type;
        if (type == FieldType::Other) {
            def.properties = field.properties;
        }
        return def;
    };
    switch (field.type) {
        // Integer sizes other than 2, 4 and 8 fall through to Other.
        case packet::kSignedInteger:
            if (field.size == 2) {
                return unchanged(FieldType::SmallInt);
            }
            if (field.size == 4) {
                return unchanged(FieldType::Integer);
            }
            if (field.size == 8) {
                return unchanged(FieldType::LargeInt);
            }
            break;
        case packet::kFloat:
            if (field.size == 8) {
                return unchanged(FieldType::Float);
            }
            break;
        case packet::kDateTime:
            if (field.size == 8) {
                return unchanged(FieldType::DateTime);
            }
            break;
        case kStringType:
        case kWideStringType:
            // A string field that carries a SUBTYPE becomes Other. Without a WIDTH the size is 0,
            // which CutToCharacters treats as no limit.
            if (!subtype) {
                def.size = static_cast<int>(width.value_or(0));
                return unchanged(field.type == kStringType ? FieldType::String
                                                           : FieldType::WideString);
            }
            break;
        case kBlobType:
            // Only a 4-byte length with no WIDTH and a known or absent SUBTYPE makes a memo or
            // blob. "Text" gives Memo, and an unknown SUBTYPE gives Other.
            if (!width && field.size == kBlobLengthSize) {
                if (subtype == kTextSubtype) {
                    return unchanged(FieldType::Memo);
                }
                if (subtype == kWideTextSubtype) {
                    return unchanged(FieldType::WideMemo);
                }
                if (!subtype || subtype == kBinarySubtype) {
                    return unchanged(FieldType::Blob);
                }
            }
            break;
        default:
            break;
    }
    // Every case not returned above ends here, unknown type words included, with all properties
    // restored.
    return unchanged(FieldType::Other);
}

// set fills the type word and size only where the def holds zero, so a def read from a packet
// keeps its own values and one built in code gets the defaults below. WIDTH and SUBTYPE are
// appended because FieldDefFromPacket took them out; an Other def kept them and gets nothing
// added.
PacketField PacketFieldFromDef(const FieldDef& def) {
    PacketField field;
    field.name = def.name;
    field.attributes = def.attributes;
    field.properties = def.properties;
    field.size = def.packetSize;
    field.type = def.packetType;
    const auto set = [&](std::uint16_t size, std::uint16_t type) {
        if (field.type == 0) {
            field.type = type;
        }
        if (field.size == 0) {
            field.size = size;
        }
    };
    switch (def.type) {
        case FieldType::SmallInt:
            set(2, packet::kSignedInteger);
            break;
        case FieldType::Integer:
            set(4, packet::kSignedInteger);
            break;
        case FieldType::LargeInt:
            set(8, packet::kSignedInteger);
            break;
        case FieldType::Float:
            set(8, packet::kFloat);
            break;
        case FieldType::DateTime:
            set(8, packet::kDateTime);
            break;
        case FieldType::String:
        case FieldType::WideString: {
            const bool wide = def.type == FieldType::WideString;
            // The length in front of each value takes 1 byte when the value fits 255 bytes, else
            // 2. 100 wide characters make 200 bytes and give 1, 200 make 400 and give 2, and size
            // 0 (no limit) gives 2.
            const long bytes = static_cast<long>(def.size) * (wide ? 2 : 1);
            set(bytes > 0 && bytes <= 255 ? 1 : 2, wide ? kWideStringType : kStringType);
            // WIDTH counts characters and is capped at 65535 to fit its uint16.
            if (def.size > 0) {
                field.properties.push_back(
                    UInt16Property(kWidth, static_cast<std::uint16_t>(std::min(def.size, 65535))));
            }
            break;
        }
        case FieldType::Memo:
            set(kBlobLengthSize, kBlobType);
            field.properties.push_back(TextProperty(kSubtype, kTextSubtype));
            break;
        case FieldType::WideMemo:
            set(kBlobLengthSize, kBlobType);
            field.properties.push_back(TextProperty(kSubtype, kWideTextSubtype));
            break;
        case FieldType::Blob:
            set(kBlobLengthSize, kBlobType);
            field.properties.push_back(TextProperty(kSubtype, kBinarySubtype));
            break;
        case FieldType::Other:
            break;
    }
    return field;
}

FieldValue DecodeCell(const FieldDef& def, const ByteString& bytes) {
    switch (def.type) {
        case FieldType::SmallInt:
            return std::int64_t{ReadFixed<std::int16_t>(def, bytes)};
        case FieldType::Integer:
            return std::int64_t{ReadFixed<std::int32_t>(def, bytes)};
        case FieldType::LargeInt:
            return ReadFixed<std::int64_t>(def, bytes);
        case FieldType::Float:
            return ReadFixed<double>(def, bytes);
        case FieldType::DateTime: {
            const double milliseconds = ReadFixed<double>(def, bytes);
            // Splits the milliseconds into a whole day and a remainder: 693595 * 86400000 +
            // 43200000 gives day 693595 and half a day, so the result is 1 + 0.5 = 1.5.
            const double day = std::floor(milliseconds / kMillisecondsPerDay);
            return (day - kDayOffset) +
                   (milliseconds - day * kMillisecondsPerDay) / kMillisecondsPerDay;
        }
        case FieldType::String:
        case FieldType::Memo:
            // Single-byte strings and memos are code page 874 bytes, handed back as UTF-8.
            return Cp874ToUtf8(bytes);
        case FieldType::WideString:
        case FieldType::WideMemo:
            if (bytes.size() % 2 != 0) {
                BadCell(def, bytes.size());
            }
            return Utf16ToUtf8(bytes);
        case FieldType::Blob:
        case FieldType::Other:
            return bytes;
    }
    // Reached only for a FieldType value outside the enumerators.
    return bytes;
}

// After ConvertForField the variant holds what each case reads: int64 for integers, double for
// Float and DateTime, and text for the rest.
ByteString EncodeCell(const FieldDef& def, const FieldValue& value) {
    const FieldValue held = ConvertForField(def, value);
    switch (def.type) {
        case FieldType::SmallInt:
            // The narrowing cast keeps the value because CheckedInteger has already bounded it to
            // int16; the same holds for int32 below.
            return WriteFixed(static_cast<std::int16_t>(std::get<std::int64_t>(held)));
        case FieldType::Integer:
            return WriteFixed(static_cast<std::int32_t>(std::get<std::int64_t>(held)));
        case FieldType::LargeInt:
            return WriteFixed(std::get<std::int64_t>(held));
        case FieldType::Float:
            return WriteFixed(std::get<double>(held));
        case FieldType::DateTime: {
            const double dateTime = std::get<double>(held);
            // floor keeps the fraction in [0, 1) for negative values too, matching DecodeCell. The
            // fraction is rounded to whole milliseconds, so 1.5 gives 693595 * 86400000 +
            // 43200000, and a fraction that rounds up to a full day decodes as the next day.
            const double day = std::floor(dateTime);
            const double milliseconds = (day + kDayOffset) * kMillisecondsPerDay +
                                        std::round((dateTime - day) * kMillisecondsPerDay);
            return WriteFixed(milliseconds);
        }
        case FieldType::String:
        case FieldType::Memo:
            return Utf8ToCp874(std::get<std::string>(held));
        case FieldType::WideString:
        case FieldType::WideMemo:
            return Utf8ToUtf16(std::get<std::string>(held));
        case FieldType::Blob:
        case FieldType::Other:
            // Blob and Other cells write the text alternative's bytes as they are.
            return std::get<std::string>(held);
    }
    return {};
}

// A null value passes through for every type.
FieldValue ConvertForField(const FieldDef& def, const FieldValue& value) {
    if (IsNull(value)) {
        return value;
    }
    const FieldType type = def.type;
    if (IsIntegerType(type)) {
        if (const auto* integer = std::get_if<std::int64_t>(&value)) {
            return CheckedInteger(type, *integer);
        }
        if (const auto* real = std::get_if<double>(&value)) {
            // A double is rounded first and then range-checked, so 70000.4 for a SmallInt throws
            // out_of_range.
            return CheckedInteger(type, FloatToInteger(*real));
        }
        // Text must be a plain integer: "12" gives 12, while "12.0" throws invalid_argument.
        return CheckedInteger(type, ParseInteger(std::get<std::string>(value)));
    }
    if (type == FieldType::Float || type == FieldType::DateTime) {
        if (const auto* integer = std::get_if<std::int64_t>(&value)) {
            return static_cast<double>(*integer);
        }
        if (const auto* real = std::get_if<double>(&value)) {
            return *real;
        }
        const auto& text = std::get<std::string>(value);
        // An integer or double is taken as the day number itself; text for a DateTime must follow
        // ParseDateTime's form.
        return type == FieldType::Float ? ParseFloat(text) : ParseDateTime(text);
    }
    if (IsTextType(type)) {
        // Numbers become text as Float or LargeInt, so a double turns into plain number text,
        // never a date.
        const std::string text =
            std::holds_alternative<std::string>(value)
                ? std::get<std::string>(value)
                : FieldValueToText(std::holds_alternative<double>(value) ? FieldType::Float
                                                                         : FieldType::LargeInt,
                                   value);
        const bool limited = type == FieldType::String || type == FieldType::WideString;
        // Only String and WideString are cut to def.size characters; memos keep the whole text.
        return limited ? CutToCharacters(text, def.size) : text;
    }
    // Blob and Other fields accept only text; a number throws.
    if (const auto* bytes = std::get_if<std::string>(&value)) {
        return *bytes;
    }
    throw std::invalid_argument("The field " + def.name + " takes bytes only");
}

// The type matters only for doubles: DateTime gives date text and every other type gives the
// shortest number text. Any other alternative gives the empty text.
std::string FieldValueToText(FieldType type, const FieldValue& value) {
    if (const auto* integer = std::get_if<std::int64_t>(&value)) {
        return std::to_string(*integer);
    }
    if (const auto* real = std::get_if<double>(&value)) {
        return type == FieldType::DateTime ? DateTimeToText(*real) : FloatToText(*real);
    }
    if (const auto* text = std::get_if<std::string>(&value)) {
        return *text;
    }
    return {};
}

}  // namespace mirun

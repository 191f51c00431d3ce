/*
 * Converts between the packet's field descriptors and cells and the dataset's own field
 * definitions and values. FieldDefFromPacket maps a descriptor's type word, size and WIDTH/SUBTYPE
 * properties to a FieldType. PacketFieldFromDef goes back the other way, filling in only what the
 * definition leaves at zero. DecodeCell turns a cell's bytes into a FieldValue. EncodeCell first
 * passes the value through ConvertForField, so each of its branches can take the one variant
 * alternative its field type holds, and then writes bytes. Dates are TDateTime doubles in the
 * dataset but day counts and milliseconds from 0001-01-01 in the packet, shifted by kDayOffset.
 */
#include "ApplicationSupport/dataset/ClientDataSetField.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <QString>

#include "ApplicationSupport/invocation/Rtti.h"
#include "ApplicationSupport/text/CodePage874.h"
#include "ApplicationSupport/time/DateTime.h"

namespace mirun {
namespace {

constexpr char kWidth[] = "WIDTH";
constexpr char kSubtype[] = "SUBTYPE";
constexpr char kTextSubtype[] = "Text";
constexpr char kWideTextSubtype[] = "WideText";
constexpr char kBinarySubtype[] = "Binary";
// Type words of the variable-length cells: the base type with the varying flag, so the row reader
// expects each cell to be preceded by a length of the descriptor's size in bytes.
constexpr std::uint16_t kStringType = packet::kString | packet::kVarying;
constexpr std::uint16_t kWideStringType = packet::kWideString | packet::kVarying;
constexpr std::uint16_t kBlobType = packet::kBytes | packet::kVarying;
// Bytes of a blob's length prefix; Memo, WideMemo and Blob descriptors all get this size.
constexpr std::uint16_t kBlobLengthSize = 4;
constexpr std::uint16_t kLongStringWidth = 255;  // from here on a string's length takes 2 bytes

// Days from 0001-01-01 (day 1) to 1899-12-30, the date-time zero.
constexpr double kDayOffset = 693594;
// A TDateTime's fraction times this gives the packet's milliseconds into the day.
constexpr double kMillisecondsPerDay = 86400000;

// Reports a cell of the wrong byte length as a DataPacketError naming the field, the same error a
// malformed packet gives.
[[noreturn]] void BadCell(const FieldDef& def, std::size_t length) {
    throw DataPacketError("Invalid data packet: a value of " + def.name + " has " +
                          std::to_string(length) + " bytes");
}

[[noreturn]] void BadValue(const FieldDef& def, const std::string& value) {
    throw DataPacketError("Invalid data packet: a value of " + def.name + " is " + value);
}

// A date or date-time cell beyond the calendar is refused here, before anything converts it
// to whole days.
double CheckedCell(const FieldDef& def, double dateTime) {
    if (!IsDateTimeInRange(dateTime)) {
        BadValue(def, "outside the calendar");
    }
    return dateTime;
}

template <typename T>
T ReadFixed(const FieldDef& def, const ByteString& bytes) {
    // A fixed-size cell must be exactly sizeof(T) bytes: a SmallInt cell of 4 bytes throws rather
    // than having 2 of them read. The bytes are copied in the host's byte order.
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

// Reads bytes.size()/2 UTF-16 code units; DecodeCell refuses an odd length before calling this.
std::string Utf16ToUtf8(const ByteString& bytes) {
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.data()),
                                            static_cast<qsizetype>(bytes.size() / 2));
    return text.toUtf8().toStdString();
}

// The result has two bytes per UTF-16 code unit in the host's byte order, so a character outside
// the basic plane takes four.
ByteString Utf8ToUtf16(const std::string& text) {
    const QString wide = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    return ByteString(reinterpret_cast<const char*>(wide.utf16()),
                      static_cast<std::size_t>(wide.size()) * 2);
}

// Cut after count characters (code points), never inside one.
std::string CutToCharacters(const std::string& text, int count) {
    // A size of 0 or less means the field has no limit, so the text is kept whole.
    if (count <= 0) {
        return text;
    }
    int seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only bytes that are not UTF-8 continuation bytes (10xxxxxx) start a character. For
        // "héllo" and count 2, h and the lead byte of é are counted, and the cut falls at the next
        // lead byte, index 3, giving "hé".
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

bool IsDateTimeType(FieldType type) {
    return type == FieldType::Date || type == FieldType::Time || type == FieldType::DateTime;
}

bool IsIntegerType(FieldType type) {
    return type == FieldType::SmallInt || type == FieldType::Integer || type == FieldType::LargeInt;
}

// from_chars takes an optional minus sign but no plus sign or spaces, and the whole text must be
// consumed, so "12x" and "" are refused. Overflow is reported as std::out_of_range, apart from the
// other errors.
std::int64_t ParseInteger(const std::string& text) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [last, error] = std::from_chars(text.data(), end, value);
    if (error == std::errc::result_out_of_range) {
        throw std::out_of_range("'" + text + "' is out of range");
    }
    if (error != std::errc() || last != end || text.empty()) {
        throw std::invalid_argument("'" + text + "' is not a valid integer value");
    }
    return value;
}

// Same rules as ParseInteger, but an overflowing text is std::invalid_argument here too.
double ParseFloat(const std::string& text) {
    double value = 0;
    const char* end = text.data() + text.size();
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
    // %n does not count toward the result. A return of 3 means only the date was read, with
    // consumed set after the day. A return of 6 means the separator, hour and minute were read
    // too, and consumed moved past the minute. A return of 4 or 5 means a separator without a full
    // time, and it is refused.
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
        // Seconds and then milliseconds are optional and parsed from position onward, each step
        // advancing position by what sscanf used.
        if (position < text.size() && text[position] == ':') {
            int used = 0;
            if (std::sscanf(text.c_str() + position, ":%2d%n", &second, &used) != 1) {
                throw fail();
            }
            position += static_cast<std::size_t>(used);
            if (position < text.size() && text[position] == '.') {
                if (std::sscanf(text.c_str() + position, ".%3d%n", &millisecond, &used) != 1) {
                    throw fail();
                }
                position += static_cast<std::size_t>(used);
            }
        }
    }
    // position must reach the end of the text, so any trailing text fails, and an empty result
    // from TryEncodeDate refuses the date. For "2001-02-03T04:05:06.789" all seven parts are read
    // and position ends exactly at the end.
    const auto date = TryEncodeDate(year, month, day);
    if (position != text.size() || !date || hour > 23 || minute > 59 || second > 59 || hour < 0 ||
        minute < 0 || second < 0 || millisecond < 0) {
        throw fail();
    }
    return *date + EncodeTime(hour, minute, second, millisecond);
}

// ConvertForField runs every number or text bound for a date or time field through this.
TDateTime CheckedDateTime(TDateTime value) {
    if (!IsDateTimeInRange(value)) {
        throw std::out_of_range("The date-time " + std::to_string(value) +
                                " is outside the calendar");
    }
    return value;
}

std::string FloatToText(double value) {
    char buffer[64];
    const auto [last, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, last) : std::string();
}

// A Time prints no milliseconds; a DateTime prints them only when they are nonzero.
std::string DateTimeToText(FieldType type, TDateTime value) {
    const DateParts date = DecodeDate(value);
    const TimeParts time = DecodeTime(value);
    char buffer[40];
    if (type == FieldType::Date) {
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", date.year, date.month, date.day);
        return buffer;
    }
    if (type == FieldType::Time) {
        std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", time.hour, time.minute, time.second);
        return buffer;
    }
    if (time.millisecond != 0) {
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d", date.year,
                      date.month, date.day, time.hour, time.minute, time.second, time.millisecond);
    } else {
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", date.year, date.month,
                      date.day, time.hour, time.minute, time.second);
    }
    return buffer;
}

// LargeInt needs no check because the value is already a 64-bit integer; 40000 in a SmallInt field
// throws.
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

// nearbyint rounds in the current rounding mode; in the default mode halves go to the even
// neighbour, so 2.5 gives 2 and 3.5 gives 4. The bounds are -2^63 and 2^63, so the cast never sees
// a value out of range, and NaN and infinities fail isfinite.
std::int64_t FloatToInteger(double value) {
    const double rounded = std::nearbyint(value);
    if (!std::isfinite(rounded) || rounded < -9.2233720368547758e18 ||
        rounded >= 9.2233720368547758e18) {
        throw std::out_of_range(FloatToText(value) + " is not within the field's range");
    }
    return static_cast<std::int64_t>(rounded);
}

}  // namespace

// A type word or size not listed below falls through to Other, whose bytes are kept as they are.
// def keeps the descriptor's size, type word and properties, so PacketFieldFromDef writes them
// back unchanged.
FieldDef FieldDefFromPacket(const PacketField& field) {
    FieldDef def;
    def.name = field.name;
    def.attributes = field.attributes;
    def.packetSize = field.size;
    def.packetType = field.type;
    def.properties = field.properties;
    std::optional<std::int64_t> width;
    std::optional<std::string> subtype;
    for (const auto& property : field.properties) {
        // WIDTH and SUBTYPE count only when their value decodes as an integer or a text; a later
        // duplicate overrides an earlier one.
        if (property.name == kWidth && PropertyInteger(property)) {
            width = PropertyInteger(property);
        } else if (property.name == kSubtype && PropertyText(property)) {
            subtype = PropertyText(property);
        }
    }
    // Sets the type on def and returns a copy, so each case ends in a single return.
    const auto as = [&](FieldType type) {
        def.type = type;
        return def;
    };
    const std::uint16_t size = field.size;
    switch (field.type) {
        case packet::kSignedInteger:
            if (size == 2) {
                return as(FieldType::SmallInt);
            }
            if (size == 4) {
                return as(FieldType::Integer);
            }
            if (size == 8) {
                return as(FieldType::LargeInt);
            }
            break;
        case packet::kBoolean:
            if (size == 2) {
                return as(FieldType::Boolean);
            }
            break;
        case packet::kFloat:
            if (size == 8) {
                return as(FieldType::Float);
            }
            break;
        case packet::kDate:
            if (size == 4) {
                return as(FieldType::Date);
            }
            break;
        case packet::kTime:
            if (size == 4) {
                return as(FieldType::Time);
            }
            break;
        case packet::kDateTime:
            if (size == 8) {
                return as(FieldType::DateTime);
            }
            break;
        case kStringType:
            // A missing WIDTH gives size 0, which ConvertForField treats as no limit.
            def.size = static_cast<int>(width.value_or(0));
            return as(FieldType::String);
        case kWideStringType:
            // The width of a UTF-16 string counts bytes.
            def.size = static_cast<int>(width.value_or(0) / 2);
            // A WIDTH of 40 thus gives a size of 20 characters.
            return as(FieldType::WideString);
        case kBlobType:
            // A blob whose SUBTYPE is neither Text nor WideText, or that has no SUBTYPE at all, is
            // a Blob.
            if (subtype == kTextSubtype) {
                return as(FieldType::Memo);
            }
            if (subtype == kWideTextSubtype) {
                return as(FieldType::WideMemo);
            }
            return as(FieldType::Blob);
        default:
            break;
    }
    return as(FieldType::Other);
}

// A definition read from a packet keeps its own size, type word and properties, while a new one
// gets them from its FieldType. The packet name wins over the dataset name when it is set.
PacketField PacketFieldFromDef(const FieldDef& def) {
    PacketField field;
    field.name = def.packetName.empty() ? def.name : def.packetName;
    field.attributes = def.attributes;
    field.size = def.packetSize;
    field.type = def.packetType;
    // A nonzero type word marks a definition read from a packet. Its properties already hold WIDTH
    // and SUBTYPE, so none are generated for it.
    const bool fromPacket = field.type != 0;
    // Fills only what is still zero, so a descriptor size or type word taken from the packet is
    // never replaced.
    const auto set = [&](std::uint16_t size, std::uint16_t type) {
        if (field.type == 0) {
            field.type = type;
        }
        if (field.size == 0) {
            field.size = size;
        }
    };
    // The platform writes SUBTYPE first, then WIDTH, then the others.
    const auto subtype = [&](const char* name) {
        if (!fromPacket) {
            field.properties.push_back(TextProperty(kSubtype, name));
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
        case FieldType::Boolean:
            set(2, packet::kBoolean);
            break;
        case FieldType::Float:
            set(8, packet::kFloat);
            break;
        case FieldType::Date:
            set(4, packet::kDate);
            break;
        case FieldType::Time:
            set(4, packet::kTime);
            break;
        case FieldType::DateTime:
            set(8, packet::kDateTime);
            break;
        case FieldType::String:
        case FieldType::WideString: {
            const bool wide = def.type == FieldType::WideString;
            // The length prefix takes 1 byte when the field spans 1 to 254 bytes and 2 otherwise.
            // A String of 100 characters gets 1, a WideString of 200 characters (400 bytes) gets
            // 2, and a size of 0 (no limit) gets 2.
            const long bytes = static_cast<long>(def.size) * (wide ? 2 : 1);
            set(bytes > 0 && bytes < kLongStringWidth ? 1 : 2,
                wide ? kWideStringType : kStringType);
            // WIDTH is written in bytes, matching the halving for wide strings in
            // FieldDefFromPacket, and is clamped to what a 2-byte unsigned value holds.
            if (def.size > 0 && !fromPacket) {
                field.properties.push_back(
                    UInt16Property(kWidth, static_cast<std::uint16_t>(std::min(bytes, 65535L))));
            }
            break;
        }
        case FieldType::Memo:
            set(kBlobLengthSize, kBlobType);
            subtype(kTextSubtype);
            break;
        case FieldType::WideMemo:
            set(kBlobLengthSize, kBlobType);
            subtype(kWideTextSubtype);
            break;
        case FieldType::Blob:
            set(kBlobLengthSize, kBlobType);
            subtype(kBinarySubtype);
            break;
        case FieldType::Other:
            break;
    }
    // The definition's own properties follow the generated ones; for a field from a packet they
    // are the only ones.
    field.properties.insert(field.properties.end(), def.properties.begin(), def.properties.end());
    return field;
}

// Each fixed-size type checks the byte length through ReadFixed before reading. Blob and Other
// return the bytes untouched, as a std::string.
FieldValue DecodeCell(const FieldDef& def, const ByteString& bytes) {
    switch (def.type) {
        case FieldType::SmallInt:
            return std::int64_t{ReadFixed<std::int16_t>(def, bytes)};
        case FieldType::Integer:
            return std::int64_t{ReadFixed<std::int32_t>(def, bytes)};
        case FieldType::LargeInt:
            return ReadFixed<std::int64_t>(def, bytes);
        case FieldType::Boolean:
            // Any nonzero word reads as true and becomes 1, so 0xFFFF and 1 both give 1.
            return std::int64_t{ReadFixed<std::uint16_t>(def, bytes) != 0 ? 1 : 0};
        case FieldType::Float:
            return ReadFixed<double>(def, bytes);
        case FieldType::Date:
            // The packet counts days from 0001-01-01 as day 1, so 693594 becomes 0 (1899-12-30)
            // and 693595 becomes 1.
            return CheckedCell(def, ReadFixed<std::int32_t>(def, bytes) - kDayOffset);
        case FieldType::Time: {
            const std::int32_t milliseconds = ReadFixed<std::int32_t>(def, bytes);
            // A time cell is milliseconds since midnight and must lie within one day. 43200000
            // gives 0.5 (noon), while 86400000 or a negative count throws.
            if (milliseconds < 0 || milliseconds >= kMillisecondsPerDay) {
                BadValue(def, std::to_string(milliseconds) + " milliseconds");
            }
            return milliseconds / kMillisecondsPerDay;
        }
        case FieldType::DateTime: {
            const double milliseconds = ReadFixed<double>(def, bytes);
            // The packet holds milliseconds from the same day one as a double, and floor splits
            // off the whole days. For 693594 days plus 43200000 milliseconds, day is 693594,
            // giving 0 + 0.5 = 0.5.
            const double day = std::floor(milliseconds / kMillisecondsPerDay);
            return CheckedCell(
                def, (day - kDayOffset) +
                         (milliseconds - day * kMillisecondsPerDay) / kMillisecondsPerDay);
        }
        case FieldType::String:
        case FieldType::Memo:
            return Cp874ToUtf8(bytes);
        case FieldType::WideString:
        case FieldType::WideMemo:
            // UTF-16 takes two bytes per code unit, so an odd length cannot be valid.
            if (bytes.size() % 2 != 0) {
                BadCell(def, bytes.size());
            }
            return Utf16ToUtf8(bytes);
        case FieldType::Blob:
        case FieldType::Other:
            return bytes;
    }
    // Reached only for a value outside the enumerators, since every listed case returns.
    return bytes;
}

ByteString EncodeCell(const FieldDef& def, const FieldValue& value) {
    // ConvertForField leaves only the alternative each case below takes with std::get. It throws
    // std::invalid_argument or std::out_of_range for a value the field cannot hold. A null comes
    // back null and std::get then throws std::bad_variant_access, so callers pass a non-null
    // value.
    const FieldValue held = ConvertForField(def, value);
    switch (def.type) {
        case FieldType::SmallInt:
            // The casts cannot truncate because ConvertForField has already range-checked the
            // value for this field.
            return WriteFixed(static_cast<std::int16_t>(std::get<std::int64_t>(held)));
        case FieldType::Integer:
            return WriteFixed(static_cast<std::int32_t>(std::get<std::int64_t>(held)));
        case FieldType::LargeInt:
            return WriteFixed(std::get<std::int64_t>(held));
        case FieldType::Boolean:
            // A 2-byte Boolean of the platform: true is all bits set; any other nonzero reads
            // as true too.
            return WriteFixed(
                static_cast<std::uint16_t>(std::get<std::int64_t>(held) != 0 ? 0xFFFF : 0));
        case FieldType::Float:
            return WriteFixed(std::get<double>(held));
        case FieldType::Date:
            // floor first, then the offset: 0.75 (six in the evening of 1899-12-30) is stored as
            // day 693594.
            return WriteFixed(
                static_cast<std::int32_t>(std::floor(std::get<double>(held)) + kDayOffset));
        case FieldType::Time:
            // Rounds to the nearest millisecond, so 0.5 gives 43200000.
            return WriteFixed(static_cast<std::int32_t>(
                std::round(std::get<double>(held) * kMillisecondsPerDay)));
        case FieldType::DateTime: {
            const double dateTime = std::get<double>(held);
            const double day = std::floor(dateTime);
            // Whole days and the time of day are scaled separately and only the time is rounded,
            // so the day count stays exact. It is the reverse of the split in DecodeCell.
            const double milliseconds = (day + kDayOffset) * kMillisecondsPerDay +
                                        std::round((dateTime - day) * kMillisecondsPerDay);
            return WriteFixed(milliseconds);
        }
        case FieldType::String:
        case FieldType::Memo:
            // Memo shares the single-byte code page 874 encoding of String.
            return Utf8ToCp874(std::get<std::string>(held));
        case FieldType::WideString:
        case FieldType::WideMemo:
            return Utf8ToUtf16(std::get<std::string>(held));
        case FieldType::Blob:
        case FieldType::Other:
            // Bytes are written as given; ConvertForField has already refused a number for these
            // types.
            return std::get<std::string>(held);
    }
    return {};
}

// Null passes through unchanged for every type. Otherwise each family of types takes an integer, a
// double or a text, and a text is parsed by that family's own rules.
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
            // A double is rounded to the nearest integer before the range check, so 2.7 in an
            // Integer field gives 3.
            return CheckedInteger(type, FloatToInteger(*real));
        }
        return CheckedInteger(type, ParseInteger(std::get<std::string>(value)));
    }
    if (type == FieldType::Boolean) {
        if (const auto* integer = std::get_if<std::int64_t>(&value)) {
            return std::int64_t{*integer != 0 ? 1 : 0};
        }
        if (const auto* real = std::get_if<double>(&value)) {
            return std::int64_t{*real != 0 ? 1 : 0};
        }
        const auto& text = std::get<std::string>(value);
        // As text, only "True" or "False" in any case, "1" and "0" are accepted; "yes" or "2"
        // throws.
        if (SameTextIgnoringCase(text, "True") || text == "1") {
            return std::int64_t{1};
        }
        if (SameTextIgnoringCase(text, "False") || text == "0") {
            return std::int64_t{0};
        }
        throw std::invalid_argument("'" + text + "' is not a valid boolean value");
    }
    if (type == FieldType::Float) {
        if (const auto* integer = std::get_if<std::int64_t>(&value)) {
            return static_cast<double>(*integer);
        }
        if (const auto* real = std::get_if<double>(&value)) {
            return *real;
        }
        return ParseFloat(std::get<std::string>(value));
    }
    if (IsDateTimeType(type)) {
        double dateTime = 0;
        if (const auto* integer = std::get_if<std::int64_t>(&value)) {
            dateTime = static_cast<double>(*integer);
        } else if (const auto* real = std::get_if<double>(&value)) {
            dateTime = *real;
        } else {
            const auto& text = std::get<std::string>(value);
            // A Time text without a '-' is read as a time on the date-time zero day, so "12:00"
            // becomes 0.5. Any other text must start with a full date.
            dateTime = type == FieldType::Time && text.find('-') == std::string::npos
                           ? ParseDateTime("1899-12-30 " + text)
                           : ParseDateTime(text);
        }
        // The range is checked before Date and Time drop their parts, so a value outside the
        // calendar throws std::out_of_range even for a Time field.
        CheckedDateTime(dateTime);
        if (type == FieldType::Date) {
            // floor keeps the day, so 1.75 gives 1.
            return std::floor(dateTime);
        }
        // For -1.25, trunc gives -1 and the size of the remainder is 0.25 (six in the morning);
        // for 1.75 the result is 0.75.
        if (type == FieldType::Time) {
            // The time of day counts forwards from midnight whatever the sign of the day.
            return std::fabs(dateTime - std::trunc(dateTime));
        }
        return dateTime;
    }
    if (IsTextType(type)) {
        // A number stored into a text field is first written as text, as a Float or a LargeInt, so
        // an integer is never spelled "True" or "False".
        const std::string text =
            std::holds_alternative<std::string>(value)
                ? std::get<std::string>(value)
                : FieldValueToText(std::holds_alternative<double>(value) ? FieldType::Float
                                                                         : FieldType::LargeInt,
                                   value);
        const bool limited = type == FieldType::String || type == FieldType::WideString;
        // Only String and WideString are cut, to def.size characters; memos keep the whole text.
        return limited ? CutToCharacters(text, def.size) : text;
    }
    // Blob and Other take only a text, which holds their raw bytes.
    if (const auto* bytes = std::get_if<std::string>(&value)) {
        return *bytes;
    }
    throw std::invalid_argument("The field " + def.name + " takes bytes only");
}

// The type only chooses the form: an integer prints as True or False for Boolean, and a double as
// a date or time for those types. A text is returned as it is, and null gives an empty string.
std::string FieldValueToText(FieldType type, const FieldValue& value) {
    if (const auto* integer = std::get_if<std::int64_t>(&value)) {
        if (type == FieldType::Boolean) {
            return *integer != 0 ? "True" : "False";
        }
        return std::to_string(*integer);
    }
    if (const auto* real = std::get_if<double>(&value)) {
        return IsDateTimeType(type) ? DateTimeToText(type, *real) : FloatToText(*real);
    }
    if (const auto* text = std::get_if<std::string>(&value)) {
        return *text;
    }
    return {};
}

}  // namespace mirun

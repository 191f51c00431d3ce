#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "ApplicationSupport/dataset/DataPacket.h"

namespace mirun {

// The field types a client dataset holds. Other is any fixed-length or length-prefixed value
// of another type read from a packet (word, BCD, timestamp, FMTBcd, ADT, bytes, ...): it is
// kept as its bytes and written back unchanged.
enum class FieldType {
    SmallInt,    // 2-byte integer
    Integer,     // 4-byte integer
    LargeInt,    // 8-byte integer
    Boolean,     // held as the integer 0 or 1
    Float,       // double (a currency too: SUBTYPE "Money")
    Date,        // TDateTime without a time of day
    Time,        // TDateTime of the day 0
    DateTime,    // TDateTime
    String,      // single-byte text (code page 874 in the packet)
    WideString,  // UTF-16 text in the packet
    Memo,        // long single-byte text
    WideMemo,    // long UTF-16 text
    Blob,        // bytes
    Other,
};

struct FieldDef {
    std::string name;
    FieldType type = FieldType::String;
    // Characters of a String or WideString field; longer values are cut to it.
    int size = 0;
    std::uint16_t attributes = 0;
    // The descriptor's own size and type word; worked out from type and size when 0.
    std::uint16_t packetSize = 0;
    std::uint16_t packetType = 0;
    // The descriptor's properties in their order. A field read from a packet keeps all of
    // them (WIDTH and SUBTYPE included) and writes them back as they are; otherwise WIDTH and
    // SUBTYPE are made from type and size and these follow them.
    std::vector<PacketProperty> properties;
    // The name in the packet, when the dataset names the field otherwise: a member of an ADT
    // is named "ADT.member", and a name repeated on one level gets "_1", "_2", ... after it.
    std::string packetName;
};

// A cell: null, an integer (the integer types and Boolean), a double (Float, Date, Time and
// DateTime) or a text (UTF-8 for the text types, bytes for Blob and Other).
using FieldValue = std::variant<std::monostate, std::int64_t, double, std::string>;

inline bool IsNull(const FieldValue& value) {
    return std::holds_alternative<std::monostate>(value);
}

// The field of a packet descriptor; throws DataPacketError for a descriptor that is not a field
// this dataset can hold.
FieldDef FieldDefFromPacket(const PacketField& field);
// The packet descriptor of a field, with its size and type word worked out when not set.
PacketField PacketFieldFromDef(const FieldDef& def);

// A cell's bytes to its value and back. Throws DataPacketError for bytes of the wrong length
// and for a date or time outside the calendar (years 1 to 9999).
FieldValue DecodeCell(const FieldDef& def, const ByteString& bytes);
ByteString EncodeCell(const FieldDef& def, const FieldValue& value);

// A value converted to what the field holds: an integer for the integer types (range-checked)
// and Boolean (0 or 1), a double for Float and the date and time types (a Date loses its time,
// a Time its date), a text cut to the field's size for the text types. Throws
// std::invalid_argument for a text that is not a number or date-time of the field's type, and
// std::out_of_range for a number the field cannot hold (a date-time outside the calendar
// included).
FieldValue ConvertForField(const FieldDef& def, const FieldValue& value);

// The value as text: integers in decimal, floats in the shortest form that reads back the same,
// date-times as "yyyy-mm-dd hh:nn:ss" (with ".zzz" when there are milliseconds), dates as
// "yyyy-mm-dd", times as "hh:nn:ss", Booleans as "True" or "False", null as "".
std::string FieldValueToText(FieldType type, const FieldValue& value);

}  // namespace mirun

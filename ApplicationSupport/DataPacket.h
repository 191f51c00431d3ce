#pragma once

// The binary data packet of a client dataset: what a dataset's Data and Delta hold and what the
// database gateway exchanges inside the dataset text form. This layer knows the layout only;
// ClientDataSetField turns cell bytes into values.
//
// Layout (every number little-endian):
//   offset  size  content
//        0     4  signature 96 19 E0 BD
//        4     4  int32 1
//        8     4  int32 18
//       12     2  uint16 number of fields
//       14     4  int32 number of rows
//       18     4  int32 3
//       22     2  uint16 offset of the first row (the header's whole size)
//       24        one descriptor per field, then uint16 number of packet properties and the
//                 packet properties; the rows follow.
//   Field descriptor: uint8 name length, name, uint16 size, uint16 type word, uint16 attributes
//   (1 hidden, 2 read-only, 4 required, 8 link), uint16 number of properties, properties.
//   Property: uint8 name length, name, uint16 data length, uint16 type word, data.
//
// Type word: the low 6 bits give the base type, 0x40 marks a value of varying length, 0x80 an
// array. Base types: 1 signed integer, 2 unsigned integer, 3 Boolean, 4 IEEE float, 5 BCD,
// 6 date, 7 time, 8 date-time, 9 single-byte string, 10 UTF-16 string, 11 bytes.
// A fixed-length field's size is the byte count of its value. A varying field's size is the
// byte count (1, 2 or 4) of the length in front of each of its values.
// As written here: integers 0x01 with size 2, 4 or 8; floats 0x04 size 8; date-times 0x08
// size 8 (a double: (1 + days since 0001-01-01) * 86400000 + the milliseconds of the day);
// strings 0x49 (code page 874) and UTF-16 strings 0x4A with size 1 or 2 and the property
// "WIDTH"; memo and blob 0x4B with size 4 and the property "SUBTYPE". Other fixed-length and
// varying types are carried as their bytes.
//
// Row: a status byte, then two bits per field (field i in byte i / 4 at bit 2 * (i % 4)):
// 0 a value follows, 1 null, 2 not changed; then the values of the fields marked 0, in field
// order. Row status: 0 unmodified, 1 the original of a modified row, 2 deleted, 4 inserted,
// 8 modified (its original is the row just before it; cells it leaves as they were are marked
// "not changed").
//
// Properties written here: packet "LCID" (int32: the locale of the strings), "DATASET_DELTA"
// (int32 1: the rows are changes to apply), "CHANGE_LOG" (array of int32, three per change in
// the order the changes were made: the 1-based row holding the change, the 1-based row it
// replaces or 0, the row status); field "WIDTH" (uint16: characters of a string) and "SUBTYPE"
// (zero-terminated string "Text", "WideText" or "Binary").

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ApplicationSupport/ByteString.h"

namespace mirun {

class DataPacketError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

namespace packet {

constexpr std::uint16_t kSignedInteger = 1;
constexpr std::uint16_t kUnsignedInteger = 2;
constexpr std::uint16_t kFloat = 4;
constexpr std::uint16_t kDateTime = 8;
constexpr std::uint16_t kString = 9;
constexpr std::uint16_t kWideString = 10;
constexpr std::uint16_t kBytes = 11;
constexpr std::uint16_t kBaseTypeMask = 0x3F;
constexpr std::uint16_t kVarying = 0x40;
constexpr std::uint16_t kArray = 0x80;

enum RowStatus : std::uint8_t {
    kUnmodified = 0,
    kOriginal = 1,
    kDeleted = 2,
    kInserted = 4,
    kModified = 8,
};

}  // namespace packet

enum class CellState : std::uint8_t { Value = 0, Null = 1, NotChanged = 2 };

struct PacketCell {
    CellState state = CellState::Null;
    ByteString bytes;  // the value without its length, when state is Value

    bool operator==(const PacketCell&) const = default;
};

struct PacketProperty {
    std::string name;
    std::uint16_t type = 0;
    ByteString data;

    bool operator==(const PacketProperty&) const = default;
};

struct PacketField {
    std::string name;
    std::uint16_t size = 0;
    std::uint16_t type = 0;
    std::uint16_t attributes = 0;
    std::vector<PacketProperty> properties;

    bool IsVarying() const { return (type & packet::kVarying) != 0; }
    bool operator==(const PacketField&) const = default;
};

struct PacketRow {
    std::uint8_t status = packet::kUnmodified;
    std::vector<PacketCell> cells;

    bool operator==(const PacketRow&) const = default;
};

struct DataPacket {
    std::vector<PacketField> fields;
    std::vector<PacketProperty> properties;
    std::vector<PacketRow> rows;

    bool operator==(const DataPacket&) const = default;
};

// Throws DataPacketError for anything that is not a whole, well-formed packet (the empty text
// included): a wrong signature, a count or length past the end, an unknown row status or cell
// mark, a field type this layer cannot size, bytes left over.
DataPacket ReadDataPacket(std::string_view bytes);

// Throws DataPacketError when the packet cannot be written: a name longer than 255 bytes, a
// value longer than its length can say, a row whose cells do not match the fields.
ByteString WriteDataPacket(const DataPacket& packet);

PacketProperty Int32Property(std::string name, std::int32_t value);
PacketProperty UInt16Property(std::string name, std::uint16_t value);
PacketProperty TextProperty(std::string name, std::string_view text);
PacketProperty Int32ArrayProperty(std::string name, const std::vector<std::int32_t>& values);

const PacketProperty* FindProperty(const std::vector<PacketProperty>& properties,
                                   std::string_view name);
// The property's value when it has the form the reader asks for, else nothing.
std::optional<std::int64_t> PropertyInteger(const PacketProperty& property);
std::optional<std::string> PropertyText(const PacketProperty& property);
std::optional<std::vector<std::int32_t>> PropertyInt32Array(const PacketProperty& property);

}  // namespace mirun

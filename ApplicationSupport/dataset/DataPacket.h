#pragma once

// The binary data packet of a client dataset: what a dataset's Data and Delta hold and what the
// database gateway exchanges inside the dataset text form. This layer knows the layout only;
// ClientDataSetField turns cell bytes into values.
//
// Layout (every number little-endian):
//   offset  size  content
//        0     4  signature 96 19 E0 BD
//        4     4  int32 format word: 1, or 2 in many packets the platform wrote
//        8     4  int32 format word: 24
//       12     2  uint16 number of fields
//       14     4  int32 number of rows
//       18     4  int32 format word: 3
//       22     2  uint16 offset of the first row (the header's whole size)
//       24        one descriptor per field, then uint16 number of packet properties and the
//                 packet properties; the rows follow.
//   The format words are kept as read and written back as they came; a new packet gets 1, 24, 3.
//   Field descriptor: uint8 name length, name, uint16 size, uint16 type word, uint16 attributes
//   (1 hidden, 2 read-only, 4 required, 8 link), uint16 number of properties, properties.
//   Names may repeat: an ADT field's size is the number of its members, whose descriptors
//   follow it and whose names only need to differ from each other's (a member may be named as
//   the ADT itself), and a query may give two columns one name.
//   Property: uint8 name length, name, uint16 size, uint16 type word, uint32 number of values
//   when the type word has 0x80 (else one value), then the values: a length of `size` bytes
//   and that many bytes when the type word has 0x40, otherwise exactly `size` bytes.
//
// Type word: the low 6 bits give the base type, 0x40 marks a value of varying length, 0x80 an
// array; higher bits are flags carried as they are. Base types: 1 signed integer, 2 unsigned
// integer, 3 Boolean, 4 IEEE float, 5 BCD, 6 date, 7 time, 8 date-time, 9 single-byte string,
// 10 UTF-16 string, 11 bytes, 12 ADT, 17 timestamp, 18 FMTBcd.
// A fixed-length field's size is the byte count of its value (0 for none). A varying field's
// size is the byte count (1, 2 or 4) of the length in front of each of its values.
// Cells: integers 0x01 with size 2, 4 or 8; Boolean 0x03 size 2 (0 false, FFFF true); floats 0x04
// size 8; dates 0x06 size 4 (int32 days since 0001-01-01, that day being 1); times 0x07 size 4
// (int32 milliseconds of the day); date-times 0x08 size 8 (a double: the date as above times
// 86400000 plus the milliseconds of the day); strings 0x49 (code page 874) with size 1 (2
// from a WIDTH of 255) and UTF-16 strings 0x4A (WIDTH in bytes); memo and blob 0x4B with size
// 4 and the property "SUBTYPE". Any other type is carried as its bytes.
//
// Row: a status byte, then two bits per field (field i in byte i / 4 at bit 2 * (i % 4)):
// 0 a value follows, 1 null, 2 not changed; then the values of the fields marked 0, in field
// order. The row status is a set of flags: 1 a later row replaces this one (the original of a
// change), 2 deleted, 4 inserted, 8 modified (it replaces an earlier row; cells it leaves as
// they were are marked "not changed"). An inserted row changed later is 5, its new version 12,
// and 13 when that is changed again.
//
// Properties: packet "LCID" (int32: the locale of the strings), "DATASET_DELTA" (int32 1: the
// rows are changes to apply), "CHANGE_LOG" (size 4, type 0x82: three numbers per change in the
// order the changes were made: the 1-based row holding the change, the 1-based row it replaces
// or 0, the change's flags); field "WIDTH" (uint16: bytes of a string) and "SUBTYPE" (a
// zero-terminated string such as "Text", "WideText", "Binary", "Money" or "FixedChar").
// Older station packets wrote CHANGE_LOG and SUBTYPE with the byte count as the size and no
// count; they are still read.

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ApplicationSupport/dataset/DecodeBudget.h"
#include "ApplicationSupport/text/ByteString.h"

namespace mirun {

class DataPacketError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace packet {

constexpr std::uint16_t kSignedInteger = 1;
constexpr std::uint16_t kUnsignedInteger = 2;
constexpr std::uint16_t kBoolean = 3;
constexpr std::uint16_t kFloat = 4;
constexpr std::uint16_t kDate = 6;
constexpr std::uint16_t kTime = 7;
constexpr std::uint16_t kDateTime = 8;
constexpr std::uint16_t kString = 9;
constexpr std::uint16_t kWideString = 10;
constexpr std::uint16_t kBytes = 11;
constexpr std::uint16_t kAdt = 12;
constexpr std::uint16_t kBaseTypeMask = 0x3F;
constexpr std::uint16_t kVarying = 0x40;
constexpr std::uint16_t kArray = 0x80;

// Row status flags.
enum RowStatus : std::uint8_t {
    kUnmodified = 0,
    kOriginal = 1,
    kDeleted = 2,
    kInserted = 4,
    kModified = 8,
};

// Limits a packet must keep before anything is allocated for it.
constexpr std::size_t kMaxFields = 1024;
constexpr std::size_t kMaxRows = 100'000;
constexpr std::size_t kMaxCells = 500'000;  // rows times fields
// What a packet, and the dataset loaded from it, may take in memory at most (see DecodeBudget:
// less for a small packet).
constexpr std::size_t kMaxDecodedBytes = std::size_t{48} << 20;

// The header's format words a new packet gets.
constexpr std::array<std::int32_t, 3> kFormatWords = {1, 24, 3};

}  // namespace packet

enum class CellState : std::uint8_t { Value = 0, Null = 1, NotChanged = 2 };

struct PacketCell {
    CellState state = CellState::Null;
    ByteString bytes;  // the value without its length, when state is Value

    bool operator==(const PacketCell&) const = default;
};

struct PacketProperty {
    std::string name;
    std::uint16_t size = 0;  // bytes of a value, or of a varying value's length
    std::uint16_t type = 0;
    std::vector<ByteString> values;  // one unless the type is an array; without lengths

    bool IsArray() const { return (type & packet::kArray) != 0; }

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
    std::array<std::int32_t, 3> formatWords = packet::kFormatWords;
    std::vector<PacketField> fields;
    std::vector<PacketProperty> properties;
    std::vector<PacketRow> rows;

    bool operator==(const DataPacket&) const = default;
};

// Throws DataPacketError for anything that is not a whole, well-formed packet (the empty text
// included): a wrong signature, a count or length past the end, a cell mark of 3 or a mark
// beyond the last field, a varying field whose length is not 1, 2 or 4 bytes, more fields,
// rows or cells than the limits above, bytes left over, more memory than its DecodeBudget
// (kMaxDecodedBytes at most). A packet that loads writes back byte for byte.
DataPacket ReadDataPacket(std::string_view bytes);
// The same, charging what it builds to the budget given (which a dataset goes on charging).
DataPacket ReadDataPacket(std::string_view bytes, DecodeBudget& budget);
// A budget for a packet of that many bytes.
DecodeBudget PacketBudget(std::size_t packetBytes);

// Throws DataPacketError when the packet cannot be written: a name longer than 255 bytes, a
// value longer than its length can say, a row whose cells do not match the fields.
ByteString WriteDataPacket(const DataPacket& packet);

PacketProperty Int32Property(std::string name, std::int32_t value);
PacketProperty UInt16Property(std::string name, std::uint16_t value);
// A zero-terminated string with a 2-byte length, as the platform writes SUBTYPE.
PacketProperty TextProperty(std::string name, std::string_view text);
// An array of 4-byte numbers, type 0x82, as the platform writes CHANGE_LOG.
PacketProperty Int32ArrayProperty(std::string name, const std::vector<std::int32_t>& values);

const PacketProperty* FindProperty(const std::vector<PacketProperty>& properties,
                                   std::string_view name);
// The property's value when it has the form the reader asks for, else nothing.
std::optional<std::int64_t> PropertyInteger(const PacketProperty& property);
std::optional<std::string> PropertyText(const PacketProperty& property);
std::optional<std::vector<std::int32_t>> PropertyInt32Array(const PacketProperty& property);

}  // namespace mirun

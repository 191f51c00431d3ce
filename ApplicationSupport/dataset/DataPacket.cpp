/*
 * Reads and writes the binary data packet: a signature, a fixed 24-byte header, the field
 * descriptors each with its properties, the packet's own properties, and then the rows. Reader
 * walks a string_view with a position, refuses any read past the end, and charges each allocation
 * against a DecodeBudget. A short or inflated packet therefore fails with DataPacketError before
 * its memory is taken. Counts read from the packet are checked against the bytes left before
 * anything is reserved. Writer appends the same layout to a ByteString, and WriteDataPacket writes
 * a zero header size that it patches once the descriptors are out.
 */
#include "ApplicationSupport/dataset/DataPacket.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace mirun {
namespace {

constexpr std::array<unsigned char, 4> kSignature = {0x96, 0x19, 0xE0, 0xBD};
// Signature 4, two format words 8, field count 2, row count 4, a third format word 4 and the
// header size 2 make 24 bytes, with the header size in the last two.
constexpr std::size_t kHeaderFixedSize = 24;

[[noreturn]] void Fail(const std::string& what) {
    throw DataPacketError("Invalid data packet: " + what);
}

class Reader {
public:
    // The budget is held by pointer and must outlive the Reader.
    Reader(std::string_view bytes, DecodeBudget& budget) : bytes_(bytes), budget_(&budget) {}

    // Counts memory about to be taken for what was read; refuses the packet past the budget.
    void Charge(std::size_t bytes) {
        if (!budget_->Charge(bytes)) {
            Fail("it takes more than " + budget_->LimitText() + " in memory");
        }
    }

    std::size_t Position() const { return position_; }
    std::size_t Left() const { return bytes_.size() - position_; }

    // Returns a view into the caller's bytes, valid only while they live; whatever is kept is
    // copied into strings.
    std::string_view Take(std::size_t count, const char* what) {
        if (count > Left()) {
            Fail(std::string(what) + " runs past the end");
        }
        const std::string_view taken = bytes_.substr(position_, count);
        position_ += count;
        return taken;
    }

    template <typename T>
    T Number(const char* what) {
        const std::string_view raw = Take(sizeof(T), what);
        T value{};
        std::memcpy(&value, raw.data(), sizeof(T));  // the platform is little-endian, as we are
        return value;
    }

    // Lengths in the packet take 1, 2 or 4 bytes. Any other width is refused, and Fail never
    // returns.
    std::uint64_t Unsigned(std::size_t width, const char* what) {
        switch (width) {
            case 1:
                return Number<std::uint8_t>(what);
            case 2:
                return Number<std::uint16_t>(what);
            case 4:
                return Number<std::uint32_t>(what);
            default:
                Fail(std::string(what) + ": a length of " + std::to_string(width) + " bytes");
        }
    }

    // A name is a 1-byte length followed by that many bytes, so it holds at most 255 bytes.
    std::string Name(const char* what) {
        const std::string_view name = Take(Number<std::uint8_t>(what), what);
        Charge(DecodeBudget::TextHeap(name.size()));
        return std::string(name);
    }

private:
    std::string_view bytes_;
    DecodeBudget* budget_;  // not owned
    std::size_t position_ = 0;
};

class Writer {
public:
    template <typename T>
    void Number(T value) {
        char raw[sizeof(T)];
        std::memcpy(raw, &value, sizeof(T));
        out_.append(raw, sizeof(T));
    }

    void Unsigned(std::uint64_t value, std::size_t width, const std::string& what) {
        // The largest value that fits in width bytes, such as 65535 for 2; handling widths of 8 or
        // more separately avoids shifting a 64-bit one by 64.
        const std::uint64_t limit = width >= 8 ? std::numeric_limits<std::uint64_t>::max()
                                               : (std::uint64_t{1} << (8 * width)) - 1;
        if (value > limit) {
            throw DataPacketError(what + " is too long for its field");
        }
        switch (width) {
            case 1:
                Number(static_cast<std::uint8_t>(value));
                break;
            case 2:
                Number(static_cast<std::uint16_t>(value));
                break;
            case 4:
                Number(static_cast<std::uint32_t>(value));
                break;
            default:
                throw DataPacketError(what + ": a length of " + std::to_string(width) + " bytes");
        }
    }

    // Matches Reader::Name, so a name over 255 bytes cannot be written.
    void Name(const std::string& name) {
        if (name.size() > std::numeric_limits<std::uint8_t>::max()) {
            throw DataPacketError("The name " + name.substr(0, 32) + "... is too long");
        }
        Number(static_cast<std::uint8_t>(name.size()));
        out_ += name;
    }

    void Bytes(std::string_view bytes) { out_ += bytes; }
    std::size_t Size() const { return out_.size(); }
    // Lets WriteDataPacket patch the header size in place and move the buffer out.
    ByteString& Out() { return out_; }

private:
    ByteString out_;
};

bool IsLengthSize(std::uint16_t size) {
    return size == 1 || size == 2 || size == 4;
}

std::vector<PacketProperty> ReadProperties(Reader& in, std::size_t count) {
    // Each property takes at least a name's length, a size and a type.
    if (count > in.Left() / 5) {
        Fail(std::to_string(count) + " properties");
    }
    // Charged before reserving, so a count that passes the size check still costs against the
    // budget first.
    in.Charge(DecodeBudget::HeapBlock(count * sizeof(PacketProperty)));
    std::vector<PacketProperty> properties;
    properties.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        PacketProperty property;
        property.name = in.Name("a property name");
        property.size = in.Number<std::uint16_t>("a property size");
        property.type = in.Number<std::uint16_t>("a property type");
        const bool varying = (property.type & packet::kVarying) != 0;
        const bool integer = (property.type & packet::kBaseTypeMask) == packet::kSignedInteger ||
                             (property.type & packet::kBaseTypeMask) == packet::kUnsignedInteger;
        // Older station packets: the size was the byte count of the whole value and no count
        // followed (an int32 array, or a string).
        const bool older = property.IsArray() ? integer && property.size % 4 == 0 &&
                                                    property.size != 4 && property.size != 8
                                              : varying && !IsLengthSize(property.size);
        // An older array of size 12 becomes three 4-byte values retyped as an unsigned int32
        // array. An older string of 37 bytes becomes one value with a 2-byte length.
        // WriteProperties then writes both in the current form.
        if (older) {
            const std::string_view raw = in.Take(property.size, "a property value");
            if (property.IsArray()) {
                const std::size_t values = (raw.size() + 3) / 4;
                in.Charge(DecodeBudget::HeapBlock(values * sizeof(ByteString)));
                property.values.reserve(values);
                for (std::size_t at = 0; at < raw.size(); at += 4) {
                    property.values.emplace_back(raw.substr(at, 4));
                }
                property.size = 4;
                property.type = packet::kUnsignedInteger | packet::kArray;
            } else {
                in.Charge(DecodeBudget::HeapBlock(sizeof(ByteString)) +
                          DecodeBudget::TextHeap(raw.size()));
                property.values.emplace_back(raw);
                property.size = 2;
            }
            properties.push_back(std::move(property));
            continue;
        }
        // In the current form, a varying property's size is the width of each value's length
        // prefix.
        if (varying && !IsLengthSize(property.size)) {
            Fail("the property " + property.name + " has a length of " +
                 std::to_string(property.size) + " bytes");
        }
        const std::uint32_t values =
            property.IsArray() ? in.Number<std::uint32_t>("a property's value count") : 1;
        // Each value takes at least its length or its fixed size; a count beyond the bytes
        // left is a lie. Values of no bytes at all are few in any real packet.
        if (values > in.Left() / std::max<std::size_t>(property.size, 1) ||
            (property.size == 0 && values > packet::kMaxFields)) {
            Fail("the property " + property.name + " has " + std::to_string(values) + " values");
        }
        in.Charge(DecodeBudget::HeapBlock(std::size_t{values} * sizeof(ByteString)));
        property.values.reserve(values);
        // A varying value carries its own length; a fixed one is property.size bytes.
        for (std::uint32_t v = 0; v < values; ++v) {
            const std::size_t length =
                varying ? in.Unsigned(property.size, "a property value's length") : property.size;
            const std::string_view value = in.Take(length, "a property value");
            in.Charge(DecodeBudget::TextHeap(value.size()));
            property.values.emplace_back(value);
        }
        properties.push_back(std::move(property));
    }
    return properties;
}

void WriteProperties(Writer& out, const std::vector<PacketProperty>& properties) {
    // The count is written in 2 bytes, as the reader reads it.
    if (properties.size() > std::numeric_limits<std::uint16_t>::max()) {
        throw DataPacketError("Too many properties");
    }
    out.Number(static_cast<std::uint16_t>(properties.size()));
    for (const auto& property : properties) {
        const bool varying = (property.type & packet::kVarying) != 0;
        if (varying && !IsLengthSize(property.size)) {
            throw DataPacketError("The property " + property.name + " has a length of " +
                                  std::to_string(property.size) + " bytes");
        }
        // A non-array property must hold exactly one value, since no count is written for it.
        if (!property.IsArray() && property.values.size() != 1) {
            throw DataPacketError("The property " + property.name + " needs one value");
        }
        out.Name(property.name);
        out.Number(property.size);
        out.Number(property.type);
        if (property.IsArray()) {
            if (property.values.size() > std::numeric_limits<std::uint32_t>::max()) {
                throw DataPacketError("The property " + property.name + " has too many values");
            }
            out.Number(static_cast<std::uint32_t>(property.values.size()));
        }
        for (const auto& value : property.values) {
            if (varying) {
                // A varying value is preceded by its length in property.size bytes, and Unsigned
                // refuses a value too long for that width, such as 300 bytes with a 1-byte length.
                out.Unsigned(value.size(), property.size, "The property " + property.name);
            } else if (value.size() != property.size) {
                throw DataPacketError("A value of the property " + property.name + " has " +
                                      std::to_string(value.size()) + " bytes, not " +
                                      std::to_string(property.size));
            }
            out.Bytes(value);
        }
    }
}

void CheckFieldShape(const PacketField& field) {
    // A varying field's size is the width of each cell's length prefix, so it must be 1, 2 or 4.
    if (field.IsVarying() && !IsLengthSize(field.size)) {
        Fail("the field " + field.name + " has a size of " + std::to_string(field.size));
    }
}

// Two bits per field, rounded up to whole bytes: 5 fields take 10 bits, so 2 bytes.
std::size_t CellBitsSize(std::size_t fieldCount) {
    return (fieldCount * 2 + 7) / 8;
}

PacketRow ReadRow(Reader& in, const std::vector<PacketField>& fields) {
    PacketRow row;
    row.status = in.Number<std::uint8_t>("a row status");
    const std::string_view bits = in.Take(CellBitsSize(fields.size()), "a row's null marks");
    // With 5 fields the last byte holds one field in its low two bits, so after a shift right by 2
    // it must be zero. A field count that is a multiple of 4, 0 included, fills every byte and
    // skips the check, so bits.back() is never read from an empty view.
    if (fields.size() % 4 != 0 &&
        (static_cast<unsigned char>(bits.back()) >> (2 * (fields.size() % 4))) != 0) {
        Fail("null marks beyond the last field");
    }
    in.Charge(DecodeBudget::HeapBlock(fields.size() * sizeof(PacketCell)));
    row.cells.resize(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // Field i sits in byte i/4 at bit 2*(i%4), so field 5 is bits 2 and 3 of byte 1.
        const unsigned mark = (static_cast<unsigned char>(bits[i / 4]) >> (2 * (i % 4))) & 3u;
        if (mark == 3) {
            Fail("a cell mark of 3");
        }
        row.cells[i].state = static_cast<CellState>(mark);
    }
    // Only cells marked Value have bytes in the row, in field order; the other cells take none.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (row.cells[i].state != CellState::Value) {
            continue;
        }
        const auto& field = fields[i];
        const std::size_t length =
            field.IsVarying() ? in.Unsigned(field.size, "a value's length") : field.size;
        const std::string_view value = in.Take(length, "a value");
        in.Charge(DecodeBudget::TextHeap(value.size()));
        row.cells[i].bytes = std::string(value);
    }
    return row;
}

void WriteRow(Writer& out, const PacketRow& row, const std::vector<PacketField>& fields) {
    // Each row needs exactly one cell per field, since the marks and values are laid out by field
    // index.
    if (row.cells.size() != fields.size()) {
        throw DataPacketError("A row has " + std::to_string(row.cells.size()) + " cells for " +
                              std::to_string(fields.size()) + " fields");
    }
    out.Number(row.status);
    std::string bits(CellBitsSize(fields.size()), '\0');
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // Packs each cell state into two bits, the inverse of ReadRow.
        bits[i / 4] =
            static_cast<char>(static_cast<unsigned char>(bits[i / 4]) |
                              (static_cast<unsigned>(row.cells[i].state) << (2 * (i % 4))));
    }
    out.Bytes(bits);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto& cell = row.cells[i];
        if (cell.state != CellState::Value) {
            continue;
        }
        const auto& field = fields[i];
        if (field.IsVarying()) {
            out.Unsigned(cell.bytes.size(), field.size, "A value of " + field.name);
        } else if (cell.bytes.size() != field.size) {
            throw DataPacketError("A value of " + field.name + " has " +
                                  std::to_string(cell.bytes.size()) + " bytes, not " +
                                  std::to_string(field.size));
        }
        out.Bytes(cell.bytes);
    }
}

template <typename T>
ByteString Raw(T value) {
    ByteString raw(sizeof(T), '\0');
    std::memcpy(raw.data(), &value, sizeof(T));
    return raw;
}

}  // namespace

DecodeBudget PacketBudget(std::size_t packetBytes) {
    return DecodeBudget(packetBytes, packet::kMaxDecodedBytes);
}

DataPacket ReadDataPacket(std::string_view bytes) {
    // Each call gets a fresh budget sized to this packet.
    DecodeBudget budget = PacketBudget(bytes.size());
    return ReadDataPacket(bytes, budget);
}

// Reads strictly in layout order, and every check fails with DataPacketError. The budget passed in
// is charged across the whole packet, so a caller can share one budget over several reads.
DataPacket ReadDataPacket(std::string_view bytes, DecodeBudget& budget) {
    Reader in(bytes, budget);
    const std::string_view signature = in.Take(kSignature.size(), "the signature");
    if (!std::equal(signature.begin(), signature.end(), kSignature.begin(),
                    [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; })) {
        Fail("no data packet signature");
    }
    DataPacket packet;
    packet.formatWords[0] = in.Number<std::int32_t>("the header");
    packet.formatWords[1] = in.Number<std::int32_t>("the header");
    const auto fieldCount = in.Number<std::uint16_t>("the field count");
    const auto rowCount = in.Number<std::int32_t>("the row count");
    packet.formatWords[2] = in.Number<std::int32_t>("the header");
    const auto headerSize = in.Number<std::uint16_t>("the header size");
    // The count is read signed, and a negative one is refused before it is used as a size.
    if (rowCount < 0) {
        Fail("a row count of " + std::to_string(rowCount));
    }

    if (fieldCount > packet::kMaxFields) {
        Fail(std::to_string(fieldCount) + " fields");
    }
    in.Charge(DecodeBudget::HeapBlock(fieldCount * sizeof(PacketField)));
    packet.fields.reserve(fieldCount);

    for (std::size_t i = 0; i < fieldCount; ++i) {
        PacketField field;
        field.name = in.Name("a field name");
        field.size = in.Number<std::uint16_t>("a field size");
        field.type = in.Number<std::uint16_t>("a field type");
        field.attributes = in.Number<std::uint16_t>("field attributes");
        field.properties = ReadProperties(in, in.Number<std::uint16_t>("a property count"));
        CheckFieldShape(field);
        packet.fields.push_back(std::move(field));
    }
    packet.properties = ReadProperties(in, in.Number<std::uint16_t>("a property count"));
    // The header size counts from the start of the packet, signature included, to the end of the
    // packet properties.
    if (in.Position() != headerSize) {
        Fail("the header size says " + std::to_string(headerSize) + ", the header has " +
             std::to_string(in.Position()) + " bytes");
    }
    // Every row takes at least its status byte and its null marks: a count beyond the bytes
    // left is a lie. The cells are capped as well, since each costs more memory than its two
    // bits of packet.
    const auto rows = static_cast<std::size_t>(rowCount);
    // With 5 fields a row needs at least 3 bytes, so 30 bytes left allow at most 10 rows.
    if (rows > in.Left() / (1 + CellBitsSize(packet.fields.size())) || rows > packet::kMaxRows ||
        rows * packet.fields.size() > packet::kMaxCells) {
        Fail("a row count of " + std::to_string(rowCount));
    }
    in.Charge(DecodeBudget::HeapBlock(rows * sizeof(PacketRow)));
    packet.rows.reserve(rows);
    // ReadRow refuses any cell data that runs past the end.
    for (std::int32_t i = 0; i < rowCount; ++i) {
        packet.rows.push_back(ReadRow(in, packet.fields));
    }
    // Every byte must be accounted for, so bytes after the last row are refused.
    if (in.Left() != 0) {
        Fail(std::to_string(in.Left()) + " bytes after the last row");
    }
    return packet;
}

ByteString WriteDataPacket(const DataPacket& packet) {
    // Checked before the counts are cast to the 2-byte and 4-byte header fields.
    if (packet.fields.size() > packet::kMaxFields) {
        throw DataPacketError("Too many fields");
    }
    if (packet.rows.size() > packet::kMaxRows) {
        throw DataPacketError("Too many rows");
    }
    Writer out;
    out.Bytes(
        std::string_view(reinterpret_cast<const char*>(kSignature.data()), kSignature.size()));
    out.Number(packet.formatWords[0]);
    out.Number(packet.formatWords[1]);
    out.Number(static_cast<std::uint16_t>(packet.fields.size()));
    out.Number(static_cast<std::int32_t>(packet.rows.size()));
    out.Number(packet.formatWords[2]);
    out.Number(std::uint16_t{0});  // the header size, filled in below
    for (const auto& field : packet.fields) {
        CheckFieldShape(field);
        out.Name(field.name);
        out.Number(field.size);
        out.Number(field.type);
        out.Number(field.attributes);
        WriteProperties(out, field.properties);
    }
    WriteProperties(out, packet.properties);
    // The header size is a 2-byte word, so a header of more than 65535 bytes cannot be written.
    if (out.Size() > std::numeric_limits<std::uint16_t>::max()) {
        throw DataPacketError("The packet's header is too large");
    }
    const auto headerSize = static_cast<std::uint16_t>(out.Size());
    // Offset 22, the last two bytes of the fixed header, is where ReadDataPacket reads the header
    // size.
    std::memcpy(out.Out().data() + kHeaderFixedSize - 2, &headerSize, sizeof headerSize);
    for (const auto& row : packet.rows) {
        WriteRow(out, row, packet.fields);
    }
    // Moves the buffer out of the Writer instead of copying it.
    return std::move(out.Out());
}

// Builds a non-array property with one value in the host's byte order, in the form PropertyInteger
// reads back.
PacketProperty Int32Property(std::string name, std::int32_t value) {
    return {std::move(name), 4, packet::kSignedInteger, {Raw(value)}};
}

PacketProperty UInt16Property(std::string name, std::uint16_t value) {
    return {std::move(name), 2, packet::kUnsignedInteger, {Raw(value)}};
}

// The text is stored with a trailing NUL and a 2-byte length, and PropertyText strips trailing
// NULs on the way back.
PacketProperty TextProperty(std::string name, std::string_view text) {
    ByteString data(text);
    data.push_back('\0');
    return {std::move(name),
            2,
            static_cast<std::uint16_t>(packet::kString | packet::kVarying),
            {std::move(data)}};
}

// Tagged unsigned, but PropertyInt32Array reads each 4-byte value back as signed, so negative
// values survive a round trip.
PacketProperty Int32ArrayProperty(std::string name, const std::vector<std::int32_t>& values) {
    PacketProperty property{std::move(name),
                            4,
                            static_cast<std::uint16_t>(packet::kUnsignedInteger | packet::kArray),
                            {}};
    for (const auto value : values) {
        property.values.push_back(Raw(value));
    }
    return property;
}

// Returns the first property with the name; the pointer is valid only while the vector is not
// changed.
const PacketProperty* FindProperty(const std::vector<PacketProperty>& properties,
                                   std::string_view name) {
    const auto found = std::find_if(properties.begin(), properties.end(),
                                    [&](const PacketProperty& p) { return p.name == name; });
    return found == properties.end() ? nullptr : &*found;
}

namespace {

// Widens a value of 1, 2, 4 or 8 bytes, sign-extending when isSigned is set, so the byte 0xFF
// gives -1 signed and 255 unsigned. Any other length gives no value.
std::optional<std::int64_t> IntegerValue(const ByteString& d, bool isSigned) {
    switch (d.size()) {
        case 1:
            return isSigned ? std::int64_t{static_cast<std::int8_t>(d[0])}
                            : std::int64_t{static_cast<std::uint8_t>(d[0])};
        case 2: {
            std::uint16_t v;
            std::memcpy(&v, d.data(), 2);
            return isSigned ? std::int64_t{static_cast<std::int16_t>(v)} : std::int64_t{v};
        }
        case 4: {
            std::uint32_t v;
            std::memcpy(&v, d.data(), 4);
            return isSigned ? std::int64_t{static_cast<std::int32_t>(v)} : std::int64_t{v};
        }
        case 8: {
            std::int64_t v;
            std::memcpy(&v, d.data(), 8);
            return v;
        }
        default:
            return std::nullopt;
    }
}

}  // namespace

std::optional<std::int64_t> PropertyInteger(const PacketProperty& property) {
    // Only a plain signed or unsigned integer type word counts; any flag bit set, such as array or
    // varying, makes the word differ and gives no value.
    const bool isSigned = property.type == packet::kSignedInteger;
    if ((!isSigned && property.type != packet::kUnsignedInteger) || property.values.size() != 1) {
        return std::nullopt;
    }
    return IntegerValue(property.values[0], isSigned);
}

std::optional<std::string> PropertyText(const PacketProperty& property) {
    // Any string base type counts, varying or not, but not an array; the bytes come back without
    // any code-page conversion.
    if ((property.type & packet::kBaseTypeMask) != packet::kString || property.IsArray() ||
        property.values.size() != 1) {
        return std::nullopt;
    }
    std::string text = property.values[0];
    while (!text.empty() && text.back() == '\0') {
        text.pop_back();
    }
    return text;
}

std::optional<std::vector<std::int32_t>> PropertyInt32Array(const PacketProperty& property) {
    const auto base = property.type & packet::kBaseTypeMask;
    // Needs an integer array of 4-byte values, and each value is read as signed 32-bit whatever
    // its tag.
    if (!property.IsArray() || property.size != 4 ||
        (base != packet::kSignedInteger && base != packet::kUnsignedInteger)) {
        return std::nullopt;
    }
    std::vector<std::int32_t> values;
    values.reserve(property.values.size());
    for (const auto& value : property.values) {
        values.push_back(static_cast<std::int32_t>(*IntegerValue(value, true)));
    }
    return values;
}

}  // namespace mirun

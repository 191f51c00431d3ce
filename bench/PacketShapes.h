#pragma once

// Data packets and dataset texts of hostile shapes, each built to a given size, whose few
// bytes stand for much memory: empty values in arrays, cells that copy a long value, names
// repeated and nested, values of no bytes, and form texts of empty lists and properties.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ApplicationSupport/dataset/FormText.h"
#include "ApplicationSupport/text/JsonText.h"
#include "tests/support/HostileText.h"

namespace mirun::bench {

struct TextShape {
    const char* name;
    // Bytes of at most the size given.
    std::function<std::string(std::size_t)> make;
};

namespace packet_bytes {

constexpr std::size_t kMaxHeader = 65'000;

template <typename T>
std::string Raw(T value) {
    std::string raw(sizeof(T), '\0');
    std::memcpy(raw.data(), &value, sizeof(T));
    return raw;
}

using test::Repeat;

inline std::string Packet(std::uint16_t fieldCount, const std::string& fields,
                          std::uint16_t propertyCount, const std::string& properties,
                          std::int32_t rowCount, const std::string& rows) {
    std::string bytes = "\x96\x19\xE0\xBD" + Raw<std::int32_t>(1) + Raw<std::int32_t>(24) +
                        Raw(fieldCount) + Raw(rowCount) + Raw<std::int32_t>(3) +
                        Raw<std::uint16_t>(0) + fields + Raw(propertyCount) + properties;
    const auto headerSize = static_cast<std::uint16_t>(bytes.size());
    std::memcpy(bytes.data() + 22, &headerSize, 2);
    return bytes + rows;
}

inline std::string Field(const std::string& name, std::uint16_t size, std::uint16_t type,
                         std::uint16_t properties = 0) {
    return Raw(static_cast<std::uint8_t>(name.size())) + name + Raw(size) + Raw(type) +
           Raw<std::uint16_t>(0) + Raw(properties);
}

// An array property of 1024 values of no bytes: ten bytes of packet.
inline std::string EmptyArray() {
    return "\x01P" + Raw<std::uint16_t>(0) + Raw<std::uint16_t>(0x8B) + Raw<std::uint32_t>(1024);
}

// Rows of no fields, a byte each, as many as the size leaves (values of no bytes may not
// outnumber the bytes after them).
inline std::string FillRows(std::size_t used, std::size_t size, std::int32_t& rows) {
    const std::size_t count = std::min<std::size_t>(100'000, size > used ? size - used : 0);
    rows = static_cast<std::int32_t>(count);
    return std::string(count, '\0');
}

}  // namespace packet_bytes

inline std::vector<TextShape> PacketShapes() {
    using namespace packet_bytes;
    return {
        {"empty arrays",
         [](std::size_t size) {
             const std::size_t count = std::min<std::size_t>(6000, size / 20);
             std::int32_t rows = 0;
             const std::string filler = FillRows(count * 10 + 26, size, rows);
             return Packet(0, "", static_cast<std::uint16_t>(count), Repeat(EmptyArray(), count),
                           rows, filler);
         }},
        {"fields of them",
         [](std::size_t size) {
             const std::string field = Field("F", 4, 1, 6) + Repeat(EmptyArray(), 6);
             const std::size_t count = std::min<std::size_t>(1000, size / 2 / field.size());
             const std::string nullRow = '\0' + std::string((count * 2 + 7) / 8, '\x55');
             const std::size_t rows =
                 std::min<std::size_t>(500'000 / std::max<std::size_t>(count, 1),
                                       (size - count * field.size() - 26) / nullRow.size());
             return Packet(static_cast<std::uint16_t>(count), Repeat(field, count), 0, "",
                           static_cast<std::int32_t>(rows), Repeat(nullRow, rows));
         }},
        {"null cells",
         [](std::size_t size) {
             const std::size_t fields = 1000;
             const std::string nullRow = '\0' + std::string(250, '\x55');
             const std::size_t rows = std::min<std::size_t>(500, size / 2 / nullRow.size());
             return Packet(1000, Repeat(Field("F", 4, 1), fields), 0, "",
                           static_cast<std::int32_t>(rows), Repeat(nullRow, rows));
         }},
        {"empty texts",
         [](std::size_t size) {
             // 1024 text fields, every cell an empty value: a length byte each.
             const std::string row = '\0' + std::string(256, '\0') + std::string(1024, '\0');
             const std::size_t rows = std::min<std::size_t>(488, size / 2 / row.size());
             return Packet(1024, Repeat(Field("S", 1, 0x49), 1024), 0, "",
                           static_cast<std::int32_t>(rows), Repeat(row, rows));
         }},
        {"copied value",
         [](std::size_t size) {
             // A long value, then rows that each replace the one before with it "not changed".
             const std::size_t rows = std::min<std::size_t>(100'000, size / 4);
             const std::string field = Field("B", 4, 0x4B, 1) + "\x07SUBTYPE" +
                                       Raw<std::uint16_t>(2) + Raw<std::uint16_t>(0x49) +
                                       Raw<std::uint16_t>(7) + std::string("Binary\0", 7);
             const std::size_t value = size - 2 * rows - field.size() - 40;
             std::string body = '\x01' + std::string(1, '\0') +
                                Raw(static_cast<std::uint32_t>(value)) + std::string(value, 'x');
             body += Repeat("\x09\x02", rows - 2) + "\x08\x02";
             return Packet(1, field, 0, "", static_cast<std::int32_t>(rows), body);
         }},
        {"repeated names",
         [](std::size_t size) {
             const std::string field = Field(std::string(55, 'n'), 4, 1);
             const std::size_t count = std::min<std::size_t>(1000, size / 2 / field.size());
             return Packet(static_cast<std::uint16_t>(count), Repeat(field, count), 0, "", 0, "");
         }},
        {"nested names",
         [](std::size_t size) {
             const std::string adt = Field(std::string(255, 'a'), 1, 12);
             const std::size_t levels =
                 std::min<std::size_t>(kMaxHeader / adt.size() - 1, size / 2 / adt.size());
             return Packet(static_cast<std::uint16_t>(levels + 1),
                           Repeat(adt, levels) + Field(std::string(255, 'a'), 4, 1), 0, "", 0, "");
         }},
    };
}

// The dataset text form of a packet, as the gateway sends it.
inline std::string DatasetText(const std::string& packet) {
    FormObject component;
    component.className = "TClientDataSet";
    component.properties.push_back({"Active", FormValue::Identifier("True")});
    component.properties.push_back(
        {"Data",
         FormValue::Binary(packet_bytes::Raw(static_cast<std::uint32_t>(packet.size())) + packet)});
    return WriteFormText(component);
}

// Dataset texts whose tree, not a packet, is the expansion.
inline std::vector<TextShape> FormTextShapes() {
    const auto repeated = [](const char* open, const char* piece, const char* close) {
        return [=](std::size_t size) {
            std::string text = open;
            while (text.size() + std::strlen(piece) + std::strlen(close) <= size) {
                text += piece;
            }
            return text + close;
        };
    };
    // A tree just within its bound, then a packet that passes its own.
    const auto listAndArrays = [](std::size_t size) {
        const std::string packet = PacketShapes().front().make(std::size_t{1} << 20);
        std::string hex;
        for (const unsigned char byte :
             packet_bytes::Raw(static_cast<std::uint32_t>(packet.size())) + packet) {
            static const char digits[] = "0123456789ABCDEF";
            hex += digits[byte >> 4];
            hex += digits[byte & 15];
        }
        const std::size_t rest = size > hex.size() + 64 ? size - hex.size() - 64 : 0;
        const std::size_t lists = std::min<std::size_t>(61'000, rest / 2);
        return "object TClientDataSet X = (" + test::Repeat("()", lists) + ") Data = {" + hex +
               "} end";
    };
    return {
        {"lists, arrays", listAndArrays},
        {"empty lists", repeated("object TClientDataSet X = (", "()", ") end")},
        {"properties", repeated("object TClientDataSet ", "a=1", " end")},
        {"set elements", repeated("object TClientDataSet X = [a", ",a", "] end")},
    };
}

// The gateway's query reply carrying a dataset text.
inline std::string QueryReply(const std::string& text) {
    OrderedJson reply;
    reply["MessageCode"] = 200;
    reply["result"] = text;
    return CompactJson(reply);
}

}  // namespace mirun::bench

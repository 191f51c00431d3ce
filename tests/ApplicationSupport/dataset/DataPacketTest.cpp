#include "ApplicationSupport/dataset/DataPacket.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ApplicationSupport/dataset/GoldenPackets.h"
#include "tests/support/HostileText.h"

namespace mirun {
namespace {

using test::GoldenDataPacket;
using test::GoldenDeltaPacket;
using test::Hex;
using test::Repeat;

PacketCell Value(std::string bytes) {
    return {CellState::Value, std::move(bytes)};
}

const PacketCell kNull{CellState::Null, {}};
const PacketCell kNotChanged{CellState::NotChanged, {}};

TEST(DataPacket, ReadsTheGoldenPacket) {
    const DataPacket packet = ReadDataPacket(GoldenDataPacket());

    ASSERT_EQ(packet.fields.size(), 2u);
    EXPECT_EQ(packet.fields[0].name, "ID");
    EXPECT_EQ(packet.fields[0].size, 4);
    EXPECT_EQ(packet.fields[0].type, packet::kSignedInteger);
    EXPECT_EQ(packet.fields[1].name, "NAME");
    EXPECT_EQ(packet.fields[1].size, 1);
    EXPECT_EQ(packet.fields[1].type, 0x49);
    ASSERT_EQ(packet.fields[1].properties.size(), 1u);
    EXPECT_EQ(PropertyInteger(packet.fields[1].properties[0]), 10);

    const PacketProperty* locale = FindProperty(packet.properties, "LCID");
    ASSERT_NE(locale, nullptr);
    EXPECT_EQ(PropertyInteger(*locale), 1033);

    ASSERT_EQ(packet.rows.size(), 2u);
    EXPECT_EQ(packet.rows[0].status, packet::kUnmodified);
    EXPECT_EQ(packet.rows[0].cells, (std::vector<PacketCell>{Value(Hex("07000000")), Value("ab")}));
    EXPECT_EQ(packet.rows[1].cells, (std::vector<PacketCell>{Value(Hex("08000000")), kNull}));
}

TEST(DataPacket, ReadsTheDeltaRowStates) {
    const DataPacket packet = ReadDataPacket(GoldenDeltaPacket());

    ASSERT_EQ(packet.rows.size(), 4u);
    EXPECT_EQ(packet.rows[0].status, packet::kOriginal);
    EXPECT_EQ(packet.rows[1].status, packet::kModified);
    EXPECT_EQ(packet.rows[1].cells, (std::vector<PacketCell>{kNotChanged, Value("b")}));
    EXPECT_EQ(packet.rows[2].status, packet::kInserted);
    EXPECT_EQ(packet.rows[3].status, packet::kDeleted);

    const PacketProperty* log = FindProperty(packet.properties, "CHANGE_LOG");
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(PropertyInt32Array(*log), (std::vector<std::int32_t>{2, 1, 8, 3, 0, 4, 4, 0, 2}));
    EXPECT_EQ(PropertyInteger(*FindProperty(packet.properties, "DATASET_DELTA")), 1);
}

TEST(DataPacket, WritesWhatItReadsByteForByte) {
    for (const std::string& golden : {GoldenDataPacket(), GoldenDeltaPacket()}) {
        EXPECT_EQ(WriteDataPacket(ReadDataPacket(golden)), golden);
    }
}

TEST(DataPacket, LengthPrefixesAndNullMarksOverManyFields) {
    // Five fields spread the marks over two bytes; varying values take 1-, 2- and 4-byte lengths.
    DataPacket packet;
    packet.fields = {{"A", 1, 0x49, 0, {}},
                     {"B", 2, 0x49, 0, {}},
                     {"C", 4, 0x4B, 0, {TextProperty("SUBTYPE", "Text")}},
                     {"D", 8, packet::kSignedInteger, 0, {}},
                     {"E", 8, packet::kFloat, 0, {}}};
    packet.rows = {{packet::kInserted,
                    {Value("x"), Value(std::string(300, 'y')), Value(""), kNull,
                     Value(Hex("000000000000F03F"))}}};
    const std::string bytes = WriteDataPacket(packet);

    const std::string row = bytes.substr(bytes.size() - (1 + 2 + 2 + 302 + 4 + 8));
    EXPECT_EQ(row.substr(0, 3), Hex("04 40 00"));  // status; D (field 3) null at bits 6-7
    EXPECT_EQ(row.substr(3, 2), Hex("01") + "x");
    EXPECT_EQ(row.substr(5, 2), Hex("2C01"));  // 300
    EXPECT_EQ(row.substr(307, 4), Hex("00000000"));
    EXPECT_EQ(ReadDataPacket(bytes), packet);
}

TEST(DataPacket, RefusesWhatIsNotAWholePacket) {
    const std::string golden = GoldenDataPacket();
    const auto patched = [&](std::size_t at, std::string bytes) {
        std::string copy = golden;
        copy.replace(at, bytes.size(), bytes);
        return copy;
    };
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"another signature", patched(0, Hex("9619E0BE"))},
        {"a header size that disagrees", patched(22, Hex("4C00"))},
        {"more rows than bytes", patched(14, Hex("FFFFFF7F"))},
        {"a negative row count", patched(14, Hex("FFFFFFFF"))},
        {"a cell mark of 3", patched(76, Hex("03"))},
        {"a null mark beyond the last field", patched(76, Hex("10"))},
        {"more fields than a packet may have", patched(12, Hex("0104"))},
        {"a property with more values than bytes", patched(54, Hex("0200 8200 FFFFFF7F"))},
        {"a varying field with a 3-byte length", patched(40, Hex("0300"))},
        {"a byte after the last row", golden + Hex("00")},
    };
    for (const auto& [what, bytes] : cases) {
        EXPECT_THROW(ReadDataPacket(bytes), DataPacketError) << what;
    }
    // Cut anywhere, the packet is refused rather than read past its end.
    for (std::size_t length = 0; length < golden.size(); ++length) {
        EXPECT_THROW(ReadDataPacket(golden.substr(0, length)), DataPacketError) << length;
    }
}

TEST(DataPacket, RefusesToWriteWhatTheLayoutCannotHold) {
    DataPacket packet;
    packet.fields = {{"S", 1, 0x49, 0, {}}, {"I", 4, packet::kSignedInteger, 0, {}}};

    packet.rows = {{0, {Value(std::string(256, 'x')), Value(Hex("01000000"))}}};
    EXPECT_THROW(WriteDataPacket(packet), DataPacketError) << "a value too long for its length";

    packet.rows = {{0, {Value("x"), Value(Hex("0100"))}}};
    EXPECT_THROW(WriteDataPacket(packet), DataPacketError) << "a fixed value of the wrong size";

    packet.rows = {{0, {Value("x")}}};
    EXPECT_THROW(WriteDataPacket(packet), DataPacketError) << "a cell missing";

    packet.rows.clear();
    packet.fields[0].name = std::string(256, 'n');
    EXPECT_THROW(WriteDataPacket(packet), DataPacketError) << "a name too long";
}

TEST(DataPacket, ReadsThePlatformsPropertyLayout) {
    // ORIGIN: a varying string with a 2-byte length (type word 0x8049); PRIMARY_KEY: an array
    // of one 2-byte number; CHANGE_LOG with combined row flags (inserted, then changed: 5, 12).
    const std::string packet = Hex("9619E0BD 01000000 18000000 0100 02000000 03000000 7800") +  //
                               Hex("02") + "ID" + Hex("0400 0100 0000 0100") +                  //
                               Hex("06") + "ORIGIN" + Hex("0200 4980 0500") +
                               std::string("T.ID\0", 5) + Hex("0200") +                        //
                               Hex("0B") + "PRIMARY_KEY" + Hex("0200 8200 01000000 0100") +    //
                               Hex("0A") + "CHANGE_LOG" + Hex("0400 8200 06000000") +          //
                               Hex("01000000 00000000 04000000 02000000 01000000 08000000") +  //
                               Hex("05 00 01000000") + Hex("0C 00 02000000");
    const DataPacket read = ReadDataPacket(packet);
    ASSERT_EQ(read.fields[0].properties.size(), 1u);
    EXPECT_EQ(PropertyText(read.fields[0].properties[0]), "T.ID");
    ASSERT_EQ(read.properties.size(), 2u);
    EXPECT_EQ(read.properties[0].values, (std::vector<std::string>{Hex("0100")}));
    EXPECT_EQ(PropertyInt32Array(read.properties[1]), (std::vector<int>{1, 0, 4, 2, 1, 8}));
    EXPECT_EQ(read.rows[0].status, 5);
    EXPECT_EQ(read.rows[1].status, 12);
    EXPECT_EQ(WriteDataPacket(read), packet);
}

TEST(DataPacket, ReadsWhatOlderStationsWrote) {
    // Header word 18, SUBTYPE with its byte count as the size, CHANGE_LOG as type 0x81 with
    // 12 bytes and no count; read as they are meant and written in the platform's layout.
    const std::string older = Hex("9619E0BD 01000000 12000000 0100 01000000 03000000 5000") +  //
                              Hex("01") + "M" + Hex("0400 4B00 0000 0100") +                   //
                              Hex("07") + "SUBTYPE" + Hex("0500 4900") + std::string("Text\0", 5) +
                              Hex("0100") +                                  //
                              Hex("0A") + "CHANGE_LOG" + Hex("0C00 8100") +  //
                              Hex("01000000 00000000 04000000") +            //
                              Hex("04 00 02000000") + "ab";
    const DataPacket read = ReadDataPacket(older);
    EXPECT_EQ(PropertyText(read.fields[0].properties[0]), "Text");
    EXPECT_EQ(PropertyInt32Array(read.properties[0]), (std::vector<int>{1, 0, 4}));

    const DataPacket again = ReadDataPacket(WriteDataPacket(read));
    EXPECT_EQ(again, read);
    EXPECT_EQ(again.fields[0].properties[0].size, 2);
    EXPECT_EQ(again.properties[0].type, 0x82);

    // An empty change log of that layout reads as an empty array.
    const std::string empty = Hex("9619E0BD 01000000 12000000 0000 00000000 03000000 2900") +  //
                              Hex("0100 0A") + "CHANGE_LOG" + Hex("0000 8100");
    const auto log = PropertyInt32Array(ReadDataPacket(empty).properties.at(0));
    ASSERT_TRUE(log);
    EXPECT_TRUE(log->empty());
}

TEST(DataPacket, RefusesMoreCellsThanItWillHold) {
    // 1000 fields and 501 rows of nulls: an eighth of a megabyte of packet that would take
    // about a hundred megabytes as cells (a few megabytes of packet took a gigabyte before);
    // more rows than 100000 of a single field are refused the same way.
    DataPacket wide;
    for (int i = 0; i < 1000; ++i) {
        wide.fields.push_back({"F" + std::to_string(i), 4, packet::kSignedInteger, 0, {}});
    }
    std::string bytes = WriteDataPacket(wide);
    const std::string nullRow = Hex("00") + std::string(250, '\x55');
    for (int i = 0; i < 501; ++i) {
        bytes += nullRow;
    }
    const std::int32_t rows = 501;
    std::memcpy(bytes.data() + 14, &rows, sizeof rows);
    EXPECT_THROW(ReadDataPacket(bytes), DataPacketError);

    bytes.resize(bytes.size() - nullRow.size() * 1);
    const std::int32_t fewer = 500;
    std::memcpy(bytes.data() + 14, &fewer, sizeof fewer);
    EXPECT_EQ(ReadDataPacket(bytes).rows.size(), 500u);

    DataPacket narrow;
    narrow.fields = {{"F", 4, packet::kSignedInteger, 0, {}}};
    std::string many = WriteDataPacket(narrow);
    for (int i = 0; i < 100'001; ++i) {
        many += Hex("00 01");
    }
    const std::int32_t manyRows = 100'001;
    std::memcpy(many.data() + 14, &manyRows, sizeof manyRows);
    EXPECT_THROW(ReadDataPacket(many), DataPacketError);
}

// A packet of the given header parts (each part's count first) and rows.
std::string PacketBytes(std::uint16_t fieldCount, const std::string& fields,
                        std::uint16_t propertyCount, const std::string& properties,
                        std::int32_t rowCount = 0, const std::string& rows = "") {
    std::string bytes = Hex("9619E0BD 01000000 18000000 0000 00000000 03000000 0000");
    std::memcpy(bytes.data() + 12, &fieldCount, 2);
    std::memcpy(bytes.data() + 14, &rowCount, 4);
    bytes += fields;
    bytes.append(reinterpret_cast<const char*>(&propertyCount), 2);
    bytes += properties;
    const auto headerSize = static_cast<std::uint16_t>(bytes.size());
    std::memcpy(bytes.data() + 22, &headerSize, 2);
    return bytes + rows;
}

// Shapes whose few bytes each stand for much memory: the read stops at a bound of a fixed
// multiple of the packet (and never past a fixed amount) with an error, instead of building
// what they say. An array of 1024 values of no bytes is nine bytes of packet for 32 KiB.
TEST(DataPacket, RefusesWhatExpandsPastItsBound) {
    const std::string emptyArray = Hex("01") + "P" + Hex("0000 8B00 00040000");
    const std::string emptyVarying = Hex("01") + "V" + Hex("0100 CB00 00040000") +
                                     std::string(1024, '\0');  // 1024 values of length 0
    const std::string field = Hex("01") + "F" + Hex("0400 0100 0000");
    // Values of no bytes may not outnumber the bytes after them: rows of no fields, a byte each.
    const std::string rows(1024, '\0');
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"packet properties of empty array values",
         PacketBytes(0, "", 7000, Repeat(emptyArray, 7000))},
        {"a small packet of them", PacketBytes(0, "", 40, Repeat(emptyArray, 40), 1024, rows)},
        {"fields holding them",
         PacketBytes(1000, Repeat(field + Hex("0600") + Repeat(emptyArray, 6), 1000), 0, "")},
    };
    for (const auto& [what, bytes] : cases) {
        try {
            ReadDataPacket(bytes);
            ADD_FAILURE() << what << " was read";
        } catch (const DataPacketError& error) {
            EXPECT_NE(std::string(error.what()).find("in memory"), std::string::npos)
                << what << ": " << error.what();
        }
    }
    // The same pieces, a few of them, are a packet like any other.
    EXPECT_EQ(ReadDataPacket(PacketBytes(0, "", 3, Repeat(emptyArray, 3), 1024, rows)).rows.size(),
              1024u);
    EXPECT_EQ(ReadDataPacket(PacketBytes(1, field + Hex("0100") + emptyVarying, 0, ""))
                  .fields[0]
                  .properties[0]
                  .values.size(),
              1024u);
}

TEST(DataPacket, PropertyValues) {
    EXPECT_EQ(PropertyInteger(Int32Property("P", -5)), -5);
    EXPECT_EQ(PropertyInteger(UInt16Property("P", 65535)), 65535);
    EXPECT_EQ(PropertyText(TextProperty("P", "Text")), "Text");
    EXPECT_EQ(TextProperty("P", "Text").values, std::vector<std::string>{std::string("Text\0", 5)});
    EXPECT_EQ(PropertyInt32Array(Int32ArrayProperty("P", {1, -2})), (std::vector<int>{1, -2}));
    EXPECT_FALSE(PropertyInteger(TextProperty("P", "1")));
    EXPECT_FALSE(PropertyText(Int32Property("P", 1)));
    EXPECT_FALSE(PropertyInt32Array(Int32Property("P", 1)));
}

}  // namespace
}  // namespace mirun

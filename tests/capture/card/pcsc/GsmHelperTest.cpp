/*
 * Checks the byte-string helpers used by the PC/SC card code: hex text to and from bytes,
 * big-endian integers, 1-based byte access, digit filtering, and the TLV parser with its object
 * container. Most tests run tables of cases, so each edge input sits beside the normal ones and a
 * failure names its input. The TLV tests go from ParseTlvString, which fills a TTlvContainer, to
 * the container's own Add, Insert, GetObject and Clear. They check both the split objects and
 * their concatenation.
 */
#include "capture/card/pcsc/GsmHelper.h"

#include <gtest/gtest.h>

namespace mirun {
namespace {

// Each int is narrowed to char, so a value such as 0xFF becomes the byte FF whether char is signed
// or not.
ByteString Bytes(std::initializer_list<int> values) {
    ByteString bytes;
    for (int value : values) {
        bytes.push_back(static_cast<char>(value));
    }
    return bytes;
}

TEST(GsmHelper, HexTextToBytes) {
    struct Case {
        const char* text;
        ByteString expected;
    };
    // Separators and non-hex characters are skipped and case is ignored. A lone last digit becomes
    // its own byte when it follows whole bytes ("7f2" gives 7F 02), yet a text of a single digit
    // gives nothing.
    const Case cases[] = {
        {"3F 00", Bytes({0x3F, 0x00})},
        {"7f2", Bytes({0x7F, 0x02})},
        {"A", ByteString()},
        {"", ByteString()},
        {"FF", Bytes({0xFF})},
        {"A4", Bytes({0xA4})},
        {"a0:c0-00 00", Bytes({0xA0, 0xC0, 0x00, 0x00})},
        {"zz 12 xy 3", Bytes({0x12, 0x03})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HexTextToBytes(c.text), c.expected) << c.text;
    }
}

TEST(GsmHelper, BytesToHexForms) {
    const ByteString statusWord = Bytes({0x90, 0x00});
    // The second argument puts a space after every byte, the last one included, and the third
    // selects upper case, as the four forms of ab 0c show.
    EXPECT_EQ(BytesToHexText(statusWord, true, true), "90 00 ");
    EXPECT_EQ(BytesToHexText(Bytes({0xab, 0x0c}), true, false), "ab 0c ");
    EXPECT_EQ(BytesToHexText(Bytes({0xab, 0x0c}), false, false), "ab0c");
    EXPECT_EQ(BytesToHexText(Bytes({0xab, 0x0c}), false, true), "AB0C");
    EXPECT_EQ(BytesToHex(Bytes({0x80, 0xB0, 0x00, 0x04, 0x02, 0x00, 0x0D})), "80B0000402000D");
    EXPECT_EQ(BytesToHexText(ByteString(), true, true), "");
    EXPECT_EQ(BytesToHexText(ByteString(), false, true), "");
    EXPECT_EQ(WordToBytes(0x3F00), Bytes({0x3F, 0x00}));
    EXPECT_EQ(WordToBytes(0x007F), Bytes({0x00, 0x7F}));
}

TEST(GsmHelper, BigEndianIntegersAndByteAccess) {
    // Only the first four bytes count: 01 02 03 04 05 gives 0x01020304, which is 16909060.
    EXPECT_EQ(BytesToInteger(Bytes({0x01, 0x02, 0x03, 0x04, 0x05})), 16909060u);
    EXPECT_EQ(BytesToInteger(Bytes({0x9F})), 159u);
    EXPECT_EQ(BytesToInteger(Bytes({0x61, 0x0D})), 0x610Du);
    EXPECT_EQ(BytesToInteger(Bytes({0xFF, 0xFF, 0xFF, 0xFF})), 0xFFFFFFFFu);
    EXPECT_EQ(BytesToInteger(ByteString()), 0u);

    const ByteString data = Bytes({0x11, 0x22, 0x33});
    // ByteAt counts from 1 and gives 0 for any index outside 1..size, negative ones included.
    EXPECT_EQ(ByteAt(data, 1), 0x11);
    EXPECT_EQ(ByteAt(data, 3), 0x33);
    EXPECT_EQ(ByteAt(data, 0), 0);
    EXPECT_EQ(ByteAt(data, -5), 0);
    EXPECT_EQ(ByteAt(data, 4), 0);
}

TEST(GsmHelper, KeepNumericChars) {
    // Digits and the dash are kept; spaces and letters are dropped.
    EXPECT_EQ(KeepNumericChars("12 34-ab5"), "1234-5");
    EXPECT_EQ(KeepNumericChars("PIN"), "");
}

TEST(GsmHelper, ParseTlvStringSplitsObjectsAndSkipsFiller) {
    TTlvContainer container;
    // FF bytes between objects are skipped as filler. Each object has a one-byte tag and a
    // one-byte length, and Tlv keeps its whole encoding.
    ParseTlvString(Bytes({0x82, 0x02, 0x41, 0x21, 0xFF, 0xFF, 0x83, 0x02, 0x6F, 0x3A}), container);
    ASSERT_EQ(container.Count(), 2);
    EXPECT_EQ(container.GetObject(0).Tag, 0x82);
    EXPECT_EQ(container.GetObject(0).Value, Bytes({0x41, 0x21}));
    EXPECT_EQ(container.GetObject(0).Tlv, Bytes({0x82, 0x02, 0x41, 0x21}));
    EXPECT_EQ(container.GetObject(1).Tag, 0x83);
    EXPECT_EQ(container.GetObject(1).Value, Bytes({0x6F, 0x3A}));
    EXPECT_EQ(container.AllObjects(), Bytes({0x82, 0x02, 0x41, 0x21, 0x83, 0x02, 0x6F, 0x3A}));
}

TEST(GsmHelper, ParseTlvStringEdges) {
    struct Case {
        const char* name;
        ByteString data;
        std::vector<std::pair<int, ByteString>> objects;  // tag, value
    };
    // A value running past the end is cut to the bytes that are there, a tag in the last byte is
    // dropped, and a tag whose length byte is last gets an empty value.
    const Case cases[] = {
        {"empty", ByteString(), {}},
        {"one byte", Bytes({0x82}), {}},
        {"value cut short", Bytes({0x80, 0x05, 0x01, 0x02}), {{0x80, Bytes({0x01, 0x02})}}},
        {"tag in last place not read", Bytes({0x80, 0x00, 0x83}), {{0x80, ByteString()}}},
        {"length byte last", Bytes({0xFF, 0x84, 0x10}), {{0x84, ByteString()}}},
    };
    for (const auto& c : cases) {
        TTlvContainer container;
        ParseTlvString(c.data, container);
        ASSERT_EQ(container.Count(), static_cast<int>(c.objects.size())) << c.name;
        for (std::size_t i = 0; i < c.objects.size(); ++i) {
            EXPECT_EQ(container.GetObject(static_cast<int>(i)).Tag, c.objects[i].first) << c.name;
            EXPECT_EQ(container.GetObject(static_cast<int>(i)).Value, c.objects[i].second)
                << c.name;
        }
    }
}

TEST(GsmHelper, ContainerAddInsertClear) {
    TTlvContainer container;
    for (int i = 0; i < 25; ++i) {
        // Tags run from 0x80 to 0x98, each with a one-byte value equal to its index.
        container.Add(Bytes({0x80 + i, 0x01, i}));
    }
    ASSERT_EQ(container.Count(), 25);
    EXPECT_EQ(container.GetObject(24).Tag, 0x80 + 24);
    EXPECT_EQ(container.GetObject(24).Value, Bytes({24}));
    // Any index outside 0..Count-1 gives an empty object: tag 0 and no Tlv.
    EXPECT_EQ(container.GetObject(25).Tag, 0);
    EXPECT_EQ(container.GetObject(-1).Tlv, ByteString());

    TTlvContainer inserted;
    inserted.Add(Bytes({0xA5, 0x00}));
    inserted.Add(Bytes({0xC6, 0x01, 0x90}));
    // Insert puts the other container's objects, in their order, before the given index, so the
    // old object 1 (tag 0x81) moves to 3.
    container.Insert(1, inserted);
    ASSERT_EQ(container.Count(), 27);
    EXPECT_EQ(container.GetObject(0).Tag, 0x80);
    EXPECT_EQ(container.GetObject(1).Tag, 0xA5);
    EXPECT_EQ(container.GetObject(2).Tag, 0xC6);
    EXPECT_EQ(container.GetObject(3).Tag, 0x81);
    EXPECT_EQ(container.GetObject(26).Tag, 0x80 + 24);

    container.Insert(container.Count(), inserted);
    EXPECT_EQ(container.GetObject(28).Tag, 0xC6);
    // Inserting a container into itself doubles it: 29 objects become 58.
    container.Insert(0, container);
    EXPECT_EQ(container.Count(), 58);

    container.Clear();
    EXPECT_EQ(container.Count(), 0);
    EXPECT_EQ(container.AllObjects(), ByteString());
    EXPECT_EQ(container.GetObject(0).Tag, 0);
}

TEST(GsmHelper, AddWholeTlvShorterThanItsLength) {
    TTlvContainer container;
    // Add takes a whole TLV. A value shorter than its length byte keeps the bytes present, and a
    // tag alone gives an empty value.
    container.Add(Bytes({0x84, 0x07, 0xA0, 0x00}));
    container.Add(Bytes({0x85}));
    EXPECT_EQ(container.GetObject(0).Value, Bytes({0xA0, 0x00}));
    EXPECT_EQ(container.GetObject(1).Tag, 0x85);
    EXPECT_EQ(container.GetObject(1).Value, ByteString());
}

}  // namespace
}  // namespace mirun

/*
 * Checks the conversion between a TClientDataSet and its text form. ClientDataSetToText writes an
 * object block with Aggregates, Params and a hex Data property, and TextToClientDataSet reads such
 * a block back into an existing dataset. The golden packets pin the exact bytes in both
 * directions. A hand-built dataset checks that field definitions, values and nulls come back
 * unchanged, and a delta packet checks that change tracking does too. Malformed or oversized text
 * must leave the target dataset as it was, including its Name and cursor, and log exactly one
 * error line.
 */
#include "ApplicationSupport/dataset/WekApplicationUtilDataSet.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ApplicationSupport/time/DateTime.h"
#include "tests/ApplicationSupport/dataset/GoldenPackets.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/HostileText.h"

namespace mirun {
namespace {

using test::GoldenDataPacket;
using test::GoldenDeltaPacket;

// The golden packet's dataset as the gateway exchanges it: the packet's length (90) in front.
const std::string kGoldenText =
    "object TClientDataSet\r\n"
    "  Active = True\r\n"
    "  Aggregates = <>\r\n"
    "  Params = <>\r\n"
    "  Data = {\r\n"
    "    5A0000009619E0BD0100000018000000020002000000030000004B0002494404\r\n"
    "    00010000000000044E414D450100490000000100055749445448020002000A00\r\n"
    "    0100044C4349440400010009040000000007000000026162000408000000}\r\n"
    "end\r\n";

TEST(ClientDataSetText, WritesTheGoldenDataset) {
    TClientDataSet data;
    // The expected text has CRLF line ends and wraps the Data block at 64 hex characters per line,
    // so any change to the line ending or wrap width breaks this exact comparison.
    data.SetData(GoldenDataPacket());
    EXPECT_EQ(ClientDataSetToText(data), kGoldenText);
}

TEST(ClientDataSetText, ReadsTheGoldenDataset) {
    TClientDataSet data;
    // The Name is set beforehand to show that reading replaces it. The golden text has no name
    // after "object", so Name must end up empty.
    data.Name = "before";
    TextToClientDataSet(kGoldenText, data);
    ASSERT_TRUE(data.Active());
    EXPECT_EQ(data.Name, "");
    // Data() is compared byte for byte with the golden packet, so the reader must hand the packet
    // over unchanged, without re-encoding it.
    EXPECT_EQ(data.RecordCount(), 2);
    EXPECT_EQ(data.Data(), GoldenDataPacket());
}

TEST(ClientDataSetText, FieldsRowsAndNullsSurviveTheRoundTrip) {
    TClientDataSet data;
    data.Name = "ClientDataSet1";
    // The sized String and WideString definitions let the per-field checks below confirm that size
    // comes back as well as name and type.
    data.FieldDefs = {{"wek_application_status_id", FieldType::Integer},
                      {"hospcode", FieldType::String, 5},
                      {"computer_name", FieldType::WideString, 255},
                      {"last_update", FieldType::DateTime},
                      {"ratio", FieldType::Float},
                      {"note", FieldType::Memo}};
    data.CreateDataSet();
    for (int i = 1; i <= 3; ++i) {
        data.Append();
        data.FieldByName("wek_application_status_id").SetAsInteger(i);
        if (i != 2) {  // row 2 keeps its nulls
            data.FieldByName("hospcode").SetAsString("0000" + std::to_string(i));
            // The escaped bytes lie outside ASCII, so the WideString field must carry multibyte
            // text through the round trip.
            data.FieldByName("computer_name").SetAsString("\xE0\xB8\x9A-PC");
            data.FieldByName("last_update").SetAsDateTime(EncodeDateTime(2024, 3, i, 10, 0, 0));
            // With row 2 skipped, the stored ratios are 1/3 and 1.0. The exact equality further
            // down means 1/3 must come back with every bit of the double, not as rounded text.
            data.FieldByName("ratio").SetAsFloat(i / 3.0);
            // A 1000-character memo makes the Data block far longer than the golden one, so it
            // wraps over many lines.
            data.FieldByName("note").SetAsString(std::string(1000, 'm'));
        }
        data.Post();
    }

    const std::string text = ClientDataSetToText(data);
    // rfind with position 0 tests for a prefix. With a Name set, the header line becomes "object
    // ClientDataSet1: TClientDataSet".
    EXPECT_EQ(text.rfind("object ClientDataSet1: TClientDataSet\r\n", 0), 0u);
    TClientDataSet copy;
    TextToClientDataSet(text, copy);

    ASSERT_TRUE(copy.Active());
    EXPECT_EQ(copy.Name, "ClientDataSet1");
    ASSERT_EQ(copy.FieldCount(), data.FieldCount());
    for (int f = 0; f < data.FieldCount(); ++f) {
        EXPECT_EQ(copy.Fields()[f].name, data.Fields()[f].name);
        EXPECT_EQ(copy.Fields()[f].type, data.Fields()[f].type);
        EXPECT_EQ(copy.Fields()[f].size, data.Fields()[f].size);
    }
    ASSERT_EQ(copy.RecordCount(), 3);
    data.First();
    copy.First();
    // The comma expression moves both cursors forward together after each row, so row i of the
    // copy is compared with row i of the original.
    for (int row = 0; row < 3; ++row, data.Next(), copy.Next()) {
        for (int f = 0; f < data.FieldCount(); ++f) {
            EXPECT_EQ(copy.Field(f).Value(), data.Field(f).Value())
                << "row " << row << " " << data.Field(f).FieldName();
        }
    }
    // First followed by Next puts the cursor on the second row, the one left without values.
    // IsNull checks that its empty fields came back as nulls.
    copy.First();
    copy.Next();
    EXPECT_TRUE(copy.FieldByName("hospcode").IsNull());
}

TEST(ClientDataSetText, ADeltaSurvivesTheRoundTrip) {
    TClientDataSet delta;
    delta.SetData(GoldenDeltaPacket());
    TClientDataSet copy;
    // A delta written and read back must still report IsDelta, keep its 3 changes, and give the
    // same bytes from Delta().
    TextToClientDataSet(ClientDataSetToText(delta), copy);
    EXPECT_TRUE(copy.IsDelta());
    EXPECT_EQ(copy.ChangeCount(), 3);
    EXPECT_EQ(copy.Delta(), GoldenDeltaPacket());
}

TEST(ClientDataSetText, TextThatIsNotTheFormLeavesTheDatasetUnchanged) {
    // Each text fails in a different way: empty, not an object block, another component class, a
    // Data block that is not a packet, a Data value in quotes instead of hex, the golden text cut
    // in half, and extra text after the final "end".
    const std::vector<std::string> texts = {
        "",
        "hello",
        "{\"result\": null}",
        "<html><body>502 Bad Gateway</body></html>",
        "object X: TButton\r\n  Data = {00}\r\nend\r\n",
        "object TClientDataSet\r\n  Data = {00}\r\nend\r\n",
        "object TClientDataSet\r\n  Data = 'text'\r\nend\r\n",
        kGoldenText.substr(0, kGoldenText.size() / 2),
        kGoldenText + "object",
    };
    for (const auto& text : texts) {
        TClientDataSet data;
        data.Name = "Kept";
        // The target is preloaded with the delta and moved to record 2. The checks below can then
        // show that a failed read leaves its data, its Name and its cursor untouched.
        data.SetData(GoldenDeltaPacket());
        data.Next();
        test::CapturedLog log;
        EXPECT_NO_THROW(TextToClientDataSet(text, data)) << text;
        // The update check would otherwise never learn why it saw no rows.
        ASSERT_EQ(log.Errors().size(), 1u) << text;
        // Each error line must begin with the routine name followed by " : ".
        EXPECT_EQ(log.Errors()[0].rfind("TextToClientDataSet : ", 0), 0u) << log.Errors()[0];
        EXPECT_EQ(data.Name, "Kept");
        EXPECT_EQ(data.RecNo(), 2);
        EXPECT_EQ(data.Data(), GoldenDeltaPacket()) << text;
    }
}

// Texts that would expand past their memory bound, as a tree of empty lists or as a packet of
// empty arrays, load nothing either, and the log says why.
TEST(ClientDataSetText, TextPastItsMemoryBoundLeavesTheDatasetUnchanged) {
    const std::vector<std::string> texts = {
        "object TClientDataSet\r\n  X = (" + test::Repeat("()", 400'000) + ")\r\nend\r\n",
        // A header of 60026 bytes: 6000 arrays of 1024 values of no bytes.
        "object TClientDataSet\r\n  Data = {9619E0BD 01000000 18000000 0000 00000000 03000000 "
        "7AEA 7017 " +
            test::Repeat("0150 0000 8B00 00040000", 6000) + "}\r\nend\r\n",
    };
    for (const auto& text : texts) {
        TClientDataSet data;
        data.SetData(GoldenDeltaPacket());
        test::CapturedLog log;
        TextToClientDataSet(text, data);
        ASSERT_EQ(log.Errors().size(), 1u);
        // The message must mention "in memory", which sets this failure apart from the format
        // errors of the previous test.
        EXPECT_NE(log.Errors()[0].find("in memory"), std::string::npos) << log.Errors()[0];
        EXPECT_EQ(data.Data(), GoldenDeltaPacket());
    }
}

TEST(ClientDataSetText, AClosedDatasetHasNoData) {
    TClientDataSet closed;
    closed.Name = "Empty1";
    // A closed dataset writes only Aggregates and Params, with no Data property.
    const std::string text = ClientDataSetToText(closed);
    EXPECT_EQ(text,
              "object Empty1: TClientDataSet\r\n  Aggregates = <>\r\n  Params = <>\r\nend\r\n");

    TClientDataSet data;
    data.SetData(GoldenDataPacket());
    // Reading text with no Data property counts as success: the target is deactivated and takes
    // the new Name, and no error is expected.
    TextToClientDataSet(text, data);
    EXPECT_FALSE(data.Active());
    EXPECT_EQ(data.Name, "Empty1");
}

TEST(ClientDataSetText, ReadsWhatAnotherWriterMayAdd) {
    // A bare packet without its length, other properties and persistent field components.
    std::string hex;
    // The hex is lower case and has no length prefix, unlike the writer's output, so the reader
    // must accept both forms.
    for (const unsigned char c : GoldenDataPacket()) {
        static constexpr char kDigits[] = "0123456789abcdef";
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    // The text uses LF line ends and carries extra properties and a nested field object. The
    // reader must skip all of these and still load the packet.
    const std::string text =
        "object ClientDataSet1: TClientDataSet\n"
        "  Aggregates = <>\n"
        "  PacketRecords = -1\n"
        "  Params = <>\n"
        "  Left = 48\n"
        "  Top = 24\n"
        "  Data = {" +
        hex +
        "}\n"
        "  object ClientDataSet1ID: TIntegerField\n"
        "    FieldName = 'ID'\n"
        "  end\n"
        "end\n";
    TClientDataSet data;
    TextToClientDataSet(text, data);
    ASSERT_TRUE(data.Active());
    EXPECT_EQ(data.Data(), GoldenDataPacket());
}

}  // namespace
}  // namespace mirun

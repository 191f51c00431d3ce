/*
 * Tests for TClientDataSet, which loads a binary data packet or builds one from FieldDefs, keeps
 * rows and a log of pending changes, and writes them back through Data and Delta. A dataset is set
 * up either by SetData on packet bytes or by assigning FieldDefs and then calling CreateDataSet.
 * Rows are written only between Edit or Append and Post or Cancel. FillAllTypes and ExpectAllTypes
 * write and check one row for every field type, plus a null row, so the same check can run before
 * and after a packet round trip. Several tests check that a refused packet throws DataPacketError
 * and leaves the dataset's earlier rows, position and bytes untouched.
 */
#include "ApplicationSupport/dataset/ClientDataSet.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ApplicationSupport/time/DateTime.h"
#include "tests/ApplicationSupport/dataset/GoldenPackets.h"

namespace mirun {
namespace {

using test::GoldenBasePacket;
using test::GoldenDataPacket;
using test::GoldenDeltaPacket;
using test::Hex;

// Every field type the gateway tables use.
std::vector<FieldDef> AllTypes() {
    // The order here is relied on later: the cell checks in
    // DescriptorsAndCellsInThePlatformsLayout index flag as 10, day as 11, clock as 12 and long as
    // 13.
    return {{"small", FieldType::SmallInt},      {"id", FieldType::Integer},
            {"big", FieldType::LargeInt},        {"ratio", FieldType::Float},
            {"stamp", FieldType::DateTime},      {"code", FieldType::String, 5},
            {"wide", FieldType::WideString, 20}, {"note", FieldType::Memo},
            {"wide_note", FieldType::WideMemo},  {"image", FieldType::Blob},
            {"flag", FieldType::Boolean},        {"day", FieldType::Date},
            {"clock", FieldType::Time},          {"long", FieldType::String, 255}};
}

const std::string kThai = "\xE0\xB8\x97\xE0\xB8\x94\xE0\xB8\xAA\xE0\xB8\xAD\xE0\xB8\x9A";  // ทดสอบ
const std::string kBlob("\x00\x01\xFF\x00", 4);

// Appends two rows and posts each, so a new dataset ends with two pending inserts: one with every
// field set and one left all null.
void FillAllTypes(TClientDataSet& data) {
    data.Append();
    data.FieldByName("small").SetAsInteger(-32768);
    data.FieldByName("id").SetAsInteger(2147483647);
    data.FieldByName("big").SetAsInteger(-9000000000000000000);
    data.FieldByName("ratio").SetAsFloat(0.1);
    data.FieldByName("stamp").SetAsDateTime(EncodeDateTime(2024, 1, 2, 3, 4, 5, 6));
    data.FieldByName("code").SetAsString("V" + kThai);  // six characters: cut to five
    data.FieldByName("wide").SetAsString("\xF0\x9F\x98\x80 " + kThai);
    // 70000 characters are more than a 2-byte length can count, so this value only survives
    // through the memo's 4-byte length.
    data.FieldByName("note").SetAsString(std::string(70000, 'n') + kThai);
    data.FieldByName("wide_note").SetAsString(kThai);
    data.FieldByName("image").SetValue(kBlob);
    // Set from text; ExpectAllTypes expects it back as "True".
    data.FieldByName("flag").SetAsString("true");
    data.FieldByName("day").SetAsDateTime(EncodeDateTime(2024, 2, 29, 12, 0, 0));
    data.FieldByName("clock").SetAsString("23:59:58");
    // 300 characters into a width of 255: the value is expected back cut to 255 characters.
    data.FieldByName("long").SetAsString(std::string(300, 'L'));
    data.Post();
    data.Append();  // a row of nulls
    data.Post();
}

// Asserts the exact values FillAllTypes wrote, after the cuts to field size and the date's lost
// time of day, then checks that every field of the second row is null.
void ExpectAllTypes(TClientDataSet& data) {
    ASSERT_EQ(data.RecordCount(), 2);
    data.First();
    EXPECT_EQ(data.FieldByName("small").AsInteger(), -32768);
    EXPECT_EQ(data.FieldByName("id").AsInteger(), 2147483647);
    EXPECT_EQ(data.FieldByName("big").AsLargeInt(), -9000000000000000000);
    // Exact equality: the double is expected to pass through the packet bit for bit, not merely
    // close to 0.1.
    EXPECT_EQ(data.FieldByName("ratio").AsFloat(), 0.1);
    EXPECT_EQ(data.FieldByName("stamp").AsString(), "2024-01-02 03:04:05.006");
    EXPECT_EQ(data.FieldByName("code").AsString(),
              "V\xE0\xB8\x97\xE0\xB8\x94\xE0\xB8\xAA\xE0\xB8\xAD");
    EXPECT_EQ(data.FieldByName("wide").AsString(), "\xF0\x9F\x98\x80 " + kThai);
    EXPECT_EQ(data.FieldByName("note").AsString(), std::string(70000, 'n') + kThai);
    EXPECT_EQ(data.FieldByName("wide_note").AsString(), kThai);
    EXPECT_EQ(data.FieldByName("image").AsString(), kBlob);
    EXPECT_EQ(data.FieldByName("flag").AsString(), "True");
    EXPECT_EQ(data.FieldByName("day").AsString(), "2024-02-29");  // the time of day dropped
    EXPECT_EQ(data.FieldByName("clock").AsString(), "23:59:58");
    EXPECT_EQ(data.FieldByName("long").AsString(), std::string(255, 'L'));
    data.Next();
    for (int i = 0; i < data.FieldCount(); ++i) {
        EXPECT_TRUE(data.Field(i).IsNull()) << data.Field(i).FieldName();
    }
}

TEST(ClientDataSet, LoadsTheGoldenPacketAndWritesItBackUnchanged) {
    TClientDataSet data;
    // The packet is expected to open the dataset on its first record with no pending changes.
    data.SetData(GoldenDataPacket());

    ASSERT_TRUE(data.Active());
    ASSERT_EQ(data.FieldCount(), 2);
    EXPECT_EQ(data.Fields()[0].type, FieldType::Integer);
    EXPECT_EQ(data.Fields()[1].type, FieldType::String);
    EXPECT_EQ(data.Fields()[1].size, 10);
    ASSERT_EQ(data.RecordCount(), 2);
    EXPECT_EQ(data.RecNo(), 1);
    EXPECT_EQ(data.FieldByName("id").AsInteger(), 7);  // names ignore case
    EXPECT_EQ(data.FieldByName("NAME").AsString(), "ab");
    data.Next();
    EXPECT_EQ(data.FieldByName("ID").AsInteger(), 8);
    EXPECT_TRUE(data.FieldByName("NAME").IsNull());
    // A null string field reads as an empty string, so IsNull is the only way to tell the two
    // apart.
    EXPECT_EQ(data.FieldByName("NAME").AsString(), "");
    EXPECT_EQ(data.ChangeCount(), 0);

    // Loading and writing back with no edits must give the same bytes.
    EXPECT_EQ(data.Data(), GoldenDataPacket());
}

TEST(ClientDataSet, DeltaOfAnEditAnInsertAndADeleteMatchesTheGoldenDelta) {
    TClientDataSet data;
    data.SetData(GoldenBasePacket());

    data.First();
    data.Edit();
    data.FieldByName("NAME").SetAsString("b");
    data.Post();
    data.Append();
    data.FieldByName("ID").SetAsInteger(2);
    data.FieldByName("NAME").SetAsString("c");
    data.Post();
    data.First();
    data.Next();
    ASSERT_EQ(data.FieldByName("ID").AsInteger(), 3);
    // Deletes the second record, which holds ID 3; the edit, the insert and this delete are the
    // three changes counted next.
    data.Delete();

    EXPECT_EQ(data.ChangeCount(), 3);
    EXPECT_EQ(data.Delta(), GoldenDeltaPacket());
}

TEST(ClientDataSet, ALoadedDeltaKeepsItsChangesAndWritesTheSameDelta) {
    TClientDataSet delta;
    delta.SetData(GoldenDeltaPacket());

    EXPECT_TRUE(delta.IsDelta());
    EXPECT_EQ(delta.ChangeCount(), 3);
    // The golden delta holds four rows, but only the modified and inserted rows are records here.
    ASSERT_EQ(delta.RecordCount(), 2);  // the deleted row is not a record
    EXPECT_EQ(delta.FieldByName("NAME").AsString(), "b");
    EXPECT_EQ(delta.FieldByName("ID").AsInteger(), 1);  // "not changed" reads the original
    delta.Next();
    EXPECT_EQ(delta.FieldByName("NAME").AsString(), "c");
    EXPECT_EQ(delta.Data(), GoldenDeltaPacket());
}

TEST(ClientDataSet, EveryTypeAndNullSurvivesThePacket) {
    TClientDataSet data;
    data.FieldDefs = AllTypes();
    data.CreateDataSet();
    FillAllTypes(data);
    ExpectAllTypes(data);

    TClientDataSet copy;
    copy.SetData(data.Data());
    ExpectAllTypes(copy);
    // Both rows FillAllTypes appended are still inserts in the copy, so its Delta matches the
    // source's.
    EXPECT_EQ(copy.ChangeCount(), 2);  // the appends are still pending
    EXPECT_EQ(copy.Delta(), data.Delta());
    EXPECT_EQ(copy.Data(), data.Data());
}

TEST(ClientDataSet, DescriptorsAndCellsInThePlatformsLayout) {
    TClientDataSet data;
    data.FieldDefs = AllTypes();
    data.CreateDataSet();
    FillAllTypes(data);
    // Reads the written packet back with the low-level reader so raw descriptors and cell bytes
    // can be checked.
    const DataPacket packet = ReadDataPacket(data.Data());

    struct Expected {
        std::uint16_t size;
        std::uint16_t type;
        // An empty string means the field has no properties.
        const char* property;  // the first property: "WIDTH=n" or "SUBTYPE=text"
    };
    const std::vector<Expected> expected = {
        {2, 0x01, ""},
        {4, 0x01, ""},
        {8, 0x01, ""},
        {8, 0x04, ""},
        {8, 0x08, ""},
        {1, 0x49, "WIDTH=5"},
        {1, 0x4A, "WIDTH=40"},  // a UTF-16 string's width counts bytes
        {4, 0x4B, "SUBTYPE=Text"},
        {4, 0x4B, "SUBTYPE=WideText"},
        {4, 0x4B, "SUBTYPE=Binary"},
        {2, 0x03, ""},
        {4, 0x06, ""},
        {4, 0x07, ""},
        {2, 0x49, "WIDTH=255"},  // from 255 on, a 2-byte length
    };
    ASSERT_EQ(packet.fields.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const PacketField& field = packet.fields[i];
        SCOPED_TRACE(field.name);
        EXPECT_EQ(field.size, expected[i].size);
        EXPECT_EQ(field.type, expected[i].type);
        std::string first;
        if (!field.properties.empty()) {
            const PacketProperty& p = field.properties[0];
            first = p.name + "=" +
                    (p.name == "WIDTH" ? std::to_string(*PropertyInteger(p)) : *PropertyText(p));
            if (p.name == "SUBTYPE") {  // a zero-terminated string with a 2-byte length
                EXPECT_EQ(p.size, 2);
                EXPECT_EQ(p.type, 0x49);
            }
        }
        EXPECT_EQ(first, expected[i].property);
    }
    const PacketRow& row = packet.rows.at(0);
    EXPECT_EQ(row.cells[10].bytes, Hex("FFFF"));      // true
    EXPECT_EQ(row.cells[11].bytes, Hex("81460B00"));  // 738945: 2024-02-29
    // 23:59:58 is 86398 seconds into the day, written as milliseconds.
    EXPECT_EQ(row.cells[12].bytes, Hex("30542605"));  // 86398000 ms
    // The long string is stored as its 255 bytes, with no terminator.
    EXPECT_EQ(row.cells[13].bytes, std::string(255, 'L'));
}

TEST(ClientDataSet, DateTimesOutsideTheCalendarAreRefused) {
    FieldDef stamp{"stamp", FieldType::DateTime};
    FieldDef day{"day", FieldType::Date};
    // The bytes of 1e300 stand in the packet for a DateTime cell far past the calendar.
    double huge = 1e300;
    ByteString bytes(sizeof huge, '\0');
    std::memcpy(bytes.data(), &huge, sizeof huge);
    // Decoding refuses out-of-range cells with DataPacketError, while encoding and DecodeDate
    // below refuse with std::out_of_range.
    EXPECT_THROW(DecodeCell(stamp, bytes), DataPacketError);
    EXPECT_THROW(DecodeCell(day, Hex("FFFFFF7F")), DataPacketError);
    EXPECT_THROW(DecodeCell(FieldDef{"t", FieldType::Time}, Hex("00A45C05")), DataPacketError);
    for (const double value : {1e300, -1e300, 2958466.0, -693594.0}) {
        EXPECT_THROW(EncodeCell(stamp, value), std::out_of_range) << value;
        EXPECT_THROW(DecodeDate(value), std::out_of_range) << value;
    }
    // Each end is pinned: the last half day that still decodes to year 9999 and the first half day
    // of year 1; a half day further, as in the loop above, is refused.
    EXPECT_EQ(DecodeDate(2958465.5).year, 9999);
    EXPECT_EQ(DecodeDate(-693593.5).year, 1);

    // A packet holding such a cell does not load.
    TClientDataSet data;
    data.FieldDefs = {{"stamp", FieldType::DateTime}};
    data.CreateDataSet();
    data.Append();
    data.FieldByName("stamp").SetAsDateTime(0);
    data.Post();
    std::string packet = data.Data();
    // With one DateTime field and one row, the row's last 8 bytes are that cell, so the huge
    // double replaces the stamp at the packet's end.
    packet.replace(packet.size() - bytes.size(), bytes.size(), bytes);
    TClientDataSet copy;
    EXPECT_THROW(copy.SetData(packet), DataPacketError);
}

TEST(ClientDataSet, AnEmptyChangeLogReloads) {
    TClientDataSet data;
    data.SetData(GoldenBasePacket());
    TClientDataSet delta;
    delta.SetData(data.Delta());  // no change: an empty CHANGE_LOG
    EXPECT_TRUE(delta.IsDelta());
    EXPECT_EQ(delta.RecordCount(), 0);
    EXPECT_EQ(delta.Data(), data.Delta());
}

TEST(ClientDataSet, CellEncodings) {
    FieldDef stamp{"stamp", FieldType::DateTime};
    const auto asDouble = [](const std::string& bytes) {
        double value = 0;
        std::memcpy(&value, bytes.data(), sizeof value);
        return value;
    };
    // (1 + days since 0001-01-01) * 86400000 + milliseconds of the day.
    EXPECT_EQ(asDouble(EncodeCell(stamp, EncodeDateTime(2024, 1, 2, 3, 4, 5, 6))),
              63839847845006.0);
    // Value 0.0 gives 59926521600000 ms, which is 693594 days of 86400000 ms, the 1 plus 693593
    // days of the formula above.
    EXPECT_EQ(asDouble(EncodeCell(stamp, 0.0)), 59926521600000.0);
    // DecodeCell returns a variant; a DateTime cell decodes to its double unchanged.
    EXPECT_EQ(std::get<double>(DecodeCell(stamp, EncodeCell(stamp, 45293.5))), 45293.5);

    FieldDef code{"code", FieldType::String, 10};
    EXPECT_EQ(EncodeCell(code, kThai), Hex("B7 B4 CA CD BA"));  // code page 874
    FieldDef wide{"wide", FieldType::WideString, 10};
    EXPECT_EQ(EncodeCell(wide, "A\xE0\xB8\x81"), Hex("4100 010E"));  // UTF-16LE "Aก"
    FieldDef small{"small", FieldType::SmallInt};
    // A SmallInt is written as 2 bytes little-endian, so -2 becomes FE FF.
    EXPECT_EQ(EncodeCell(small, std::int64_t{-2}), Hex("FEFF"));
}

TEST(ClientDataSet, EditingRules) {
    TClientDataSet data;
    data.FieldDefs = {{"id", FieldType::Integer},
                      {"name", FieldType::String, 4},
                      {"small", FieldType::SmallInt},
                      {"stamp", FieldType::DateTime}};
    data.CreateDataSet();
    EXPECT_TRUE(data.IsEmpty());

    // Edit on an empty dataset starts an append; a field is written only while editing.
    data.Edit();
    // Edit on an empty dataset puts it in Insert state rather than failing.
    EXPECT_EQ(data.State(), DataSetState::Insert);
    data.FieldByName("name").SetAsString("abcdef");
    EXPECT_EQ(data.FieldByName("name").AsString(), "abcd");  // cut to the field's size
    data.FieldByName("id").SetAsString("42");
    data.FieldByName("stamp").SetAsString("2024-05-06 07:08:09");
    // Refused values leave the field as it was, so the values already set stay and are posted
    // below.
    EXPECT_THROW(data.FieldByName("id").SetAsString("4x"), std::invalid_argument);
    EXPECT_THROW(data.FieldByName("small").SetAsInteger(40000), std::out_of_range);
    EXPECT_THROW(data.FieldByName("stamp").SetAsString("2024-02-30"), std::invalid_argument);
    EXPECT_THROW(data.FieldByName("missing"), DataSetError);
    EXPECT_FALSE(data.FindField("missing"));
    data.Post();
    EXPECT_EQ(data.FieldByName("id").AsInteger(), 42);
    EXPECT_EQ(data.FieldByName("stamp").AsDateTime(), EncodeDateTime(2024, 5, 6, 7, 8, 9));
    // After Post the dataset is no longer editing, so writing a field throws.
    EXPECT_THROW(data.FieldByName("id").SetAsInteger(1), DataSetError);

    // An inserted row edited stays one insert; cancelled edits leave no trace.
    data.Edit();
    data.FieldByName("id").SetAsInteger(43);
    data.Post();
    data.Edit();
    data.FieldByName("id").SetAsInteger(99);
    data.Cancel();
    EXPECT_EQ(data.FieldByName("id").AsInteger(), 43);
    // The posted edit and the cancelled edit both fold into the one pending insert.
    EXPECT_EQ(data.ChangeCount(), 1);
    data.Append();
    data.Cancel();
    // An appended row that is cancelled is dropped, so the count stays at one.
    EXPECT_EQ(data.RecordCount(), 1);

    // An inserted row deleted again leaves nothing to apply.
    data.Delete();
    // Deleting a row that was only ever inserted removes its change instead of logging a delete.
    EXPECT_EQ(data.ChangeCount(), 0);
    EXPECT_THROW(data.Delete(), DataSetError);

    // A pending edit is posted before moving on or writing the packet.
    data.Append();
    data.FieldByName("id").SetAsInteger(7);
    // The unposted append is not yet counted as a record; Data then posts it, as the copy shows.
    EXPECT_EQ(data.RecordCount(), 0);
    TClientDataSet copy;
    copy.SetData(data.Data());
    EXPECT_EQ(copy.FieldByName("id").AsInteger(), 7);

    data.Close();
    EXPECT_FALSE(data.Active());
    // A closed dataset writes no packet but keeps its FieldDefs, as checked next.
    EXPECT_EQ(data.Data(), "");
    EXPECT_THROW(data.Edit(), DataSetError);
    EXPECT_EQ(data.FieldDefs.size(), 4u);
}

// Edits row ID 1 from "a" to "z" and then deletes it: the delta must carry one deleted row with
// the original value "a", not the edit.
TEST(ClientDataSet, ModifiedThenDeletedRowIsDeletedWithItsOriginalValues) {
    TClientDataSet data;
    data.SetData(GoldenBasePacket());
    data.Edit();
    data.FieldByName("NAME").SetAsString("z");
    data.Post();
    data.Delete();

    const DataPacket delta = ReadDataPacket(data.Delta());
    ASSERT_EQ(delta.rows.size(), 1u);
    EXPECT_EQ(delta.rows[0].status, packet::kDeleted);
    EXPECT_EQ(delta.rows[0].cells[1].bytes, "a");
}

TEST(ClientDataSet, AnEditThatChangesNothingIsNoChange) {
    TClientDataSet data;
    data.SetData(GoldenBasePacket());
    data.Edit();
    data.FieldByName("NAME").SetAsString("a");
    data.Post();
    // Setting a field to the value it already holds leaves no change in the log.
    EXPECT_EQ(data.ChangeCount(), 0);
}

TEST(ClientDataSet, TheOrderOfChangesSurvivesTheWholePacket) {
    // Deleted rows go after the records in Data; the change log keeps the order they were made.
    TClientDataSet data;
    data.SetData(GoldenBasePacket());
    // Deletes the last row, ID 3, then inserts a new row with the same ID, so the delta must keep
    // the delete before the insert.
    data.Last();
    data.Delete();
    data.Append();
    data.FieldByName("ID").SetAsInteger(3);
    data.FieldByName("NAME").SetAsString("again");
    data.Post();
    data.First();
    data.Edit();
    data.FieldByName("NAME").SetAsString("b");
    data.Post();

    TClientDataSet copy;
    copy.SetData(data.Data());
    EXPECT_FALSE(copy.IsDelta());
    // Data of a dataset with pending changes reloads as a dataset, not a delta, and writes the
    // same delta as the source.
    EXPECT_EQ(copy.Delta(), data.Delta());

    const DataPacket delta = ReadDataPacket(copy.Delta());
    ASSERT_EQ(delta.rows.size(), 4u);
    EXPECT_EQ(delta.rows[0].status, packet::kDeleted);  // the old row 3 goes before the new one
    EXPECT_EQ(delta.rows[1].status, packet::kInserted);
    EXPECT_EQ(delta.rows[2].status, packet::kOriginal);
}

TEST(ClientDataSet, Navigation) {
    TClientDataSet data;
    data.SetData(GoldenBasePacket());
    std::vector<int> seen;
    // The cap of 10 stops the loop even if Eof were never set.
    for (data.First(); !data.Eof() && seen.size() < 10; data.Next()) {
        seen.push_back(data.FieldByName("ID").AsInteger());
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 3}));
    data.Last();
    EXPECT_EQ(data.RecNo(), 2);
    data.Prior();
    EXPECT_EQ(data.RecNo(), 1);
    data.Prior();
    // Prior from the first record sets Bof.
    EXPECT_TRUE(data.Bof());
}

// SetData must not change anything until the whole packet reads cleanly.
TEST(ClientDataSet, AnInvalidPacketLeavesTheDatasetAsItWas) {
    TClientDataSet data;
    data.SetData(GoldenDataPacket());
    data.Next();
    const auto patchedDelta = [](std::size_t at, char status) {
        std::string bytes = GoldenDeltaPacket();
        bytes[at] = status;
        return bytes;
    };
    for (const std::string& bad : {
             std::string(), std::string("not a packet"), GoldenDataPacket().substr(0, 80),
             patchedDelta(152, packet::kInserted),    // a modified row without its original
             patchedDelta(160, packet::kUnmodified),  // an original without its modified row
         }) {
        EXPECT_THROW(data.SetData(bad), DataPacketError);
        // After each refused packet the dataset is still on the second record with the same bytes.
        EXPECT_EQ(data.RecNo(), 2);
        EXPECT_EQ(data.Data(), GoldenDataPacket());
    }
    TClientDataSet closed;
    EXPECT_THROW(closed.SetData(""), DataPacketError);
    // A refused packet does not open a closed dataset.
    EXPECT_FALSE(closed.Active());
}

// A cell "not changed" takes its value from the row its row replaces: two bytes of packet per
// row for a copy of a long value. A chain of such rows is refused at the packet's memory bound
// and leaves the dataset as it was; a short one loads.
TEST(ClientDataSet, RowsThatCopyALongValueAreRefusedPastTheBound) {
    // One original row with 60000 bytes, then rows that are both modified and original, each
    // replacing the row before, and a last row that is only modified; every link copies the long
    // value again.
    const auto chain = [](std::size_t rows) {
        DataPacket packet;
        packet.fields.push_back(PacketFieldFromDef({"b", FieldType::Blob}));
        packet.rows.push_back({packet::kOriginal, {{CellState::Value, std::string(60'000, 'x')}}});
        for (std::size_t i = 1; i < rows; ++i) {
            const auto status = static_cast<std::uint8_t>(packet::kModified |
                                                          (i + 1 < rows ? packet::kOriginal : 0));
            packet.rows.push_back({status, {{CellState::NotChanged, {}}}});
        }
        return WriteDataPacket(packet);
    };
    TClientDataSet data;
    data.SetData(GoldenDataPacket());
    try {
        // 100000 links would ask for about 6 GB of cells from a packet of a few hundred kilobytes,
        // so the read must stop with an error that mentions memory.
        data.SetData(chain(100'000));
        ADD_FAILURE() << "the chain loaded";
    } catch (const DataPacketError& error) {
        EXPECT_NE(std::string(error.what()).find("in memory"), std::string::npos) << error.what();
    }
    EXPECT_EQ(data.Data(), GoldenDataPacket());

    // Three rows load as one record holding the copied 60000 bytes and one pending change.
    data.SetData(chain(3));
    ASSERT_EQ(data.RecordCount(), 1);
    EXPECT_EQ(data.FieldByName("b").AsString().size(), 60'000u);
    EXPECT_EQ(data.ChangeCount(), 1);
}

// Names repeated and nested as far as a packet's header holds them load at once, each named
// apart from its neighbours.
TEST(ClientDataSet, LongNamesRepeatedAndNestedLoad) {
    DataPacket repeated;
    for (int i = 0; i < 1000; ++i) {
        repeated.fields.push_back(PacketFieldFromDef({std::string(50, 'n'), FieldType::Integer}));
    }
    TClientDataSet data;
    data.SetData(WriteDataPacket(repeated));
    // Each repeat of the name gets a suffix from its position, so the last of 1000 becomes "_999".
    EXPECT_EQ(data.Field(999).FieldName(), std::string(50, 'n') + "_999");

    DataPacket nested;
    for (int i = 0; i < 230; ++i) {
        // 230 nested ADT fields, each named with 255 characters.
        nested.fields.push_back({std::string(255, 'a'), 1, packet::kAdt, 0, {}});
    }
    nested.fields.push_back(PacketFieldFromDef({std::string(255, 'a'), FieldType::Integer}));
    data.SetData(WriteDataPacket(nested));
    // The inner field's name joins 231 names of 255 characters with a one-character separator
    // between each pair: 231 × 255 + 230 = 59135, which is 231 × 256 − 1.
    EXPECT_EQ(data.Field(230).FieldName().size(), 231u * 256 - 1);
}

// A query may give two columns one name; the packet carries it twice (or more, in any case).
// The dataset names a repeat as the platform does, with "_1", "_2", ... after the packet's own
// name until it is free, and writes the packet's names back.
TEST(ClientDataSet, APacketWithANameRepeatedLoadsWithTheRepeatsRenamed) {
    DataPacket packet;
    for (const char* name : {"Nome", "NOME", "Nome_1", "nome", "id"}) {
        FieldDef def{name, FieldType::String, 10};
        if (std::string(name) == "id") {
            def.type = FieldType::Integer;
        }
        packet.fields.push_back(PacketFieldFromDef(def));
    }
    packet.properties.push_back(Int32Property("LCID", 1033));
    PacketRow row;
    for (const char* value : {"a", "b", "c", "d"}) {
        row.cells.push_back({CellState::Value, value});
    }
    // The id cell is 7 as a 4-byte little-endian integer.
    row.cells.push_back({CellState::Value, std::string("\x07\0\0\0", 4)});
    packet.rows.push_back(row);
    const ByteString bytes = WriteDataPacket(packet);

    TClientDataSet data;
    data.SetData(bytes);
    // Names compare without regard to case: NOME clashes with Nome and becomes NOME_1; Nome_1 then
    // clashes with NOME_1 and becomes Nome_1_1; nome finds nome_1 taken and becomes nome_2.
    const std::vector<std::string> names = {"Nome", "NOME_1", "Nome_1_1", "nome_2", "id"};
    ASSERT_EQ(data.FieldCount(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(data.Field(i).FieldName(), names[static_cast<std::size_t>(i)]);
        EXPECT_EQ(data.Field(i).AsString(),
                  i < 4 ? std::string(1, static_cast<char>('a' + i)) : "7");
    }
    EXPECT_EQ(data.Data(), bytes);

    data.Edit();
    data.FieldByName("nome_2").SetAsString("changed");
    data.Post();
    // The renamed fields exist only inside the dataset; both Data and Delta write the names the
    // packet came with.
    EXPECT_EQ(ReadDataPacket(data.Data()).fields, packet.fields);
    EXPECT_EQ(ReadDataPacket(data.Delta()).fields, packet.fields);
    TClientDataSet again;
    again.SetData(data.Data());
    EXPECT_EQ(again.FieldByName("NOME_2").AsString(), "changed");
    EXPECT_EQ(again.FieldByName("Nome_1_1").AsString(), "c");
    EXPECT_EQ(again.Data(), data.Data());
}

TEST(ClientDataSet, StructureErrors) {
    TClientDataSet data;
    // CreateDataSet with no FieldDefs throws.
    EXPECT_THROW(data.CreateDataSet(), DataSetError);
    data.FieldDefs = {{"a", FieldType::Integer}, {"A", FieldType::String, 3}};
    // Unlike a loaded packet, FieldDefs whose names differ only in case are refused rather than
    // renamed, and the dataset stays closed.
    EXPECT_THROW(data.CreateDataSet(), DataSetError);
    EXPECT_FALSE(data.Active());
}

}  // namespace
}  // namespace mirun

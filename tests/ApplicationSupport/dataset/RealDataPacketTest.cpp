// Client dataset blocks copied from public form files (packets/README.md names each source):
// every packet loads, shows the fields its form declares and the rows it holds, and writes
// back byte for byte.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ApplicationSupport/dataset/ClientDataSet.h"
#include "ApplicationSupport/dataset/DataPacket.h"
#include "ApplicationSupport/dataset/FormText.h"
#include "ApplicationSupport/dataset/WekApplicationUtilDataSet.h"

namespace mirun {
namespace {

// Reads a sample as raw bytes from the directory given by MIRUN_PACKET_SAMPLES_DIR. A missing file
// records a failure and yields an empty string.
std::string ReadSample(const std::string& name) {
    const auto path = std::filesystem::path(MIRUN_PACKET_SAMPLES_DIR) / name;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The block's packet as the platform wrote it: the binary property without its length.
std::string SamplePacket(const FormObject& block) {
    // The packet may sit under either property name; "PersistDataPacket.Data" is tried first.
    const FormProperty* data = block.FindProperty("PersistDataPacket.Data");
    if (data == nullptr) {
        data = block.FindProperty("Data");
    }
    EXPECT_NE(data, nullptr);
    if (data == nullptr) {
        return {};
    }
    const std::string& bytes = data->value.text;
    // The first four bytes are copied into length as a native integer and must equal the remaining
    // size; for example, a 104-byte value must start with 100.
    std::uint32_t length = 0;
    std::memcpy(&length, bytes.data(), sizeof length);
    EXPECT_EQ(length, bytes.size() - 4);
    return bytes.substr(4);
}

// One field as the form declares it, to be compared with what the dataset shows.
struct DeclaredField {
    std::string name;
    FieldType type;
    int size = 0;  // characters of a string field
    // True only for currency declarations; it must match a SUBTYPE property of "Money" on the
    // dataset's field.
    bool money = false;
};

// A field type as the form names it, by DataType (FieldDefs) or by field class.
std::optional<DeclaredField> Declared(const std::string& kind) {
    struct Kind {
        const char* dataType;
        const char* fieldClass;
        FieldType type;
        int defaultSize;
    };
    // Each row matches either spelling. Currency maps to Float and is told apart only by the money
    // flag, FMTBcd and ADT map to Other, and string kinds default to 20 characters when the form
    // gives no Size.
    static const Kind kinds[] = {
        {"ftString", "TStringField", FieldType::String, 20},
        {"ftWideString", "TWideStringField", FieldType::WideString, 20},
        {"ftSmallint", "TSmallintField", FieldType::SmallInt, 0},
        {"ftInteger", "TIntegerField", FieldType::Integer, 0},
        {"ftLargeint", "TLargeintField", FieldType::LargeInt, 0},
        {"ftBoolean", "TBooleanField", FieldType::Boolean, 0},
        {"ftFloat", "TFloatField", FieldType::Float, 0},
        {"ftCurrency", "TCurrencyField", FieldType::Float, 0},
        {"ftDate", "TDateField", FieldType::Date, 0},
        {"ftTime", "TTimeField", FieldType::Time, 0},
        {"ftDateTime", "TDateTimeField", FieldType::DateTime, 0},
        {"ftMemo", "TMemoField", FieldType::Memo, 0},
        {"ftBlob", "TBlobField", FieldType::Blob, 0},
        {"ftFMTBcd", "TFMTBCDField", FieldType::Other, 0},
        {"ftADT", "TADTField", FieldType::Other, 0},
    };
    for (const auto& k : kinds) {
        if (kind == k.dataType || kind == k.fieldClass) {
            // The name is left empty; callers fill it in.
            return DeclaredField{"", k.type, k.defaultSize,
                                 kind == "ftCurrency" || kind == "TCurrencyField"};
        }
    }
    // An unknown kind gives nullopt, and callers record a failure.
    return std::nullopt;
}

// FieldDefs items in packet order, an ADT's ChildDefs after it, named "ADT.member".
void AddDeclaredDefs(const std::vector<FormCollectionItem>& items, const std::string& prefix,
                     std::vector<DeclaredField>& fields) {
    for (const auto& item : items) {
        std::string name, dataType;
        // -1 marks Size as absent, so the default from Declared is kept; 0 would count as a real
        // size.
        int size = -1;
        const std::vector<FormCollectionItem>* members = nullptr;
        for (const auto& property : item.properties) {
            if (property.name == "Name") {
                name = property.value.text;
            } else if (property.name == "DataType") {
                dataType = property.value.text;
            } else if (property.name == "Size") {
                size = static_cast<int>(property.value.integer);
            } else if (property.name == "ChildDefs") {
                members = &property.value.items;
            }
        }
        // With no DataType, dataType stays empty, Declared gives nullopt and a failure is
        // recorded, but ChildDefs are still followed below.
        auto field = Declared(dataType);
        EXPECT_TRUE(field) << dataType;
        if (field) {
            field->name = prefix + name;
            field->size = size >= 0 ? size : field->size;
            fields.push_back(*field);
        }
        if (members != nullptr) {
            // Members follow their ADT with a dotted prefix: an item "A" with a child "B" adds "A"
            // and then "A.B".
            AddDeclaredDefs(*members, prefix + name + ".", fields);
        }
    }
}

// Persistent field components that hold data (calculated, lookup and aggregate fields are not
// in the packet), an ADT field's members after it.
void AddDeclaredComponents(const std::vector<FormObject>& children, const std::string& prefix,
                           std::vector<DeclaredField>& fields) {
    for (const auto& child : children) {
        // A FieldKind property marks a non-data field, and aggregates are recognised by class;
        // neither adds a field or visits children.
        if (child.FindProperty("FieldKind") != nullptr || child.className == "TAggregateField") {
            continue;
        }
        auto field = Declared(child.className);
        EXPECT_TRUE(field) << child.className;
        // The name is built before the type check, so children still get the full prefix when the
        // class is unknown.
        const std::string name = prefix + child.FindProperty("FieldName")->value.text;
        if (field) {
            field->name = name;
            if (const FormProperty* size = child.FindProperty("Size")) {
                field->size = static_cast<int>(size->value.integer);
            }
            fields.push_back(*field);
        }
        AddDeclaredComponents(child.children, name + ".", fields);
    }
}

// The fields the form declares: FieldDefs items, else the persistent field components.
std::vector<DeclaredField> DeclaredFields(const FormObject& block) {
    std::vector<DeclaredField> fields;
    const FormProperty* defs = block.FindProperty("FieldDefs");
    // FieldDefs is used only when it has items; an empty FieldDefs falls back to the child
    // components.
    if (defs != nullptr && !defs->value.items.empty()) {
        AddDeclaredDefs(defs->value.items, "", fields);
    } else {
        AddDeclaredComponents(block.children, "", fields);
    }
    return fields;
}

// The expected record count, the first record's strings (empty means unchecked) and the change
// count for one sample file.
struct Sample {
    const char* file;
    int records;
    std::vector<std::string> firstRecord;  // AsString of each field
    int changes;
};

// Built once on the first call and shared by every test below.
const std::vector<Sample>& Samples() {
    static const std::vector<Sample> samples = {
        {"datapacketgen_fields.dfm.txt", 0, {}, 0},
        {"acpdv_money.dfm.txt", 0, {}, 0},
        {"ag5_required.dfm.txt", 0, {}, 0},
        {"jovioluiz_boolean_date.dfm.txt", 0, {}, 0},
        {"adoquery_data_spelling.dfm.txt", 0, {}, 0},
        // Rows inserted, then changed again and again: flags 5, 13 and 12.
        {"webcharts_cds1_changelog.dfm.txt", 4, {"-21.829722", "-49.2075", "SP", "905116"}, 4},
        {"webcharts_cds2_changelog.dfm.txt", 4, {"-18.55", "-44.55", "MG", "304025", "1.43"}, 4},
        {"rest_team_utf16.dfm.txt",
         1,
         {"7", "4k Footers", "", "", "yes", "", "", "", "10", "yes", "4"},
         1},
        {"jvcl_memo_rows.dfm.txt",
         18,
         {"Argentina", "Buenos Aires", "South America", "2777815", "32300003",
          "This is memo line 1\r\nThis is memo line 2\r\nThis is memo line 3\r\n"
          "This is memo line 4\r\n"},
         18},
        {"sat_date_money.dfm.txt", 0, {}, 0},
        {"lote_date_time.dfm.txt", 0, {}, 0},
        {"opd_thai_cp874.dfm.txt", 6, {"1", "Certain"}, 0},
        {"opd_primary_key_changelog.dfm.txt", 4, {"1", "Spontaneous reporting system"}, 4},
        {"opd_default_order.dfm.txt",
         10,
         {"A03AB16", "(2-benzhydryloxyethyl)diethyl-methylammonium iodide"},
         0},
        {"cutlist_datetime.dfm.txt",
         1,
         {"15738", "test05.3.cutlist", "2006-10-06 19:44:27.984"},
         1},
        // Format word 2, FMTBcd fields.
        {"meses_fmtbcd_version2.dfm.txt", 0, {}, 0},
        {"extrato_fmtbcd_version2.dfm.txt", 0, {}, 0},
        // Format word 2, ADT fields with members named as the ADT and names repeated in
        // different ADTs.
        {"nfse_adt_endereco_twice.dfm.txt", 0, {}, 0},
    };
    return samples;
}

void CheckSample(const Sample& sample) {
    {
        const std::string text = ReadSample(sample.file);
        const FormObject block = ParseFormText(text);
        const std::string packet = SamplePacket(block);

        TClientDataSet data;
        TextToClientDataSet(text, data);
        // ASSERT_ macros return from the enclosing void function, which ends this sample's check
        // on failure.
        ASSERT_TRUE(data.Active());
        EXPECT_EQ(data.Name, block.name);

        // A block whose form declares no fields shows those of its packet.
        const auto declared = DeclaredFields(block);
        // The field count is compared only when the form declares fields; otherwise the packet's
        // own fields are shown.
        if (!declared.empty()) {
            ASSERT_EQ(data.FieldCount(), static_cast<int>(declared.size()));
        }
        for (const auto& field : declared) {
            const auto found = data.FindField(field.name);
            ASSERT_TRUE(found) << field.name;
            // The field's index selects its definition from Fields().
            const FieldDef& def = data.Fields()[static_cast<std::size_t>(found->Index())];
            EXPECT_EQ(def.type, field.type) << field.name;
            if (field.type == FieldType::String || field.type == FieldType::WideString) {
                EXPECT_EQ(def.size, field.size) << field.name;
            }
            const PacketProperty* subtype = FindProperty(def.properties, "SUBTYPE");
            EXPECT_EQ(field.money, subtype != nullptr && PropertyText(*subtype) == "Money")
                << field.name;
        }

        EXPECT_EQ(data.RecordCount(), sample.records);
        EXPECT_EQ(data.ChangeCount(), sample.changes);
        // Only samples with rows list a first record; its length must equal the field count.
        if (!sample.firstRecord.empty()) {
            data.First();
            ASSERT_EQ(sample.firstRecord.size(), static_cast<std::size_t>(data.FieldCount()));
            for (int f = 0; f < data.FieldCount(); ++f) {
                EXPECT_EQ(data.Field(f).AsString(), sample.firstRecord[static_cast<std::size_t>(f)])
                    << data.Field(f).FieldName();
            }
        }

        // The packet must come back byte for byte in three ways: through the packet reader and
        // writer, from the loaded dataset, and after the dataset is written to text and read
        // again.
        EXPECT_EQ(WriteDataPacket(ReadDataPacket(packet)), packet);
        EXPECT_EQ(data.Data(), packet);
        TClientDataSet again;
        TextToClientDataSet(ClientDataSetToText(data), again);
        EXPECT_EQ(again.Data(), packet);
    }
}

TEST(RealDataPacket, LoadsShowsTheDeclaredFieldsAndRowsAndWritesBackByteForByte) {
    for (const auto& sample : Samples()) {
        // Adds the file name to every failure from this sample.
        SCOPED_TRACE(sample.file);
        CheckSample(sample);
    }
}

TEST(RealDataPacket, ThaiTextInCodePage874) {
    TClientDataSet data;
    TextToClientDataSet(ReadSample("opd_thai_cp874.dfm.txt"), data);
    ASSERT_EQ(data.RecordCount(), 6);
    // The last row's text must come out of AsString as these UTF-8 bytes.
    data.Last();
    EXPECT_EQ(data.FieldByName("relation_name").AsString(),
              "\xE0\xB8\xAD\xE0\xB8\xB7\xE0\xB9\x88\xE0\xB8\x99\xE0\xB9\x86");  // อื่นๆ
}

// Each packet field must round-trip through FieldDef, and each cell holding a value must decode
// and re-encode to its original bytes; cells in other states are skipped.
TEST(RealDataPacket, EveryCellDecodesAndEncodesToTheSameBytes) {
    for (const auto& sample : Samples()) {
        SCOPED_TRACE(sample.file);
        const DataPacket packet =
            ReadDataPacket(SamplePacket(ParseFormText(ReadSample(sample.file))));
        std::vector<FieldDef> defs;
        for (const auto& field : packet.fields) {
            defs.push_back(FieldDefFromPacket(field));
            EXPECT_EQ(PacketFieldFromDef(defs.back()), field) << field.name;
        }
        for (const auto& row : packet.rows) {
            for (std::size_t f = 0; f < defs.size(); ++f) {
                if (row.cells[f].state == CellState::Value) {
                    const ByteString& bytes = row.cells[f].bytes;
                    EXPECT_EQ(EncodeCell(defs[f], DecodeCell(defs[f], bytes)), bytes)
                        << defs[f].name;
                }
            }
        }
    }
}

TEST(RealDataPacket, ACorruptedPacketIsRefusedOrReadNeverMisread) {
    // Every byte of every sample turned over in turn: the packet loads or is refused with a
    // packet error, nothing else.
    for (const auto& sample : Samples()) {
        SCOPED_TRACE(sample.file);
        const std::string packet = SamplePacket(ParseFormText(ReadSample(sample.file)));
        for (std::size_t at = 0; at < packet.size(); ++at) {
            std::string corrupted = packet;
            // ~ flips every bit of one byte. If the corrupted packet loads, both writers must
            // reproduce it exactly; a DataPacketError is accepted, and any other std::exception is
            // a failure.
            corrupted[at] = static_cast<char>(~corrupted[at]);
            TClientDataSet data;
            try {
                data.SetData(corrupted);
                EXPECT_EQ(WriteDataPacket(ReadDataPacket(corrupted)), corrupted) << at;
                EXPECT_EQ(data.Data(), corrupted) << at;
            } catch (const DataPacketError&) {
            } catch (const std::exception& error) {
                ADD_FAILURE() << "byte " << at << ": " << error.what();
            }
        }
    }
}

TEST(RealDataPacket, ARepeatedNameIsNamedAsThePlatformNamesItAndWrittenBackAsItCame) {
    const std::string text = ReadSample("nfse_adt_endereco_twice.dfm.txt");
    const std::string packet = SamplePacket(ParseFormText(text));
    TClientDataSet data;
    TextToClientDataSet(text, data);
    // The sample declares 85 fields, counting ADTs and their members.
    ASSERT_EQ(data.FieldCount(), 85);
    // "Endereco" four times in the packet: two ADTs and a member of each named as it.
    for (const char* name :
         {"PrestadorServico.Endereco.Endereco", "TomadorServico.Endereco.Endereco"}) {
        const auto member = data.FindField(name);
        ASSERT_TRUE(member) << name;
        EXPECT_EQ(member->DataType(), FieldType::String);
        EXPECT_EQ(data.Fields()[static_cast<std::size_t>(member->Index())].size, 125);
        // Cutting at the last dot gives the enclosing ADT: "PrestadorServico.Endereco.Endereco"
        // gives "PrestadorServico.Endereco", whose type must be Other.
        EXPECT_EQ(
            data.FieldByName(std::string(name).substr(0, std::string(name).rfind('.'))).DataType(),
            FieldType::Other);
    }
    // The bare repeated name is never used alone.
    EXPECT_FALSE(data.FindField("Endereco"));
    EXPECT_TRUE(data.FindField("IntermediarioServico.CpfCnpj.Cnpj"));
    EXPECT_EQ(data.Data(), packet);

    // A row added keeps the packet's names and format words; it reads back under the same names.
    data.Append();
    data.FieldByName("TomadorServico.Endereco.Endereco").SetAsString("Rua A, 10");
    data.FieldByName("PrestadorServico.Endereco.Endereco").SetAsString("Rua B, 20");
    data.Post();
    const ByteString changed = data.Data();
    // The first 12 bytes (signature and first two format words) stay as read after a row is added.
    EXPECT_EQ(changed.substr(0, 12), packet.substr(0, 12));
    const DataPacket written = ReadDataPacket(changed);
    // The added row must not change the packet's field descriptors.
    EXPECT_EQ(written.fields, ReadDataPacket(packet).fields);
    TClientDataSet again;
    again.SetData(changed);
    ASSERT_EQ(again.RecordCount(), 1);
    EXPECT_EQ(again.FieldByName("TomadorServico.Endereco.Endereco").AsString(), "Rua A, 10");
    EXPECT_EQ(again.FieldByName("PrestadorServico.Endereco.Endereco").AsString(), "Rua B, 20");
    EXPECT_EQ(again.Data(), changed);
}

TEST(RealDataPacket, FormatWordsAreKeptAsReadThroughEditsAndANewPacketGetsTheDefaults) {
    for (const char* file : {"meses_fmtbcd_version2.dfm.txt", "extrato_fmtbcd_version2.dfm.txt",
                             "nfse_adt_endereco_twice.dfm.txt"}) {
        SCOPED_TRACE(file);
        const std::string packet = SamplePacket(ParseFormText(ReadSample(file)));
        // Bytes 4 to 7 hold the first format word, 2 in these samples.
        EXPECT_EQ(packet.substr(4, 4), std::string("\x02\0\0\0", 4));
        TClientDataSet data;
        data.SetData(packet);
        data.Append();
        data.Post();
        // After an edit, both the data packet and the delta keep the format words that were read.
        for (const ByteString& bytes : {data.Data(), data.Delta()}) {
            EXPECT_EQ(ReadDataPacket(bytes).formatWords, ReadDataPacket(packet).formatWords);
        }
        TClientDataSet fresh;
        fresh.FieldDefs = data.Fields();
        fresh.CreateDataSet();
        // A dataset created from definitions alone starts with the signature and the format words
        // 1 and 24, which equal packet::kFormatWords.
        EXPECT_EQ(fresh.Data().substr(0, 12),
                  std::string("\x96\x19\xE0\xBD\x01\0\0\0\x18\0\0\0", 12));
        EXPECT_EQ(ReadDataPacket(fresh.Data()).formatWords, packet::kFormatWords);
    }
}

TEST(RealDataPacket, EditsOnARealPacketGoOutInThePlatformsLayout) {
    // Inserted rows changed twice over (flags 5, 13, 12): one more change, an insert and a
    // delete, and the dataset writes its own layout, which reads back the same.
    const std::string text = ReadSample("webcharts_cds2_changelog.dfm.txt");
    TClientDataSet data;
    TextToClientDataSet(text, data);
    ASSERT_EQ(data.RecordCount(), 4);
    data.First();
    data.Edit();
    data.FieldByName("PERCPOPVACINADAS").SetAsFloat(2.5);
    data.Post();
    data.Append();
    data.FieldByName("UF").SetAsString("BA");
    data.Post();
    data.Last();
    data.Prior();
    data.Delete();
    // One row appended and one deleted leave the count at 4.
    ASSERT_EQ(data.RecordCount(), 4);

    for (const ByteString& bytes : {data.Data(), data.Delta()}) {
        EXPECT_EQ(bytes.substr(0, 12), std::string("\x96\x19\xE0\xBD\x01\0\0\0\x18\0\0\0", 12));
        const DataPacket packet = ReadDataPacket(bytes);
        const PacketProperty* log = FindProperty(packet.properties, "CHANGE_LOG");
        ASSERT_NE(log, nullptr);
        // A CHANGE_LOG property of 4-byte values with type 0x82. Each change is three values (the
        // row, the row it replaces, its flags), so the count is a multiple of 3.
        EXPECT_EQ(log->size, 4);
        EXPECT_EQ(log->type, 0x82);
        EXPECT_EQ(log->values.size() % 3, 0u);

        TClientDataSet copy;
        copy.SetData(bytes);
        ASSERT_EQ(copy.RecordCount(), 4);
        copy.First();
        EXPECT_EQ(copy.FieldByName("UF").AsString(), "MG");
        EXPECT_EQ(copy.FieldByName("PERCPOPVACINADAS").AsFloat(), 2.5);
        copy.Last();
        EXPECT_EQ(copy.FieldByName("UF").AsString(), "BA");
        // The copy read from either packet must show the edits: the first row's new float, the
        // appended "BA" row last, and four changes.
        EXPECT_EQ(copy.ChangeCount(), 4);  // three inserted before and one now; RJ is gone
    }
}

}  // namespace
}  // namespace mirun

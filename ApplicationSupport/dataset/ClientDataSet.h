#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ApplicationSupport/dataset/ClientDataSetField.h"
#include "ApplicationSupport/dataset/DataPacket.h"
#include "ApplicationSupport/text/ByteString.h"
#include "ApplicationSupport/time/DateTime.h"

namespace mirun {

// A misuse of a dataset: editing while browsing, a field that does not exist, an operation on a
// closed or empty dataset.
class DataSetError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class DataSetState { Inactive, Browse, Edit, Insert };

class TClientDataSet;

// One field of a dataset's current record. Reads come from the record being edited while the
// dataset is in Edit or Insert state; writes are only allowed then.
class TField {
public:
    TField(TClientDataSet& dataSet, std::size_t index) : dataSet_(&dataSet), index_(index) {}

    const std::string& FieldName() const;
    FieldType DataType() const;
    int Index() const { return static_cast<int>(index_); }

    bool IsNull() const;
    FieldValue Value() const;
    std::string AsString() const;
    // Null reads as 0. A text is converted; one that is not a number raises
    // std::invalid_argument.
    std::int64_t AsLargeInt() const;
    int AsInteger() const;
    double AsFloat() const;
    TDateTime AsDateTime() const;

    // Converted to the field's type (see ConvertForField); a null value clears the field.
    void SetValue(const FieldValue& value);
    void SetAsString(const std::string& value) { SetValue(value); }
    void SetAsInteger(std::int64_t value) { SetValue(value); }
    void SetAsFloat(double value) { SetValue(value); }
    void SetAsDateTime(TDateTime value) { SetValue(value); }
    void Clear() { SetValue(FieldValue{}); }

private:
    TClientDataSet* dataSet_;  // not owned
    std::size_t index_;
};

// An in-memory dataset of typed fields and rows that keeps a log of the changes posted since it
// was loaded: rows inserted, modified (with their original values) and deleted. Its Data is the
// whole packet, its Delta the packet of the changes alone, which a gateway applies to the
// database. Not thread-safe: one thread owns a dataset.
class TClientDataSet {
public:
    TClientDataSet() = default;

    std::string Name;

    // The structure CreateDataSet builds; loading a packet replaces it.
    std::vector<FieldDef> FieldDefs;

    // Opens the dataset empty with the structure of FieldDefs. Throws DataSetError without
    // field definitions or with a name used twice.
    void CreateDataSet();
    // Drops rows and changes; the field definitions stay.
    void Close();
    bool Active() const { return state_ != DataSetState::Inactive; }
    DataSetState State() const { return state_; }

    // The whole packet: every row, the changes with a change log. Posts a pending edit first.
    // Empty when the dataset is closed.
    ByteString Data();
    // Replaces structure, rows and changes with those of the packet and opens the dataset on
    // its first row. Fields are named as the platform names them (see FieldDef::packetName). Throws
    // DataPacketError for anything that is not a valid packet (the empty text included) and leaves
    // the dataset as it was.
    void SetData(std::string_view packet);
    // The packet of the changes alone, in the order they were made. Posts a pending edit first.
    ByteString Delta();
    int ChangeCount() const;
    // True when the dataset was loaded from a packet of changes; its Data is then such a
    // packet again.
    bool IsDelta() const { return isDelta_; }

    int RecordCount() const;
    bool IsEmpty() const { return RecordCount() == 0; }
    // 1-based number of the current record, 0 when there is none.
    int RecNo() const;
    void First();
    void Next();
    void Prior();
    void Last();
    bool Bof() const { return bof_; }
    bool Eof() const { return eof_; }

    // Starts editing the current record; on an empty dataset, appends one.
    void Edit();
    // Starts a new record that Post adds after the last one.
    void Append();
    // Stores the record being edited and logs the change; does nothing while browsing.
    void Post();
    // Throws away the record being edited.
    void Cancel();
    // Deletes the current record (an append in progress is cancelled instead).
    void Delete();

    int FieldCount() const { return static_cast<int>(fields_.size()); }
    const std::vector<FieldDef>& Fields() const { return fields_; }
    // Names are compared without regard to case. FieldByName throws DataSetError for a name
    // the dataset does not have.
    TField FieldByName(std::string_view name);
    std::optional<TField> FindField(std::string_view name);
    TField Field(int index);

private:
    friend class TField;

    enum class Change { None, Inserted, Modified };

    struct Record {
        std::vector<FieldValue> values;
        Change change = Change::None;
        std::vector<FieldValue> original;  // when Modified
        std::uint64_t changeOrder = 0;
    };

    struct DeletedRecord {
        std::vector<FieldValue> values;
        std::uint64_t changeOrder = 0;
    };

    void CheckActive() const;
    void CheckBrowseMode();
    const FieldValue& CellValue(std::size_t index) const;
    void SetCellValue(std::size_t index, const FieldValue& value);
    // changesOnly: the changes in the order made, marked as a delta; unchanged records go
    // first when withUnchanged is set. Otherwise every record in order, deleted rows last.
    DataPacket BuildPacket(bool changesOnly, bool withUnchanged) const;
    void Reset();

    DataSetState state_ = DataSetState::Inactive;
    std::vector<FieldDef> fields_;
    std::vector<PacketProperty> properties_;  // packet properties kept as read
    std::vector<Record> records_;
    std::vector<DeletedRecord> deleted_;
    std::vector<FieldValue> buffer_;  // the record being edited or appended
    std::size_t current_ = 0;
    bool bof_ = true;
    bool eof_ = true;
    bool isDelta_ = false;
    std::uint64_t nextChangeOrder_ = 1;
    // The header's format words of the packet loaded, written back in every packet of it.
    std::array<std::int32_t, 3> formatWords_ = packet::kFormatWords;
    // The packet as loaded, while nothing has changed since: Data writes it back as it came.
    std::optional<DataPacket> loaded_;
};

}  // namespace mirun

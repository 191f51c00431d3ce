/*
 * Keeps a dataset in memory as records, each holding its current values and a change tag. Deleted
 * rows sit in a separate list, and an edit buffer holds the record being changed. Every posted
 * insert, modification or deletion takes the next number from a change counter. BuildPacket turns
 * this state into a DataPacket for Data and Delta, with a change log of (row, replaced row,
 * status) triples. SetData parses a packet under a memory budget, renames fields, pairs each
 * modified row with the original it replaces, folds each chain of versions into one record or
 * deletion, and renumbers the changes before swapping the result in. TField reads and writes cells
 * by index through the dataset, and navigation and Data/Delta first post any pending edit through
 * CheckBrowseMode.
 */
#include "ApplicationSupport/dataset/ClientDataSet.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <limits>
#include <map>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "ApplicationSupport/invocation/Rtti.h"

namespace mirun {
namespace {

constexpr char kLocaleProperty[] = "LCID";
constexpr char kDeltaProperty[] = "DATASET_DELTA";
constexpr char kChangeLogProperty[] = "CHANGE_LOG";
// Written under kLocaleProperty as the only property of a dataset made by CreateDataSet.
constexpr std::int32_t kDefaultLocale = 1033;

// Builds a throwaway FieldDef carrying only the type, so the TField readers reuse
// ConvertForField's conversion rules.
FieldValue As(FieldType type, const FieldValue& value) {
    FieldDef target;
    target.type = type;
    return ConvertForField(target, value);
}

// Every structural fault found while turning rows into records surfaces as DataPacketError, the
// same type ReadDataPacket's failures are documented to raise.
[[noreturn]] void BadRows(const std::string& what) {
    throw DataPacketError("Invalid data packet: " + what);
}

// One logged change as it appears in a packet: the row holding it, the row it replaces (both
// 1-based, 0 for none) and its row status.
struct ChangeEntry {
    // Row is the 1-based index returned by BuildPacket's add lambda.
    std::int32_t row = 0;
    std::int32_t replaces = 0;
    std::int32_t status = 0;
    // The record's changeOrder, used only to sort entries before the log is written; it is not
    // itself written.
    std::uint64_t order = 0;
};

// The names a dataset gives a packet's fields, as the platform names them: an ADT's members
// after the ADT ("Address.Street"), and a name already taken on the same level, without regard
// to case, with "_1", "_2", ... after it. The packet keeps the names it came with.
// Names and prefixes are charged to the budget: nested ADTs repeat their names in every
// member's.
std::vector<std::string> DataSetFieldNames(const std::vector<PacketField>& fields,
                                           const std::function<void(std::size_t)>& charge) {
    // One ADT nesting level: prefix is the dotted full name of the enclosing ADT, and membersLeft
    // counts its members still to be named.
    struct Level {
        std::string prefix;
        std::size_t membersLeft;
        std::unordered_set<std::string> taken;  // lower case
        // The suffix to try first for a name, lower case: the ones before it are taken.
        std::unordered_map<std::string, std::size_t> nextSuffix;
    };
    // Converts through unsigned char so bytes above 127 do not reach std::tolower as negative
    // values.
    const auto lower = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return text;
    };
    // The root level has an unlimited member count, and the pop loop never removes it because it
    // requires more than one level.
    std::vector<Level> levels{{"", std::numeric_limits<std::size_t>::max(), {}, {}}};
    std::vector<std::string> names;
    names.reserve(fields.size());
    // Charges the names vector's own block before any name is built.
    charge(DecodeBudget::HeapBlock(fields.size() * sizeof(std::string)));
    for (const auto& field : fields) {
        // Several levels can close at once: with ADT A holding only ADT B holding only C, both
        // counts reach 0 after C and the next field pops both.
        while (levels.size() > 1 && levels.back().membersLeft == 0) {
            levels.pop_back();
        }
        Level& level = levels.back();
        std::string name = field.name;
        std::string key = lower(name);
        // Example: fields "Id", "ID", "id" become "Id", "ID_1", "id_2". For the third, n is 1 from
        // the second, "id_1" is taken, so n rises to 2.
        if (level.taken.contains(key)) {
            const std::string base = key;
            std::size_t& n = level.nextSuffix[base];
            n = std::max<std::size_t>(n, 1);
            for (;; ++n) {
                name = field.name + "_" + std::to_string(n);
                key = lower(name);
                if (!level.taken.contains(key)) {
                    break;
                }
            }
            // Charged on every collision, for the nextSuffix entry keyed by base.
            charge(2 * DecodeBudget::Text(base.size()) + 64);
        }
        // Covers the lower-case key kept in taken and the prefixed name pushed into names.
        charge(2 * DecodeBudget::Text(key.size()) + 64 +
               DecodeBudget::TextHeap(level.prefix.size() + name.size()));
        level.taken.insert(std::move(key));
        // Only nested levels count down; the root level stays unlimited.
        if (levels.size() > 1) {
            --level.membersLeft;
        }
        names.push_back(level.prefix + name);
        // An ADT's size is its member count, and the members that follow it are named
        // "<ADT>.<member>"; an ADT of size 0 opens no level.
        if ((field.type & packet::kBaseTypeMask) == packet::kAdt && field.size > 0) {
            charge(sizeof(Level) * 2 + DecodeBudget::Text(names.back().size() + 1));
            levels.push_back({names.back() + ".", field.size, {}, {}});
        }
    }
    return names;
}

// Null values leave the cell default-constructed, and only non-null values are encoded; values
// needs an entry for every field.
PacketRow ValuesRow(std::uint8_t status, const std::vector<FieldDef>& fields,
                    const std::vector<FieldValue>& values) {
    PacketRow row;
    row.status = status;
    row.cells.resize(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!IsNull(values[i])) {
            row.cells[i] = {CellState::Value, EncodeCell(fields[i], values[i])};
        }
    }
    return row;
}

// The new version of a modified row: cells equal to the original are marked as not changed.
PacketRow ModifiedRow(const std::vector<FieldDef>& fields, const std::vector<FieldValue>& original,
                      const std::vector<FieldValue>& values) {
    PacketRow row = ValuesRow(packet::kModified, fields, values);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // Equal cells, two nulls included, carry no bytes, so a modified row holds only what
        // changed.
        if (values[i] == original[i]) {
            row.cells[i] = {CellState::NotChanged, {}};
        }
    }
    return row;
}

// Cells that are neither Value nor NotChanged stay a null FieldValue. SetData passes original only
// for rows that replace an earlier row.
std::vector<FieldValue> RowValues(const std::vector<FieldDef>& fields, const PacketRow& row,
                                  const std::vector<FieldValue>* original) {
    std::vector<FieldValue> values(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const PacketCell& cell = row.cells[i];
        if (cell.state == CellState::Value) {
            values[i] = DecodeCell(fields[i], cell.bytes);
        } else if (cell.state == CellState::NotChanged) {
            if (original == nullptr) {
                BadRows("a cell marked as not changed outside a modified row");
            }
            values[i] = (*original)[i];
        }
    }
    return values;
}

// What a packet's properties take in memory.
std::size_t PropertiesMemory(const std::vector<PacketProperty>& properties) {
    // An estimate from the DecodeBudget helpers, matching how SetData charges the properties it
    // keeps.
    std::size_t memory = DecodeBudget::HeapBlock(properties.size() * sizeof(PacketProperty));
    for (const auto& property : properties) {
        memory += DecodeBudget::TextHeap(property.name.size()) +
                  DecodeBudget::HeapBlock(property.values.size() * sizeof(ByteString));
        for (const auto& value : property.values) {
            memory += DecodeBudget::TextHeap(value.size());
        }
    }
    return memory;
}

// What a record's values take in memory.
std::size_t ValuesMemory(const std::vector<FieldValue>& values) {
    // Only the string alternative adds heap memory beyond each value's slot in the vector.
    std::size_t memory = DecodeBudget::HeapBlock(values.size() * sizeof(FieldValue));
    for (const auto& value : values) {
        if (const auto* text = std::get_if<std::string>(&value)) {
            memory += DecodeBudget::TextHeap(text->size());
        }
    }
    return memory;
}

}  // namespace

// --- TField ---

const std::string& TField::FieldName() const {
    // A TField holds an index, not the definition; if the dataset's structure changes, it reads
    // whatever sits at that index, or at() throws std::out_of_range.
    return dataSet_->fields_.at(index_).name;
}

FieldType TField::DataType() const {
    return dataSet_->fields_.at(index_).type;
}

bool TField::IsNull() const {
    // Goes through CellValue: the edit buffer while editing, null on an empty dataset,
    // DataSetError when closed.
    return mirun::IsNull(dataSet_->CellValue(index_));
}

FieldValue TField::Value() const {
    return dataSet_->CellValue(index_);
}

std::string TField::AsString() const {
    return FieldValueToText(DataType(), Value());
}

std::int64_t TField::AsLargeInt() const {
    const FieldValue value = Value();
    // Null returns 0 without conversion; otherwise std::get relies on ConvertForField returning
    // the int64 alternative for LargeInt.
    return mirun::IsNull(value) ? 0 : std::get<std::int64_t>(As(FieldType::LargeInt, value));
}

int TField::AsInteger() const {
    const FieldValue value = Value();
    // Converted as a 64-bit integer, then narrowed to int by static_cast.
    return mirun::IsNull(value)
               ? 0
               : static_cast<int>(std::get<std::int64_t>(As(FieldType::Integer, value)));
}

double TField::AsFloat() const {
    const FieldValue value = Value();
    return mirun::IsNull(value) ? 0 : std::get<double>(As(FieldType::Float, value));
}

TDateTime TField::AsDateTime() const {
    const FieldValue value = Value();
    // A date-time is held as the double alternative.
    return mirun::IsNull(value) ? 0 : std::get<double>(As(FieldType::DateTime, value));
}

void TField::SetValue(const FieldValue& value) {
    // SetCellValue throws DataSetError outside Edit or Insert state and converts the value to the
    // field's type.
    dataSet_->SetCellValue(index_, value);
}

// --- TClientDataSet: structure and packets ---

void TClientDataSet::CreateDataSet() {
    // All checks run before Reset, so a rejected CreateDataSet leaves an open dataset as it was.
    if (FieldDefs.empty()) {
        throw DataSetError("Cannot create a dataset without fields");
    }
    for (std::size_t i = 0; i < FieldDefs.size(); ++i) {
        if (FieldDefs[i].name.empty()) {
            throw DataSetError("A field has no name");
        }
        for (std::size_t j = 0; j < i; ++j) {
            // Case is ignored, so "Id" and "ID" count as duplicates.
            if (SameTextIgnoringCase(FieldDefs[i].name, FieldDefs[j].name)) {
                throw DataSetError("Duplicate field name '" + FieldDefs[i].name + "'");
            }
        }
    }
    // Reset clears fields_ but not the public FieldDefs, which is copied in next.
    Reset();
    fields_ = FieldDefs;
    properties_ = {Int32Property(kLocaleProperty, kDefaultLocale)};
    state_ = DataSetState::Browse;
}

void TClientDataSet::Close() {
    Reset();
}

void TClientDataSet::Reset() {
    state_ = DataSetState::Inactive;
    fields_.clear();
    properties_.clear();
    records_.clear();
    deleted_.clear();
    buffer_.clear();
    current_ = 0;
    // An empty or closed dataset is at both ends at once.
    bof_ = eof_ = true;
    isDelta_ = false;
    // Change orders start at 1; records with no change keep order 0.
    nextChangeOrder_ = 1;
    formatWords_ = packet::kFormatWords;
    loaded_.reset();
}

ByteString TClientDataSet::Data() {
    if (!Active()) {
        return {};
    }
    // Must come before the loaded_ check: a pending edit that changes values is posted here, and
    // Post then drops loaded_.
    CheckBrowseMode();
    if (loaded_) {
        return WriteDataPacket(*loaded_);
    }
    // A dataset loaded from a delta writes a delta again, still listing its unchanged records.
    return WriteDataPacket(BuildPacket(isDelta_, true));
}

ByteString TClientDataSet::Delta() {
    CheckActive();
    CheckBrowseMode();
    // Changes only, without unchanged records.
    return WriteDataPacket(BuildPacket(true, false));
}

DataPacket TClientDataSet::BuildPacket(bool changesOnly, bool withUnchanged) const {
    DataPacket packet;
    packet.formatWords = formatWords_;
    for (const auto& def : fields_) {
        packet.fields.push_back(PacketFieldFromDef(def));
    }
    packet.properties = properties_;

    std::vector<ChangeEntry> changes;
    // Returns the 1-based index of the row just added, the numbering the change log uses.
    const auto add = [&](PacketRow row) {
        packet.rows.push_back(std::move(row));
        return static_cast<std::int32_t>(packet.rows.size());
    };
    const auto addRecord = [&](const Record& record) {
        switch (record.change) {
            case Change::None:
                add(ValuesRow(packet::kUnmodified, fields_, record.values));
                break;
            case Change::Inserted:
                changes.push_back({add(ValuesRow(packet::kInserted, fields_, record.values)), 0,
                                   packet::kInserted, record.changeOrder});
                break;
            // The original is added first, so a modified row always comes after the row it
            // replaces, as SetData's log check requires (previous < row).
            case Change::Modified: {
                const std::int32_t original =
                    add(ValuesRow(packet::kOriginal, fields_, record.original));
                changes.push_back({add(ModifiedRow(fields_, record.original, record.values)),
                                   original, packet::kModified, record.changeOrder});
                break;
            }
        }
    };
    const auto addDeleted = [&](const DeletedRecord& record) {
        changes.push_back({add(ValuesRow(packet::kDeleted, fields_, record.values)), 0,
                           packet::kDeleted, record.changeOrder});
    };

    // Unchanged records go first, then inserts, modifications and deletions merged into one
    // sequence by change order.
    if (changesOnly) {
        // Changes in the order they were made: a gateway applies them row by row.
        struct Logged {
            std::uint64_t order;
            const Record* record;
            const DeletedRecord* deleted;
        };
        std::vector<Logged> logged;
        for (const auto& record : records_) {
            if (record.change == Change::None) {
                if (withUnchanged) {
                    addRecord(record);
                }
            } else {
                logged.push_back({record.changeOrder, &record, nullptr});
            }
        }
        for (const auto& record : deleted_) {
            logged.push_back({record.changeOrder, nullptr, &record});
        }
        // Each change takes its own number from nextChangeOrder_ or from SetData's renumbering, so
        // the unstable sort has no ties to reorder.
        std::sort(logged.begin(), logged.end(),
                  [](const Logged& a, const Logged& b) { return a.order < b.order; });
        for (const auto& item : logged) {
            if (item.record != nullptr) {
                addRecord(*item.record);
            } else {
                addDeleted(*item.deleted);
            }
        }
    } else {
        // Records keep their order; deletions, which have no place among them, follow in the order
        // made.
        for (const auto& record : records_) {
            addRecord(record);
        }
        std::vector<const DeletedRecord*> deleted;
        for (const auto& record : deleted_) {
            deleted.push_back(&record);
        }
        std::sort(deleted.begin(), deleted.end(),
                  [](const auto* a, const auto* b) { return a->changeOrder < b->changeOrder; });
        for (const auto* record : deleted) {
            addDeleted(*record);
        }
    }

    // SetData drops DELTA and CHANGE_LOG from properties_, so these are never written twice.
    if (changesOnly) {
        packet.properties.push_back(Int32Property(kDeltaProperty, 1));
    }
    // A delta always carries a log, even an empty one; a full packet carries one only when
    // something changed.
    if (changesOnly || !changes.empty()) {
        // Example: record 1 modified (order 2), then record 2 inserted (order 1), in a full
        // packet. The rows are original 1, modified 2, inserted 3, and the log is 3,0,inserted
        // then 2,1,modified.
        std::sort(changes.begin(), changes.end(),
                  [](const ChangeEntry& a, const ChangeEntry& b) { return a.order < b.order; });
        std::vector<std::int32_t> log;
        for (const auto& change : changes) {
            log.insert(log.end(), {change.row, change.replaces, change.status});
        }
        packet.properties.push_back(Int32ArrayProperty(kChangeLogProperty, log));
    }
    return packet;
}

void TClientDataSet::SetData(std::string_view bytes) {
    // The packet and what the dataset makes of it share one budget.
    DecodeBudget budget = PacketBudget(bytes.size());
    // Everything is built in a local dataset and moved in only at the end, so any throw leaves
    // *this untouched.
    DataPacket packet = ReadDataPacket(bytes, budget);
    const auto charge = [&budget](std::size_t memory) {
        if (!budget.Charge(memory)) {
            BadRows("it takes more than " + budget.LimitText() + " in memory as a dataset");
        }
    };

    TClientDataSet loaded;
    // The name survives loading; everything else comes from the packet.
    loaded.Name = Name;
    const std::vector<std::string> names = DataSetFieldNames(packet.fields, charge);
    // The definitions are held twice: as the dataset's fields and as its FieldDefs.
    charge(2 * DecodeBudget::HeapBlock(packet.fields.size() * sizeof(FieldDef)));
    for (std::size_t i = 0; i < packet.fields.size(); ++i) {
        FieldDef def = FieldDefFromPacket(packet.fields[i]);
        // packetName is set only when the dataset's name differs from the packet's.
        if (names[i] != def.name) {
            def.packetName = std::move(def.name);
            def.name = names[i];
        }
        // Doubled because FieldDefs is assigned a copy of fields_ at the end.
        charge(2 *
               (DecodeBudget::TextHeap(def.name.size()) +
                DecodeBudget::TextHeap(def.packetName.size()) + PropertiesMemory(def.properties)));
        loaded.fields_.push_back(std::move(def));
    }
    loaded.formatWords_ = packet.formatWords;
    const PacketProperty* changeLog = nullptr;
    // The delta flag and change log are consumed, not kept, because BuildPacket writes them anew;
    // if several change logs appear, the last one is used.
    for (const auto& property : packet.properties) {
        if (property.name == kDeltaProperty) {
            loaded.isDelta_ = PropertyInteger(property).value_or(0) != 0;
        } else if (property.name == kChangeLogProperty) {
            changeLog = &property;
        } else {
            charge(PropertiesMemory({property}));
            loaded.properties_.push_back(property);
        }
    }

    // Which earlier row each row replaces (0-based, -1 for none): from the change log when it
    // is consistent, else a modified row replaces the nearest original before it not yet
    // taken.
    const std::size_t rowCount = packet.rows.size();
    std::vector<std::ptrdiff_t> replaces(rowCount, -1);
    std::vector<std::size_t> logPosition(rowCount, std::numeric_limits<std::size_t>::max());
    const auto log = changeLog ? PropertyInt32Array(*changeLog) : std::nullopt;
    bool logUsed = false;
    // The log is trusted only as whole triples; otherwise the positional pairing below is used.
    if (log && log->size() % 3 == 0) {
        std::vector<std::ptrdiff_t> fromLog(rowCount, -1);
        std::vector<std::size_t> positions(rowCount, std::numeric_limits<std::size_t>::max());
        std::vector<bool> taken(rowCount, false);
        bool consistent = true;
        // Each row must lie in the packet and each replaced row must come earlier, with 0 meaning
        // none. positions keeps the earliest triple naming the row.
        for (std::size_t i = 0; i + 2 < log->size() && consistent; i += 3) {
            const std::int64_t row = (*log)[i];
            const std::int64_t previous = (*log)[i + 1];
            consistent = row >= 1 && static_cast<std::size_t>(row) <= rowCount && previous >= 0 &&
                         previous < row;
            if (!consistent) {
                break;
            }
            const auto at = static_cast<std::size_t>(row - 1);
            positions[at] = std::min(positions[at], i / 3);
            if (previous > 0) {
                const auto before = static_cast<std::size_t>(previous - 1);
                // The replaced row must carry the original flag and be claimed by no other row,
                // and a row may replace only one row.
                consistent = !taken[before] && fromLog[at] < 0 &&
                             (packet.rows[before].status & packet::kOriginal) != 0;
                taken[before] = true;
                fromLog[at] = static_cast<std::ptrdiff_t>(before);
            }
        }
        for (std::size_t i = 0; i < rowCount && consistent; ++i) {
            // A row must replace another exactly when its status has the modified flag.
            consistent = (fromLog[i] >= 0) == ((packet.rows[i].status & packet::kModified) != 0);
        }
        if (consistent) {
            replaces = std::move(fromLog);
            logPosition = std::move(positions);
            logUsed = true;
        }
    }
    // Stack pairing: O1 O2 M3 M4 gives M3 to O2 and M4 to O1, while O1 M2 O3 M4 gives M2 to O1 and
    // M4 to O3.
    if (!logUsed) {
        // The originals not yet taken, the nearest last.
        std::vector<std::size_t> untaken;
        for (std::size_t i = 0; i < rowCount; ++i) {
            if ((packet.rows[i].status & packet::kModified) != 0) {
                if (untaken.empty()) {
                    BadRows("a modified row without its original");
                }
                replaces[i] = static_cast<std::ptrdiff_t>(untaken.back());
                untaken.pop_back();
            }
            // Checked after the modified test, so a row with both flags replaces an earlier row
            // and then becomes available itself, which forms chains.
            if ((packet.rows[i].status & packet::kOriginal) != 0) {
                untaken.push_back(i);
            }
        }
    }

    // Each row's values, a replacing row's unchanged cells taken from the row it replaces;
    // and the row that replaces each row, to follow a record from its first version to its
    // last.
    const auto& fields = loaded.fields_;
    std::vector<std::vector<FieldValue>> values(rowCount);
    std::vector<std::ptrdiff_t> replacedBy(rowCount, -1);
    for (std::size_t i = 0; i < rowCount; ++i) {
        const std::ptrdiff_t previous = replaces[i];
        // The replaced row is always earlier, so its values are already decoded and not yet moved
        // out.
        values[i] =
            RowValues(fields, packet.rows[i],
                      previous >= 0 ? &values[static_cast<std::size_t>(previous)] : nullptr);
        // A cell "not changed" copies its value from the row replaced: few bytes of packet
        // for a long value.
        charge(sizeof(Record) + ValuesMemory(values[i]));
        if (previous >= 0) {
            // Each row is replaced at most once, through taken or the stack pop, so replacedBy
            // forms simple chains.
            replacedBy[static_cast<std::size_t>(previous)] = static_cast<std::ptrdiff_t>(i);
        }
    }

    // A record per first version, in packet order. Changes keep the order of the log (or of
    // the packet without one).
    for (std::size_t first = 0; first < rowCount; ++first) {
        // Only rows that replace nothing start a chain; the while loop below follows it to the
        // last version.
        if (replaces[first] >= 0) {
            continue;
        }
        std::size_t last = first;
        // A chain's order is the smallest log position among its rows; firstChangedRow skips an
        // unmodified first row.
        std::size_t order = logPosition[first] == std::numeric_limits<std::size_t>::max()
                                ? std::numeric_limits<std::size_t>::max()
                                : logPosition[first];
        std::size_t firstChangedRow = rowCount;
        if (packet.rows[first].status != packet::kUnmodified) {
            firstChangedRow = first;
        }
        while (replacedBy[last] >= 0) {
            last = static_cast<std::size_t>(replacedBy[last]);
            order = std::min(order, logPosition[last]);
            firstChangedRow = std::min(firstChangedRow, last);
        }
        const std::uint8_t firstStatus = packet.rows[first].status;
        const std::uint8_t lastStatus = packet.rows[last].status;
        // A chain may end on an original row only if that row is deleted.
        if ((lastStatus & packet::kOriginal) != 0 && (lastStatus & packet::kDeleted) == 0) {
            BadRows("an original row without its modified row");
        }
        const bool inserted = (firstStatus & packet::kInserted) != 0;
        // Changes without a log position go after the logged ones, in packet order.
        const std::uint64_t changeOrder =
            order != std::numeric_limits<std::size_t>::max() ? order : rowCount + firstChangedRow;
        // Each row is the first or the last of one record only, so its values move.
        if ((lastStatus & packet::kDeleted) != 0) {
            // A row inserted and then deleted leaves no trace; any other deletion keeps the first
            // version's values.
            if (!inserted) {
                loaded.deleted_.push_back({std::move(values[first]), changeOrder});
            }
        } else if (inserted) {
            loaded.records_.push_back({std::move(values[last]), Change::Inserted, {}, changeOrder});
        } else if (last != first) {
            loaded.records_.push_back(
                {std::move(values[last]), Change::Modified, std::move(values[first]), changeOrder});
        } else {
            // An unchanged record keeps order 0 and stays out of the renumbering.
            loaded.records_.push_back({std::move(values[first]), Change::None, {}, 0});
        }
    }
    // Renumber the changes 1, 2, ... in their order; later edits follow them.
    std::vector<std::uint64_t*> orders;
    for (auto& record : loaded.records_) {
        if (record.change != Change::None) {
            orders.push_back(&record.changeOrder);
        }
    }
    for (auto& record : loaded.deleted_) {
        orders.push_back(&record.changeOrder);
    }
    // Stable, so equal orders keep their current sequence.
    std::stable_sort(orders.begin(), orders.end(),
                     [](const std::uint64_t* a, const std::uint64_t* b) { return *a < *b; });
    // After k changes, nextChangeOrder_ is k + 1, so edits made later sort after the loaded ones.
    for (auto* order : orders) {
        *order = loaded.nextChangeOrder_++;
    }

    loaded.state_ = DataSetState::Browse;
    loaded.FieldDefs = loaded.fields_;
    // Until something changes, the packet is written back as it came.
    loaded.loaded_ = std::move(packet);
    *this = std::move(loaded);
    // The state is already Browse, so nothing is posted; this only positions on the first record.
    First();
}

int TClientDataSet::ChangeCount() const {
    const auto changed = std::count_if(records_.begin(), records_.end(),
                                       [](const Record& r) { return r.change != Change::None; });
    // Counts inserted and modified records plus deletions; an insert deleted later counts as none.
    return static_cast<int>(changed + static_cast<std::ptrdiff_t>(deleted_.size()));
}

// --- navigation ---

int TClientDataSet::RecordCount() const {
    return static_cast<int>(records_.size());
}

int TClientDataSet::RecNo() const {
    return records_.empty() ? 0 : static_cast<int>(current_) + 1;
}

void TClientDataSet::First() {
    CheckActive();
    CheckBrowseMode();
    // CheckBrowseMode has just posted any pending edit, so navigating commits it.
    current_ = 0;
    bof_ = true;
    eof_ = records_.empty();
}

void TClientDataSet::Last() {
    CheckActive();
    CheckBrowseMode();
    current_ = records_.empty() ? 0 : records_.size() - 1;
    eof_ = true;
    bof_ = records_.empty();
}

void TClientDataSet::Next() {
    CheckActive();
    CheckBrowseMode();
    // Stepping past the last record sets eof_ and leaves current_ where it is.
    if (current_ + 1 < records_.size()) {
        ++current_;
        bof_ = false;
    } else {
        eof_ = true;
    }
}

void TClientDataSet::Prior() {
    CheckActive();
    CheckBrowseMode();
    // Stepping before the first record sets bof_ and leaves current_ where it is.
    if (current_ > 0) {
        --current_;
        eof_ = false;
    } else {
        bof_ = true;
    }
}

// --- editing ---

void TClientDataSet::Edit() {
    CheckActive();
    // Already editing or inserting, this changes nothing and the buffer is kept.
    if (state_ != DataSetState::Browse) {
        return;
    }
    if (records_.empty()) {
        Append();
        return;
    }
    // A copy, so Post can tell whether anything changed.
    buffer_ = records_[current_].values;
    state_ = DataSetState::Edit;
}

void TClientDataSet::Append() {
    CheckActive();
    CheckBrowseMode();
    // Any pending edit was posted above; the new record starts with every field null.
    buffer_.assign(fields_.size(), FieldValue{});
    state_ = DataSetState::Insert;
}

void TClientDataSet::Post() {
    // The new record joins at the end and becomes current.
    if (state_ == DataSetState::Insert) {
        loaded_.reset();
        records_.push_back({std::move(buffer_), Change::Inserted, {}, nextChangeOrder_++});
        current_ = records_.size() - 1;
        bof_ = eof_ = false;
    } else if (state_ == DataSetState::Edit) {
        Record& record = records_[current_];
        // Posting an edit that changed nothing keeps loaded_ and logs nothing.
        if (buffer_ != record.values) {
            loaded_.reset();
        }
        // Only a record's first change saves the original and takes an order; later edits of an
        // inserted or modified record keep both.
        if (record.change == Change::None && buffer_ != record.values) {
            record.original = record.values;
            record.change = Change::Modified;
            record.changeOrder = nextChangeOrder_++;
        }
        record.values = std::move(buffer_);
    } else {
        // In Browse or Inactive state, this does nothing.
        return;
    }
    buffer_.clear();
    state_ = DataSetState::Browse;
}

void TClientDataSet::Cancel() {
    if (state_ == DataSetState::Edit || state_ == DataSetState::Insert) {
        buffer_.clear();
        state_ = DataSetState::Browse;
    }
}

void TClientDataSet::Delete() {
    CheckActive();
    if (state_ == DataSetState::Insert) {
        Cancel();
        return;
    }
    // A pending edit is discarded, not posted, before the current record is deleted.
    Cancel();
    if (records_.empty()) {
        throw DataSetError("Cannot perform this operation on an empty dataset");
    }
    loaded_.reset();
    Record& record = records_[current_];
    if (record.change == Change::None) {
        // A modified record is logged as deleted with its original values; an inserted record is
        // removed without a log entry.
        deleted_.push_back({std::move(record.values), nextChangeOrder_++});
    } else if (record.change == Change::Modified) {
        deleted_.push_back({std::move(record.original), nextChangeOrder_++});
    }
    records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(current_));
    // The next record moves into the current index; deleting the last record moves to the new last
    // record and sets eof_.
    if (current_ >= records_.size()) {
        current_ = records_.empty() ? 0 : records_.size() - 1;
        eof_ = true;
    }
    bof_ = records_.empty();
    eof_ = eof_ || records_.empty();
}

// --- fields ---

TField TClientDataSet::FieldByName(std::string_view name) {
    if (auto field = FindField(name)) {
        return *field;
    }
    throw DataSetError("Field '" + std::string(name) + "' not found");
}

std::optional<TField> TClientDataSet::FindField(std::string_view name) {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        // Returns the first field whose name matches, ignoring case.
        if (SameTextIgnoringCase(fields_[i].name, name)) {
            return TField(*this, i);
        }
    }
    return std::nullopt;
}

TField TClientDataSet::Field(int index) {
    // The range check happens here because TField's accessors index fields_ without a check of
    // their own.
    if (index < 0 || index >= FieldCount()) {
        throw DataSetError("Field index " + std::to_string(index) + " out of range");
    }
    return TField(*this, static_cast<std::size_t>(index));
}

void TClientDataSet::CheckActive() const {
    if (!Active()) {
        throw DataSetError("Cannot perform this operation on a closed dataset");
    }
}

void TClientDataSet::CheckBrowseMode() {
    // Posts instead of rejecting, so each caller commits a pending edit before browsing.
    if (state_ == DataSetState::Edit || state_ == DataSetState::Insert) {
        Post();
    }
}

const FieldValue& TClientDataSet::CellValue(std::size_t index) const {
    // A static value, so the returned reference stays valid on an empty dataset.
    static const FieldValue null;
    CheckActive();
    if (state_ == DataSetState::Edit || state_ == DataSetState::Insert) {
        // at() throws std::out_of_range for an index beyond the buffer.
        return buffer_.at(index);
    }
    return records_.empty() ? null : records_[current_].values.at(index);
}

void TClientDataSet::SetCellValue(std::size_t index, const FieldValue& value) {
    if (state_ != DataSetState::Edit && state_ != DataSetState::Insert) {
        throw DataSetError("Dataset not in edit or insert mode");
    }
    // Stored already converted to the field's type, so Post's comparisons see converted values.
    buffer_.at(index) = ConvertForField(fields_.at(index), value);
}

}  // namespace mirun

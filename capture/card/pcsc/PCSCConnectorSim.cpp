/*
 * Builds a SIM or UICC's card commands on the connector's single send routine and keeps the
 * connector's view of the card in step with the answers. A select decodes the card's answer into
 * FLastFileInfo, records the decoded identifier as FCurrentFile and keeps the raw answer in
 * FLastStatus. Read, update and PIN routines open a file through SelectForOperation and
 * OpenForOperation. These skip the select when the file is already current, then check the access
 * condition, which may ask the owner for a PIN through OnChvNeeded, and then the file structure.
 * On UICC-class cards a file's FCP template names a record of an access-rule file; the first
 * select that meets an uncached rule file reads it into FAccessRules and selects the file again so
 * its conditions can be decoded from the cached rule. PIN routines pad PINs to eight bytes and
 * store the outcome in Chv1State or Chv2State, which CardCheckAccess consults.
 */
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "capture/card/pcsc/GsmHelper.h"
#include "capture/card/pcsc/PCSCConnector.h"

namespace mirun {
namespace {

// Status words the routines return. kNoAnswer is also what they report when nothing reached the
// card, and kWrongParameter when an argument is refused before any command is built.
constexpr std::uint16_t kOk = 0x9000;
constexpr std::uint16_t kFileNotSelected = 0x9404;
constexpr std::uint16_t kAccessNotFulfilled = 0x9804;
constexpr std::uint16_t kPinBlocked = 0x9840;
constexpr std::uint16_t kIncompatibleStructure = 0x6981;
constexpr std::uint16_t kWrongParameter = 0x6B00;
constexpr std::uint16_t kNoAnswer = 0x6F00;

// P1 of READ and UPDATE BINARY holds the offset's high byte in seven bits (the eighth asks for
// a short file identifier), so an offset from 32768 on cannot be addressed.
constexpr std::int64_t kOffsetLimit = 0x8000;
// Most bytes a single command moves: a length byte of 0 means 256 to some cards and nothing
// to others.
constexpr int kMaxChunk = 255;
// Every PIN block sent is this long; PreparePin pads shorter PINs with 0xFF and refuses longer
// ones, and the CHV commands announce 8 or 16 bytes to match.
constexpr std::size_t kPinLength = 8;

// Access-condition bits of an access rule.
constexpr std::uint32_t kRuleNever = 0x01;
constexpr std::uint32_t kRuleChv1 = 0x02;
constexpr std::uint32_t kRuleChv2 = 0x04;
constexpr std::uint32_t kRuleChvU = 0x08;
constexpr std::uint32_t kRuleAdm = 0x10;
// Set for key references and condition tags the decoder does not recognize, so an unknown
// requirement still decodes to acAdm rather than acAlways.
constexpr std::uint32_t kRuleAdmHigh = 0x20;

// Built once on first use and returned by reference, so each comparison in CardCommandSelect
// reuses the same bytes.
const ByteString& MasterFile() {
    static const ByteString id = WordToBytes(0x3F00);
    return id;
}

// Selects the MF by its identifier and asks for no answer data.
const ByteString& SelectMasterFile() {
    // Sent in place of the class's own select for the MF on every card class except ccGsmSim; the
    // identifier still travels as the command's data because CardCommandSelect puts it in Status
    // first.
    static const ByteString command = HexTextToBytes("00 A4 00 0C 02");
    return command;
}

// Keeps the low eight bits, so callers pass offsets and lengths without range checks: Byte(300)
// gives 0x2C and Byte(-1) gives 0xFF.
char Byte(std::int64_t value) {
    return static_cast<char>(value & 0xFF);
}

// Cards of these classes answer a select in the GSM status layout that DecodeGsmFileStatus reads.
bool IsGsmClass(TCardClass cardClass) {
    return cardClass == ccGsmSim || cardClass == ccJanus;
}

// Cards of these classes answer with an FCP template; a class in neither group leaves the decoded
// file info cleared.
bool IsUiccClass(TCardClass cardClass) {
    return cardClass == ccUicc || cardClass == ccUSim || cardClass == ccTSim;
}

// Maps one nibble of a GSM access byte; 4 to 14 all fall to acAdm, so an access byte of 0x14
// decodes as read acChv1 and update acAdm.
TAccessCondition GsmAccessCondition(int nibble) {
    switch (nibble) {
        case 0:
            return acAlways;
        case 1:
            return acChv1;
        case 2:
            return acChv2;
        case 3:
            return acRfu;
        case 15:
            return acNever;
        default:
            return acAdm;
    }
}

// Takes the clock-stop bits already masked with 0x0D; any combination not listed, 0 included,
// means clock stop is not allowed.
TClockStopCond ClockStopCondition(int bits) {
    switch (bits) {
        case 1:
            return csNoPref;
        case 4:
            return csOnlyHigh;
        case 5:
            return csHighPref;
        case 8:
            return csOnlyLow;
        case 9:
            return csLowPref;
        default:
            return csNotAllowed;
    }
}

// One READ or UPDATE BINARY: the file offset it addresses and the bytes it moves, at most
// kMaxChunk.
struct BinaryChunk {
    std::int64_t offset;
    std::int64_t length;
};

// The commands that move Length bytes from Offset; none when one of them would have to
// address an offset the command cannot carry.
std::optional<std::vector<BinaryChunk>> BinaryChunks(std::int64_t Offset, std::int64_t Length) {
    // Negative values cannot be carried in the command's parameter bytes and are refused outright.
    if (Offset < 0 || Length < 0) {
        return std::nullopt;
    }
    std::vector<BinaryChunk> chunks;
    std::int64_t done = 0;
    // A do-while so that Length 0 still yields one zero-length command. Example: Offset 0, Length
    // 600 gives (0,255), (255,255), (510,90); Offset 32700, Length 200 fails because the second
    // chunk would start at 32955.
    do {
        const std::int64_t length = Length - done < kMaxChunk ? Length - done : kMaxChunk;
        // Only each chunk's start is checked, so a chunk may run past 32767 as long as it starts
        // below the limit.
        if (Offset + done >= kOffsetLimit) {
            return std::nullopt;
        }
        chunks.push_back({Offset + done, length});
        done += length;
    } while (done < Length);
    return chunks;
}

// Turns a typed PIN into the 8-byte block the CHV commands send: the result of KeepNumericChars is
// refused when longer than eight bytes and otherwise padded with 0xFF, so a four-byte result
// becomes those four bytes and four 0xFF bytes.
std::optional<ByteString> PreparePin(const std::string& value) {
    ByteString pin = KeepNumericChars(value);
    if (pin.size() > kPinLength) {
        return std::nullopt;
    }
    pin.resize(kPinLength, '\xFF');
    return pin;
}

// Copies the handler before calling it; with no handler nothing happens. Selects report record 0,
// record reads report their record number.
void RaiseProgress(TPCSCConnector& connector, const ByteString& FileId, int RecNo) {
    if (TOnProgressEvent handler = connector.OnProgress) {
        handler(&connector, BytesToHex(FileId), RecNo);
    }
}

// ---- access-rule records (expanded format: access-mode objects, each followed by its
// security conditions) ----

bool IsAccessModeTag(std::uint16_t tag) {
    // Tags 80 to 8F open an access mode; every other top-level object in a rule record is taken as
    // a condition of the mode before it.
    return tag >= 0x80 && tag <= 0x8F;
}

// Maps a key reference to a rule bit: 01-08 CHV1, 81-88 CHV2, 11 the universal PIN, 0A-0E ADM; any
// other value, such as 0x20, becomes kRuleAdmHigh.
std::uint32_t KeyReferenceFlags(std::uint8_t key) {
    if (key >= 0x01 && key <= 0x08) {
        return kRuleChv1;
    }
    if (key >= 0x81 && key <= 0x88) {
        return kRuleChv2;
    }
    if (key == 0x11) {
        return kRuleChvU;
    }
    if (key >= 0x0A && key <= 0x0E) {
        return kRuleAdm;
    }
    return kRuleAdmHigh;
}

// Declared ahead because templates hold conditions that may themselves be templates, making
// ConditionFlags and TemplateFlags call each other.
std::uint32_t ConditionFlags(const TTlvObject& condition);

// Combines the conditions nested in a template. An "all of" template ORs their bits; an "any of"
// template returns 0 as soon as one member always holds and otherwise ORs too. An empty template
// of either kind yields kRuleNever.
std::uint32_t TemplateFlags(const ByteString& value, bool anyOf) {
    TTlvContainer inner;
    ParseTlvString(value, inner);
    std::uint32_t flags = 0;
    for (int i = 0; i < inner.Count(); ++i) {
        const std::uint32_t one = ConditionFlags(inner.GetObject(i));
        // One condition that always holds satisfies an "any of" template.
        if (anyOf && one == 0) {
            return 0;
        }
        flags |= one;
    }
    return inner.Count() == 0 ? kRuleNever : flags;
}

// Reduces one security-condition object to rule bits: 0x90 always holds (0), 0x97 never holds,
// 0xA4 names a key through its first 0x83 object, and 0xA0 and 0xAF nest conditions; any other tag
// gives kRuleAdmHigh.
std::uint32_t ConditionFlags(const TTlvObject& condition) {
    switch (condition.Tag) {
        case 0x90:
            return 0;
        case 0x97:
            return kRuleNever;
        case 0xA4: {
            TTlvContainer inner;
            ParseTlvString(condition.Value, inner);
            for (int i = 0; i < inner.Count(); ++i) {
                // Only the first byte of the first key-reference object counts; a template without
                // one falls through to kRuleAdmHigh.
                if (const TTlvObject key = inner.GetObject(i); key.Tag == 0x83) {
                    return KeyReferenceFlags(ByteAt(key.Value, 1));
                }
            }
            return kRuleAdmHigh;
        }
        case 0xA0:
            return TemplateFlags(condition.Value, true);
        case 0xAF:
            return TemplateFlags(condition.Value, false);
        default:
            return kRuleAdmHigh;
    }
}

// An access mode the record does not grant is never allowed.
TAccessRule ParseAccessRule(const ByteString& record) {
    // Walks the record's top-level objects; each access-mode object takes the ORed flags of the
    // conditions up to the next mode object. Example: 80 01 01 90 00 80 01 02 A4 06 83 01 01 95 01
    // 08 gives read 0 (acAlways) and write kRuleChv1.
    TTlvContainer objects;
    ParseTlvString(record, objects);
    std::optional<std::uint32_t> read;
    std::optional<std::uint32_t> write;
    for (int i = 0; i < objects.Count(); ++i) {
        const TTlvObject mode = objects.GetObject(i);
        if (!IsAccessModeTag(mode.Tag)) {
            continue;
        }
        std::uint32_t flags = 0;
        int conditions = 0;
        for (int j = i + 1; j < objects.Count() && !IsAccessModeTag(objects.GetObject(j).Tag);
             ++j) {
            flags |= ConditionFlags(objects.GetObject(j));
            ++conditions;
        }
        // A mode object with no conditions after it grants nothing.
        if (conditions == 0) {
            flags = kRuleNever;
        }
        // Only the access-mode byte form (tag 80) names READ (bit 1) and UPDATE (bit 2).
        const std::uint8_t modes = mode.Tag == 0x80 ? ByteAt(mode.Value, 1) : 0;
        // The first object that grants a mode decides it; later grants of the same mode are
        // ignored.
        if ((modes & 0x01) != 0 && !read) {
            read = flags;
        }
        if ((modes & 0x02) != 0 && !write) {
            write = flags;
        }
    }
    return TAccessRule{read.value_or(kRuleNever), write.value_or(kRuleNever)};
}

TAccessRules ParseAccessRules(const ByteString& data, int recordLength) {
    TAccessRules rules;
    // A record length of 0 or less makes the data one record; the step of 1 for empty data only
    // keeps the step nonzero, since the loop then does not run. A trailing piece shorter than a
    // record is parsed as one too. Example: 96 bytes with record length 32 give three rules,
    // indexes 0 to 2 for records 1 to 3.
    const std::size_t step = recordLength > 0 ? static_cast<std::size_t>(recordLength)
                                              : (data.empty() ? 1 : data.size());
    for (std::size_t at = 0; at < data.size(); at += step) {
        rules.push_back(ParseAccessRule(data.substr(at, step)));
    }
    return rules;
}

// Sets a flag for the lifetime of a scope and clears it on every exit, returns and exceptions
// included; it cannot be copied.
class FlagScope {
public:
    explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagScope() { flag_ = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& flag_;
};

}  // namespace

// Picks one condition from rule bits in a fixed priority: no bits gives acAlways, then never,
// CHV1, CHV2, universal PIN, ADM. Example: 0x12 (CHV1 and ADM) decodes as acChv1; bits only
// outside 0x3F, such as 0x40, give acUnknown.
TAccessCondition DecodeAccessCondition(std::uint32_t Flags) {
    if (Flags == 0) {
        return acAlways;
    }
    if ((Flags & kRuleNever) != 0) {
        return acNever;
    }
    if ((Flags & kRuleChv1) != 0) {
        return acChv1;
    }
    if ((Flags & kRuleChv2) != 0) {
        return acChv2;
    }
    if ((Flags & kRuleChvU) != 0) {
        return acChvU;
    }
    if ((Flags & (kRuleAdm | kRuleAdmHigh)) != 0) {
        return acAdm;
    }
    return acUnknown;
}

// ---- card commands ----

std::uint16_t TPCSCConnector::SendSimCommand(const ByteString& Command, ByteString& Data) {
    // Starts at kNoAnswer so a send that leaves the status untouched reports no answer. Data goes
    // out as the command's data and holds the answer afterward, which the select and read routines
    // rely on.
    std::uint16_t status = kNoAnswer;
    SendCommandToCard(Command, Data, status);
    return status;
}

// On success the answer is kept in FLastStatus but not decoded; FCurrentFile is taken from the
// file info of the last select. A failure forgets both the answer and the file info.
std::uint16_t TPCSCConnector::CardCommandStatus(ByteString& Status) {
    const std::uint16_t status = SendSimCommand(CardCommand(TCardCommand::GetStatus), Status);
    if (status == kOk) {
        FCurrentFile = FLastFileInfo.FileId;
        FLastStatus = Status;
    } else {
        FLastStatus.clear();
        ClearFileInfo(FLastFileInfo);
    }
    return status;
}

std::uint16_t TPCSCConnector::CardCommandSelect(const ByteString& FileId, ByteString& Status) {
    // Status carries the identifier in as the command's data and comes back with the card's
    // answer, which DecodeFileStatus turns into FLastFileInfo.
    Status = FileId;
    const bool masterFile = FileId == MasterFile() && FCardClass != ccGsmSim;
    std::uint16_t status =
        SendSimCommand(masterFile ? SelectMasterFile() : CardCommand(TCardCommand::Select), Status);
    DecodeFileStatus(Status, FLastFileInfo);
    if (status == kOk) {
        RaiseProgress(*this, FileId, 0);
        // Rules are loaded only for a rule file not yet cached and never while a rule file is
        // being read, which keeps LoadAccessRules from re-entering through its own select of the
        // rule file.
        if (!FLastFileInfo.AccessRules.empty() && FLastFileInfo.AccessRules != FAccessRuleFile &&
            !FLoadingAccessRules) {
            LoadAccessRules(FLastFileInfo.AccessRules);
            // Reading the rules made the rule file current; the conditions decode now.
            Status = FileId;
            status = SendSimCommand(CardCommand(TCardCommand::Select), Status);
            DecodeFileStatus(Status, FLastFileInfo);
        }
    }
    // FCurrentFile is the identifier decoded from the answer, not FileId; SelectForOperation
    // compares the two to decide whether the select took effect.
    if (status == kOk) {
        FCurrentFile = FLastFileInfo.FileId;
        FLastStatus = Status;
    } else {
        FCurrentFile.clear();
        FLastStatus.clear();
        ClearFileInfo(FLastFileInfo);
    }
    return status;
}

std::uint16_t TPCSCConnector::CardCommandReadBinary(int Offset, int Length, ByteString& Data) {
    // Example: Offset 510, Length 300 sends two commands, with P1 1, P2 254, P3 255 and then P1 2,
    // P2 253, P3 45.
    const auto chunks = BinaryChunks(Offset, Length);
    if (!chunks) {
        Data.clear();
        return kWrongParameter;
    }
    ByteString read;
    std::uint16_t status = kNoAnswer;
    for (const BinaryChunk& chunk : *chunks) {
        ByteString answer;
        status =
            SendSimCommand(CardCommand(TCardCommand::ReadBinary) + Byte(chunk.offset / 256 % 128) +
                               Byte(chunk.offset % 256) + Byte(chunk.length % 256),
                           answer);
        if (status != kOk) {
            // No part of a file is handed out as if it were the whole.
            read = answer;
            break;
        }
        // Answers are joined in chunk order, so Data covers the whole range only when every
        // command succeeded.
        read += answer;
    }
    Data = read;
    return status;
}

std::uint16_t TPCSCConnector::CardCommandUpdateBinary(int Offset, ByteString& Data) {
    const auto chunks = BinaryChunks(Offset, static_cast<std::int64_t>(Data.size()));
    if (!chunks) {
        return kWrongParameter;
    }
    // Data is reused as each command's in/out buffer, so the full input is kept here and sliced
    // per chunk; once a command has been sent, Data no longer holds the caller's bytes.
    const ByteString written = Data;
    std::uint16_t status = kNoAnswer;
    for (const BinaryChunk& chunk : *chunks) {
        Data = written.substr(static_cast<std::size_t>(chunk.offset - Offset),
                              static_cast<std::size_t>(chunk.length));
        status = SendSimCommand(CardCommand(TCardCommand::UpdateBinary) +
                                    Byte(chunk.offset / 256 % 128) + Byte(chunk.offset % 256) +
                                    Byte(chunk.length % 256),
                                Data);
        if (status != kOk) {
            break;
        }
    }
    return status;
}

// P1 carries the record number and P2 is fixed at 4; RecordNum and Length are reduced to their low
// byte, so a length of 256 would be sent as 0.
std::uint16_t TPCSCConnector::CardCommandReadRecord(int RecordNum, int Length, ByteString& Data) {
    Data.clear();
    return SendSimCommand(
        CardCommand(TCardCommand::ReadRecord) + Byte(RecordNum) + '\x04' + Byte(Length), Data);
}

// P3 is Data's size, so callers must size Data to the record; CardUpdateRecord pads or cuts it to
// RecordLen first.
std::uint16_t TPCSCConnector::CardCommandUpdateRecord(int RecordNum, ByteString& Data) {
    return SendSimCommand(CardCommand(TCardCommand::UpdateRecord) + Byte(RecordNum) + '\x04' +
                              Byte(static_cast<std::int64_t>(Data.size())),
                          Data);
}

// Reads the record the card holds as current, the first read of a cyclic file; Length is the
// command's only parameter byte.
std::uint16_t TPCSCConnector::CardCommandReadCurrentRecord(int Length, ByteString& Data) {
    Data.clear();
    return SendSimCommand(CardCommand(TCardCommand::ReadCurrentRecord) + Byte(Length), Data);
}

// Reads the following record; CardReadRecordsCyclic calls it NumRecords - 1 times after the
// current-record read.
std::uint16_t TPCSCConnector::CardCommandReadNextRecord(int Length, ByteString& Data) {
    Data.clear();
    return SendSimCommand(CardCommand(TCardCommand::ReadNextRecord) + Byte(Length), Data);
}

// Expects the 8-byte block from PreparePin: P2 picks PIN 1 or 2 and P3 announces 8 bytes. Longer
// values are refused before anything is sent.
std::uint16_t TPCSCConnector::CardCommandVerifyChv(TNeededPIN ChvType, const ByteString& ChvValue) {
    if (ChvType != npPIN1 && ChvType != npPIN2) {
        // Nothing goes to the card: the PIN bytes alone would be taken for a command.
        return kNoAnswer;
    }
    if (ChvValue.size() > kPinLength) {
        return kWrongParameter;
    }
    ByteString data = ChvValue;
    return SendSimCommand(
        CardCommand(TCardCommand::VerifyChv) + (ChvType == npPIN1 ? '\x01' : '\x02') + '\x08',
        data);
}

// Sends the old and new PIN blocks back to back, the 16 bytes that P3 announces.
std::uint16_t TPCSCConnector::CardCommandChangeChv(TNeededPIN ChvType, const ByteString& OldValue,
                                                   const ByteString& NewValue) {
    if (ChvType != npPIN1 && ChvType != npPIN2) {
        return kNoAnswer;
    }
    if (OldValue.size() > kPinLength || NewValue.size() > kPinLength) {
        return kWrongParameter;
    }
    ByteString data = OldValue + NewValue;
    return SendSimCommand(
        CardCommand(TCardCommand::ChangeChv) + (ChvType == npPIN1 ? '\x01' : '\x02') + '\x10',
        data);
}

std::uint16_t TPCSCConnector::CardCommandUnblockChv(TNeededPIN ChvType,
                                                    const ByteString& UnblockChv,
                                                    const ByteString& NewChv) {
    // The reference for PUK1 is 0x01 on ccUicc and ccUSim and 0x00 on every other class; PUK2
    // always uses 0x02.
    char reference = 0;
    if (ChvType == npPUK1) {
        reference = FCardClass == ccUicc || FCardClass == ccUSim ? '\x01' : '\x00';
    } else if (ChvType == npPUK2) {
        reference = '\x02';
    } else {
        return kNoAnswer;
    }
    if (UnblockChv.size() > kPinLength || NewChv.size() > kPinLength) {
        return kWrongParameter;
    }
    ByteString data = UnblockChv + NewChv;
    return SendSimCommand(CardCommand(TCardCommand::UnblockChv) + reference + '\x10', data);
}

// ---- file operations ----

// Makes FileId current unless it is; 0x9404 when it does not become current.
std::uint16_t TPCSCConnector::SelectForOperation(const ByteString& FileId, ByteString& Status) {
    // Skips the select when FileId is already current and hands back the stored answer instead, so
    // a routine opening a file that CardReadFile just selected sends no second select.
    if (FileId != FCurrentFile) {
        CardCommandSelect(FileId, Status);
    } else {
        Status = FLastStatus;
    }
    return FileId == FCurrentFile ? kOk : kFileNotSelected;
}

// Selects FileId, then checks the condition it names and that its structure is one of
// Structures: the opening every file routine needs before its first command.
std::uint16_t TPCSCConnector::OpenForOperation(const ByteString& FileId, ByteString& Status,
                                               TAccessCondition TFileInfo::*Condition,
                                               std::initializer_list<TFileStructure> Structures) {
    // Condition picks ReadCond or WriteCond of the file just selected. The access check may ask
    // the owner for a PIN, and it runs before the structure is looked at.
    if (const std::uint16_t opened = SelectForOperation(FileId, Status); opened != kOk) {
        return opened;
    }
    if (!CardCheckAccess(FLastFileInfo.*Condition)) {
        return kAccessNotFulfilled;
    }
    if (std::find(Structures.begin(), Structures.end(), FLastFileInfo.FileStruct) ==
        Structures.end()) {
        return kIncompatibleStructure;
    }
    return kOk;
}

// Goes through CardCommandSelect, which uses the separate MF command on every class except
// ccGsmSim.
std::uint16_t TPCSCConnector::CardSelectMF(ByteString& Status) {
    return CardCommandSelect(MasterFile(), Status);
}

std::uint16_t TPCSCConnector::CardChangeDir(const ByteString& FileId, ByteString& Status) {
    return CardCommandSelect(FileId, Status);
}

// Converts the numeric identifier with WordToBytes and selects it like the byte form.
std::uint16_t TPCSCConnector::CardChangeDir(std::uint16_t FileId, ByteString& Status) {
    return CardCommandSelect(WordToBytes(FileId), Status);
}

std::uint16_t TPCSCConnector::CardReadFile(const ByteString& FileId, ByteString& Status,
                                           ByteString& Data) {
    // Selects here only to learn the structure; the routine chosen opens the file again, which
    // SelectForOperation satisfies without another command.
    if (const std::uint16_t opened = SelectForOperation(FileId, Status); opened != kOk) {
        Data.clear();
        return opened;
    }
    switch (FLastFileInfo.FileStruct) {
        case fsTransparent:
            return CardReadTransparentFile(FileId, Status, Data);
        case fsLinearFixed:
            return CardReadRecordsTopDown(FileId, Status, Data);
        case fsCyclic:
            return CardReadRecordsCyclic(FileId, Status, Data);
        // Files of unknown or no structure, directories among them, are not read.
        default:
            Data.clear();
            return kIncompatibleStructure;
    }
}

std::uint16_t TPCSCConnector::CardReadTransparentFile(const ByteString& FileId, ByteString& Status,
                                                      ByteString& Data) {
    if (const std::uint16_t opened =
            OpenForOperation(FileId, Status, &TFileInfo::ReadCond, {fsTransparent});
        opened != kOk) {
        return opened;
    }
    // Reads from offset 0 the size the select reported; a file whose last chunk would start at
    // 32768 or beyond is refused with kWrongParameter before any command.
    return CardCommandReadBinary(0, FLastFileInfo.FileSize, Data);
}

std::uint16_t TPCSCConnector::CardReadRecordsTopDown(const ByteString& FileId, ByteString& Status,
                                                     ByteString& Data) {
    if (const std::uint16_t opened =
            OpenForOperation(FileId, Status, &TFileInfo::ReadCond, {fsLinearFixed, fsCyclic});
        opened != kOk) {
        return opened;
    }
    // The loop works from a copy, so its bounds and record length stay fixed whatever
    // FLastFileInfo becomes meanwhile.
    const TFileInfo file = FLastFileInfo;
    std::uint16_t status = file.NumRecords == 0 ? kWrongParameter : kNoAnswer;
    for (int record = 1; record <= file.NumRecords; ++record) {
        RaiseProgress(*this, FileId, record);
        ByteString data;
        status = CardCommandReadRecord(record, file.RecordLen, data);
        // A failed record still takes RecordLen 0xFF bytes and the read goes on; the status
        // returned is the last record's. Example: three 10-byte records with record 2 failing give
        // 30 bytes, the middle ten 0xFF, and record 3's status.
        Data += status == kOk ? data : ByteString(file.RecordLen, '\xFF');
    }
    return status;
}

std::uint16_t TPCSCConnector::CardReadRecordsCyclic(const ByteString& FileId, ByteString& Status,
                                                    ByteString& Data) {
    if (const std::uint16_t opened =
            OpenForOperation(FileId, Status, &TFileInfo::ReadCond, {fsCyclic});
        opened != kOk) {
        return opened;
    }
    const TFileInfo file = FLastFileInfo;
    if (file.NumRecords == 0) {
        return kWrongParameter;
    }
    // Appends one answer, or RecordLen 0xFF bytes when it failed, and passes the status through.
    auto append = [&](std::uint16_t status, const ByteString& data) {
        Data += status == kOk ? data : ByteString(file.RecordLen, '\xFF');
        return status;
    };
    ByteString data;
    // The current record comes first and each next-record read follows, NumRecords commands in
    // all; progress is reported only for the next-record reads, numbered from 1.
    std::uint16_t status = append(CardCommandReadCurrentRecord(file.RecordLen, data), data);
    for (int next = 1; next < file.NumRecords; ++next) {
        RaiseProgress(*this, FileId, next);
        status = append(CardCommandReadNextRecord(file.RecordLen, data), data);
    }
    return status;
}

std::uint16_t TPCSCConnector::CardUpdateRecord(const ByteString& FileId, int RecordNum,
                                               ByteString& Data) {
    ByteString status;
    if (const std::uint16_t opened =
            OpenForOperation(FileId, status, &TFileInfo::WriteCond, {fsLinearFixed, fsCyclic});
        opened != kOk) {
        return opened;
    }
    // Pads Data with 0xFF or cuts it to the record length, changing the caller's buffer: a 10-byte
    // value for a 28-byte record gets 18 0xFF bytes appended.
    Data.resize(static_cast<std::size_t>(FLastFileInfo.RecordLen), '\xFF');
    return CardCommandUpdateRecord(RecordNum, Data);
}

std::uint16_t TPCSCConnector::CardUpdateBinary(const ByteString& FileId, int Offset,
                                               ByteString& Data) {
    ByteString status;
    if (const std::uint16_t opened =
            OpenForOperation(FileId, status, &TFileInfo::WriteCond, {fsTransparent});
        opened != kOk) {
        return opened;
    }
    const std::int64_t size = FLastFileInfo.FileSize;
    // An offset at or past the end is refused, and data running past the end is cut. Example: size
    // 100, offset 90 and 20 bytes write only the first 10.
    if (Offset < 0 || Offset >= size) {
        return kWrongParameter;
    }
    if (Offset + static_cast<std::int64_t>(Data.size()) > size) {
        Data.resize(static_cast<std::size_t>(size - Offset));
    }
    return CardCommandUpdateBinary(Offset, Data);
}

// ---- PINs ----

namespace {

// Maps a CHV command's status to a PIN state; blockedOnAccessAnswer makes kAccessNotFulfilled
// count as blocked, which only the unblock routine asks for.
TChvState PinStateAfter(std::uint16_t status, bool blockedOnAccessAnswer) {
    if (status == kOk) {
        return csChvOk;
    }
    if (status == kPinBlocked || (blockedOnAccessAnswer && status == kAccessNotFulfilled)) {
        return csBlocked;
    }
    return csChvNotOk;
}

}  // namespace

std::uint16_t TPCSCConnector::CardVerifyChv(TNeededPIN ChvType, const std::string& ChvValue) {
    if (ChvType != npPIN1 && ChvType != npPIN2) {
        return kWrongParameter;
    }
    const auto pin = PreparePin(ChvValue);
    if (!pin) {
        return kWrongParameter;
    }
    // Every verify result, failures included, replaces the stored state that CardCheckAccess
    // consults next.
    const std::uint16_t status = CardCommandVerifyChv(ChvType, *pin);
    (ChvType == npPIN1 ? Chv1State : Chv2State) = PinStateAfter(status, false);
    return status;
}

std::uint16_t TPCSCConnector::CardChangeChv(TNeededPIN ChvType, const std::string& OldValue,
                                            const std::string& NewValue) {
    if (ChvType != npPIN1 && ChvType != npPIN2) {
        return kWrongParameter;
    }
    const auto oldPin = PreparePin(OldValue);
    const auto newPin = PreparePin(NewValue);
    if (!oldPin || !newPin) {
        return kWrongParameter;
    }
    const std::uint16_t status = CardCommandChangeChv(ChvType, *oldPin, *newPin);
    (ChvType == npPIN1 ? Chv1State : Chv2State) = PinStateAfter(status, false);
    return status;
}

std::uint16_t TPCSCConnector::CardUnblockChv(TNeededPIN ChvType, const std::string& UnblockChv,
                                             const std::string& NewValue) {
    if (ChvType != npPUK1 && ChvType != npPUK2) {
        return kWrongParameter;
    }
    const auto unblockPin = PreparePin(UnblockChv);
    const auto newPin = PreparePin(NewValue);
    if (!unblockPin || !newPin) {
        return kWrongParameter;
    }
    // The result is stored against the PIN being unblocked: PUK1 sets Chv1State and PUK2 sets
    // Chv2State.
    const std::uint16_t status = CardCommandUnblockChv(ChvType, *unblockPin, *newPin);
    (ChvType == npPUK1 ? Chv1State : Chv2State) = PinStateAfter(status, true);
    return status;
}

// Decides from the stored PIN states whether a condition is met, sending no command itself.
// acUnknown and acAlways pass, conditions other than CHV1 and CHV2 fail, and a blocked or refused
// PIN fails without asking.
bool TPCSCConnector::CardCheckAccess(TAccessCondition Needed) {
    // state is taken by reference so the comparison sees the value after the handler runs: a
    // handler that verifies through CardVerifyChv has already updated Chv1State or Chv2State.
    auto askFor = [this](TNeededPIN pin, const TChvState& state) {
        if (TOnNeedPinEvent handler = OnChvNeeded) {
            handler(this, pin);
        }
        return state == csChvOk;
    };
    switch (Needed) {
        case acUnknown:
        case acAlways:
            return true;
        case acChv1:
            // A disabled PIN 1 needs no verification; PIN 2 has no disabled case here.
            if (Chv1State == csChvOk || Chv1State == csChvDisabled) {
                return true;
            }
            if (Chv1State == csBlocked || Chv1State == csChvRefused) {
                return false;
            }
            return askFor(npPIN1, Chv1State);
        case acChv2:
            if (Chv2State == csChvOk) {
                return true;
            }
            if (Chv2State == csBlocked || Chv2State == csChvRefused) {
                return false;
            }
            return askFor(npPIN2, Chv2State);
        default:
            return false;
    }
}

// ---- access rules ----

void TPCSCConnector::ClearAccessRules() {
    // Forgets both the cached rule file identifier and its rules, so the next select naming any
    // rule file loads it again.
    FAccessRuleFile.clear();
    FAccessRules.clear();
}

// Reads the rule file's records into FAccessRules. A rule file that cannot be read is not
// cached, so the files naming it keep conditions the card alone judges.
void TPCSCConnector::LoadAccessRules(const ByteString& RuleFile) {
    ByteString status;
    ByteString data;
    std::uint16_t result = kNoAnswer;
    int recordLength = 0;
    {
        // Marks the read so the selects inside CardReadFile start no second load; the mark is
        // cleared even if the read throws.
        FlagScope loading(FLoadingAccessRules);
        result = CardReadFile(RuleFile, status, data);
        // Taken inside the scope, right after the read, while FLastFileInfo still describes the
        // rule file.
        recordLength = FLastFileInfo.RecordLen;
    }
    if (result != kOk) {
        ClearAccessRules();
        return;
    }
    // FAccessRuleFile is set only once the rules are in place, which is what lets
    // DecodeFcpTemplate apply them on the re-select.
    FAccessRules = ParseAccessRules(data, recordLength);
    FAccessRuleFile = RuleFile;
}

// ---- file status ----

void TPCSCConnector::DecodeFileStatus(const ByteString& Status, TFileInfo& FileInfo) {
    // Cleared first, so fields an answer does not contain keep their cleared values.
    ClearFileInfo(FileInfo);
    if (IsGsmClass(FCardClass)) {
        DecodeGsmFileStatus(Status, FileInfo);
    } else if (IsUiccClass(FCardClass)) {
        DecodeFcpTemplate(Status, FileInfo);
    }
}

void TPCSCConnector::DecodeGsmFileStatus(const ByteString& Status, TFileInfo& FileInfo) {
    // Field positions are fixed in this layout; shorter answers leave the fields they do not reach
    // cleared.
    if (Status.size() >= 6) {
        FileInfo.FileId = Status.substr(4, 2);
    }
    switch (ByteAt(Status, 7)) {
        case 1:
            FileInfo.FileType = ftMaster;
            break;
        case 2:
            FileInfo.FileType = ftDedicated;
            break;
        case 4:
            FileInfo.FileType = ftElementary;
            break;
        default:
            FileInfo.FileType = ftUnknown;
            break;
    }
    if (FileInfo.FileType == ftMaster || FileInfo.FileType == ftDedicated) {
        if (Status.size() < 22) {
            return;
        }
        // The counts, PIN enablement, remaining tries and clock stop of an MF or DF need an answer
        // of at least 22 bytes.
        FileInfo.BytesFree = ByteAt(Status, 3) * 256 + ByteAt(Status, 4);
        FileInfo.NumDFiles = ByteAt(Status, 15);
        FileInfo.NumEFiles = ByteAt(Status, 16);
        FileInfo.NumCodes = ByteAt(Status, 17);
        // A clear 0x80 bit in byte 14 means PIN 1 is enabled.
        FileInfo.Chv1Enable = (ByteAt(Status, 14) & 0x80) == 0;
        FileInfo.Chv1Tries = ByteAt(Status, 19) & 0x0F;
        FileInfo.Chv1UTries = ByteAt(Status, 20) & 0x0F;
        FileInfo.Chv2Tries = ByteAt(Status, 21) & 0x0F;
        FileInfo.Chv2UTries = ByteAt(Status, 22) & 0x0F;
        FileInfo.ClockStop = ClockStopCondition(ByteAt(Status, 14) & 0x0D);
    } else if (FileInfo.FileType == ftElementary) {
        if (Status.size() < 15) {
            return;
        }
        switch (ByteAt(Status, 14)) {
            case 0:
                FileInfo.FileStruct = fsTransparent;
                break;
            case 1:
                FileInfo.FileStruct = fsLinearFixed;
                break;
            case 3:
                FileInfo.FileStruct = fsCyclic;
                break;
            default:
                FileInfo.FileStruct = fsUnknown;
                break;
        }
        FileInfo.FileSize = ByteAt(Status, 3) * 256 + ByteAt(Status, 4);
        FileInfo.RecordLen = ByteAt(Status, 15);
        // Records are counted by whole division: a 176-byte file of 28-byte records gives 6.
        // Transparent files and a record length of 0 give 0, which the record readers refuse.
        FileInfo.NumRecords = FileInfo.FileStruct == fsTransparent || FileInfo.RecordLen == 0
                                  ? 0
                                  : FileInfo.FileSize / FileInfo.RecordLen;
        // The high nibble of byte 9 is the read condition, the low nibble the update condition.
        FileInfo.ReadCond = GsmAccessCondition(ByteAt(Status, 9) >> 4);
        FileInfo.WriteCond = GsmAccessCondition(ByteAt(Status, 9) & 0x0F);
    } else {
        RaiseLog("GetCardAttr", "Error",
                 "Problem with FileStatus : " + BytesToHexText(Status, true, true));
    }
}

void TPCSCConnector::DecodeFcpTemplate(const ByteString& Status, TFileInfo& FileInfo) {
    // Answers not starting with 0x62 are left undecoded, keeping the cleared file info.
    if (ByteAt(Status, 1) != 0x62) {
        return;
    }
    std::size_t length = 0;
    std::size_t start = 0;  // 0-based
    // The length is one byte up to 0x7E or the byte after 0x81; other length forms are logged and
    // not decoded. Example: an answer 62 1E ... decodes the 30 bytes after the length byte.
    if (const std::uint8_t lengthByte = ByteAt(Status, 2); lengthByte <= 0x7E) {
        length = lengthByte;
        start = 2;
    } else if (lengthByte == 0x81) {
        length = ByteAt(Status, 3);
        start = 3;
    } else {
        RaiseLog("GetCardAttr", "Error",
                 "Problem with FCP Template: " + BytesToHexText(Status, true, true));
        return;
    }
    const ByteString fcp = start < Status.size() ? Status.substr(start, length) : ByteString();
    TTlvContainer objects;
    ParseTlvString(fcp, objects);
    // Walking from the last object back, a tag that appears twice is applied last at its first
    // occurrence, so the first one wins.
    for (int i = objects.Count() - 1; i >= 0; --i) {
        const TTlvObject object = objects.GetObject(i);
        const ByteString& value = object.Value;
        switch (object.Tag) {
            case 0x80:
                FileInfo.FileSize =
                    value.size() == 2 ? static_cast<std::int32_t>(BytesToInteger(value)) : 0;
                break;
            case 0x82: {
                const std::uint8_t descriptor = ByteAt(value, 1);
                // Bits 0x38 of the descriptor tell elementary (0x00 or 0x08) from dedicated (0x38)
                // files and bits 0x07 give the structure; other kinds leave type and structure as
                // they were.
                const std::uint8_t kind = descriptor & 0x38;
                if (kind == 0x00 || kind == 0x08) {
                    FileInfo.FileType = ftElementary;
                    switch (descriptor & 0x07) {
                        case 1:
                            FileInfo.FileStruct = fsTransparent;
                            break;
                        case 2:
                            FileInfo.FileStruct = fsLinearFixed;
                            break;
                        case 6:
                            FileInfo.FileStruct = fsCyclic;
                            break;
                        default:
                            FileInfo.FileStruct = fsUnknown;
                            break;
                    }
                    if (FileInfo.FileStruct == fsLinearFixed || FileInfo.FileStruct == fsCyclic) {
                        // Record files carry the record length in two bytes and the record count
                        // in the byte after them.
                        FileInfo.RecordLen = ByteAt(value, 3) * 256 + ByteAt(value, 4);
                        FileInfo.NumRecords = ByteAt(value, 5);
                    } else {
                        FileInfo.NumRecords = 0;
                    }
                } else if (kind == 0x38) {
                    FileInfo.FileType = ftDedicated;
                    FileInfo.FileStruct = fsNone;
                    FileInfo.NumRecords = 0;
                }
                break;
            }
            case 0x83:
                FileInfo.FileId = value.size() == 2 ? value : ByteString();
                break;
            case 0x84:
                FileInfo.AppId = value;
                break;
            case 0x8B: {
                if (value.size() < 3) {
                    FileInfo.AccessRules.clear();
                    break;
                }
                // Keeps the rule file's identifier; CardCommandSelect compares it with
                // FAccessRuleFile to decide whether to load rules.
                FileInfo.AccessRules = value.substr(0, 2);
                // Three bytes: the record. More: pairs of security environment and record, of
                // which the first counts.
                const int record = value.size() == 3 ? ByteAt(value, 3) : ByteAt(value, 4);
                // Conditions are filled only when this rule file is the cached one; otherwise they
                // stay cleared until the re-select after loading. Example: value 6F 06 05 applies
                // cached rule 5 at index 4; a record past the cache gives acNever for both.
                if (FileInfo.AccessRules == FAccessRuleFile) {
                    if (record >= 1 && record <= static_cast<int>(FAccessRules.size())) {
                        const TAccessRule& rule = FAccessRules[record - 1];
                        FileInfo.ReadCond = DecodeAccessCondition(rule.ReadAccess);
                        FileInfo.WriteCond = DecodeAccessCondition(rule.WriteAccess);
                    } else {
                        FileInfo.ReadCond = acNever;
                        FileInfo.WriteCond = acNever;
                    }
                }
                break;
            }
            case 0xA5: {
                TTlvContainer inner;
                ParseTlvString(value, inner);
                for (int j = 0; j < inner.Count(); ++j) {
                    const TTlvObject proprietary = inner.GetObject(j);
                    if (proprietary.Tag != 0x80) {
                        continue;
                    }
                    const std::uint8_t characteristics = ByteAt(proprietary.Value, 1);
                    // Clock stop uses the 0x0D bits. The voltage, a connector-wide field, takes
                    // the first set bit among 0x40, 0x20 and 0x10 in that order, so 0x70 gives
                    // vc18Volt and none gives vcUnknown.
                    FileInfo.ClockStop = ClockStopCondition(characteristics & 0x0D);
                    if ((characteristics & 0x40) != 0) {
                        FCardVoltage = vc18Volt;
                    } else if ((characteristics & 0x20) != 0) {
                        FCardVoltage = vc30Volt;
                    } else if ((characteristics & 0x10) != 0) {
                        FCardVoltage = vc50Volt;
                    } else {
                        FCardVoltage = vcUnknown;
                    }
                }
                break;
            }
            case 0xC6: {
                TTlvContainer inner;
                ParseTlvString(value, inner);
                ByteString bitmap;
                for (int j = 0; j < inner.Count(); ++j) {
                    // Only the first 0x90 object is taken as the bitmap.
                    if (const TTlvObject status = inner.GetObject(j); status.Tag == 0x90) {
                        bitmap = status.Value;
                        break;
                    }
                }
                // The bitmap's bits follow the key references in order, highest bit first;
                // a set bit is an enabled PIN.
                int keyIndex = 0;
                for (int j = 0; j < inner.Count(); ++j) {
                    const TTlvObject key = inner.GetObject(j);
                    if (key.Tag != 0x83) {
                        continue;
                    }
                    // Every key reference counts toward NumCodes; only reference 0x01 sets
                    // Chv1Enable, and only when the bitmap reaches its bit. Example: bitmap 0x80
                    // with key references 01 then 81 marks PIN 1 enabled.
                    ++FileInfo.NumCodes;
                    const std::size_t byte = static_cast<std::size_t>(keyIndex / 8);
                    if (ByteAt(key.Value, 1) == 0x01 && byte < bitmap.size()) {
                        const auto mask = static_cast<std::uint8_t>(0x80 >> (keyIndex % 8));
                        FileInfo.Chv1Enable = (static_cast<std::uint8_t>(bitmap[byte]) & mask) != 0;
                    }
                    ++keyIndex;
                }
                break;
            }
            default:
                break;
        }
    }
}

}  // namespace mirun

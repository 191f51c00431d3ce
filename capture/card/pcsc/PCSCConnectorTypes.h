/*
 * Shared enumerations, SIM file-record structures and callback signatures of the card connector. A
 * forward-declared QObject serves as the event sender, so no Qt header is needed.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QObject;

namespace mirun {

// The source passed with each error event; the transmit path reports esTransmit with the PC/SC
// result as the code.
enum TErrSource { esInit = 0, esConnect = 1, esGetStatus = 2, esTransmit = 3 };

// Card class and voltage values are given explicitly, so their numbers do not change if entries
// are reordered.
enum TCardClass {
    ccUnknown = 0,
    ccUicc = 1,
    ccGsmSim = 2,
    ccJanus = 3,
    ccUSim = 4,
    ccTSim = 5,
    ccOtherApp = 6,
};

enum TCardVoltage {
    vcUnknown = 0,
    vc50Volt = 1,
    vc30Volt = 2,
    vc18Volt = 3,
    vcOtherClass = 4,
};

// Types of the SIM file-system layer; the connector's state holds them.
enum TNeededPIN { npPIN1, npPIN2, npPUK1, npPUK2, npUPIN };
// These enumerations number from zero in declaration order, so inserting an entry shifts the value
// of every later one.
enum TChvState {
    csNotAvailable,
    csNotPresented,
    csChvOk,
    csChvNotOk,
    csBlocked,
    csChvRefused,
    csChvDisabled,
};
enum TFileStructure { fsNone, fsUnknown, fsTransparent, fsLinearFixed, fsCyclic };
enum TFileType { ftUnknown, ftReserved, ftMaster, ftDedicated, ftElementary };
enum TAccessCondition {
    acUnknown,
    acAlways,
    acChv1,
    acChv2,
    acChvU,
    acRfu,
    acAdm,
    acNever,
    acProt,
    acExtAuth,
};
enum TClockStopCond { csNotAllowed, csNoPref, csHighPref, csLowPref, csOnlyHigh, csOnlyLow };

// The defaults describe a file not yet read: unknown type and conditions, no structure, and zero
// sizes, counts and tries. Only Chv1Enable starts true.
struct TFileInfo {
    TFileType FileType = ftUnknown;
    std::string FileId;       // the two identifier bytes
    std::string AccessRules;  // identifier of the access-rule file, two bytes
    TFileStructure FileStruct = fsNone;
    std::int32_t FileSize = 0;
    std::int32_t RecordLen = 0;
    std::int32_t NumRecords = 0;
    TAccessCondition ReadCond = acUnknown;
    TAccessCondition WriteCond = acUnknown;
    std::string AppId;
    std::int32_t BytesFree = 0;
    std::int32_t NumDFiles = 0;
    std::int32_t NumEFiles = 0;
    std::int32_t NumCodes = 0;
    bool Chv1Enable = true;
    std::int32_t Chv1Tries = 0;
    std::int32_t Chv2Tries = 0;
    std::int32_t Chv1UTries = 0;
    std::int32_t Chv2UTries = 0;
    TClockStopCond ClockStop = csNotAllowed;
};

// Access values for reading and writing, zero until set; TAccessRules is a list of them.
struct TAccessRule {
    std::uint32_t ReadAccess = 0;
    std::uint32_t WriteAccess = 0;
};
using TAccessRules = std::vector<TAccessRule>;

// Event types. Sender is the connector, or the transmit object for the exchange's own
// notifications.
using TNotifyEvent = std::function<void(QObject* Sender)>;
using TOnErrorEvent =
    std::function<void(QObject* Sender, TErrSource ErrSource, std::uint32_t ErrCode)>;
using TOnLogDataEvent = std::function<void(QObject* Sender, const std::string& Location,
                                           const std::string& Status, const std::string& Data)>;
using TOnProgressEvent =
    std::function<void(QObject* Sender, const std::string& Accessed, int RecNo)>;
using TOnNeedPinEvent = std::function<void(QObject* Sender, TNeededPIN NeedPIN)>;

}  // namespace mirun

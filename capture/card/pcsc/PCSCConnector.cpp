/*
 * Implements the connector in call order: Init makes a context and the reader list,
 * SetUseReaderNum chooses a reader, Open starts a watch thread on it, and Connect joins the card.
 * The watch thread stores each state word it sees and queues HandleWatchResult on the connector's
 * thread, tagged with a generation number. Close and Open raise that number, so posts from an old
 * watch are dropped. ProcessReaderState compares the old and new state words and raises the
 * insert, active, remove, invalid and waiting events in a fixed order. Connecting and reading
 * attributes fall back to a renewed context or to the card status when the first call fails.
 */
#include "capture/card/pcsc/PCSCConnector.h"

#include <exception>

#include <PCSC/reader.h>

#include "ApplicationSupport/log/LogSession.h"
#include "capture/card/pcsc/GsmHelper.h"
#include "capture/card/pcsc/PCSCConnectorTexts.h"
#include "capture/card/pcsc/PCSCExchangeWorker.h"
#include "capture/card/pcsc/PCSCWatchThread.h"

namespace mirun {
namespace {

// The code Init reports through OnError when SCardLoaded is false.
constexpr std::uint32_t kPcscNotLoaded = 0xE0000001;
// Init keeps at most this many reader names; later ones are ignored.
constexpr std::size_t kMaxReaders = 11;
// Attribute values are read into a buffer of this size, and the length copied never exceeds it.
constexpr DWORD kAttributeBufferSize = 127;

constexpr std::uint32_t kStateIgnore = SCARD_STATE_IGNORE;
constexpr std::uint32_t kStateEmpty = SCARD_STATE_EMPTY;
constexpr std::uint32_t kStatePresent = SCARD_STATE_PRESENT;
constexpr std::uint32_t kStateMute = SCARD_STATE_MUTE;

bool Has(std::uint32_t word, std::uint32_t bit) {
    return (word & bit) != 0;
}

std::uint32_t EventCounter(std::uint32_t word) {
    return word >> 16;
}

// Twelve prefixes, one for each TCardCommand in the enum's order, because CardCommand indexes this
// array by the enum's value. They are parsed once, on first use.
const TCardCommands& GsmCommands() {
    static const TCardCommands commands = {
        HexTextToBytes("A0 F2 00 00 16"), HexTextToBytes("A0 C0 00 00"),
        HexTextToBytes("A0 A4 00 00 02"), HexTextToBytes("A0 B0"),
        HexTextToBytes("A0 B2"),          HexTextToBytes("A0 B2 00 04"),
        HexTextToBytes("A0 B2 00 02"),    HexTextToBytes("A0 D6"),
        HexTextToBytes("A0 DC"),          HexTextToBytes("A0 20 00"),
        HexTextToBytes("A0 24 00"),       HexTextToBytes("A0 2C 00"),
    };
    return commands;
}

// Same order as the GSM table, so the same TCardCommand finds its UICC prefix.
const TCardCommands& UiccCommands() {
    static const TCardCommands commands = {
        HexTextToBytes("80 F2 00 00"),    HexTextToBytes("00 C0 00 00"),
        HexTextToBytes("00 A4 00 04 02"), HexTextToBytes("00 B0"),
        HexTextToBytes("00 B2"),          HexTextToBytes("00 B2 00 04"),
        HexTextToBytes("00 B2 00 02"),    HexTextToBytes("00 D6"),
        HexTextToBytes("00 DC"),          HexTextToBytes("00 20 00"),
        HexTextToBytes("00 24 00"),       HexTextToBytes("00 2C 00"),
    };
    return commands;
}

// A small attribute value as the platform returns it: least significant byte first.
int AttributeNumber(const ByteString& value) {
    std::uint32_t number = 0;
    // The loop starts from the fourth byte, or the last if there are fewer, so the first byte ends
    // up lowest: 02 01 gives 0x0102 = 258.
    for (std::size_t i = value.size() < 4 ? value.size() : 4; i > 0; --i) {
        number = (number << 8) | static_cast<std::uint8_t>(value[i - 1]);
    }
    return static_cast<int>(number);
}

}  // namespace

TPCSCConnector::TPCSCConnector(QObject* AOwner, PcscApi& api) : QObject(AOwner), api_(api) {
    // ClearCardState sets the class to ccUnknown, which also loads the GSM command table, so
    // CardCommand is usable before any card is seen.
    ClearReaderAttributes();
    ClearCardState();
    // Linked directly: the library is there whenever the program runs.
    SCardLoaded = true;
}

TPCSCConnector::~TPCSCConnector() {
    // Teardown order: end the connection, join the watch, drop the exchange worker, then release
    // the main context. Given-up workers are waited for last, at most one second each.
    CloseAndDisconnect();
    watcher_.reset();
    exchange_.reset();
    if (FContext != 0) {
        api_.ReleaseContext(FContext);
        FContext = 0;
    }
    // A card taken out lets a stuck transmit return; one that stays is left to the process.
    for (auto& worker : givenUp_) {
        worker->WaitFinished(std::chrono::seconds(1));
    }
}

void TPCSCConnector::Note(const std::string& message) const {
    if (!Quiet) {
        MainLog().Message(message);
    }
}

bool TPCSCConnector::ExchangeStuck() {
    // Finished workers are dropped first, so the answer is true only while some given-up transmit
    // is still running.
    std::erase_if(givenUp_, [](const auto& worker) { return worker->Finished(); });
    return !givenUp_.empty();
}

LONG TPCSCConnector::RenewContext() {
    // A connection lives on its context.
    Disconnect();
    if (FContext != 0) {
        api_.ReleaseContext(FContext);
        FContext = 0;
    }
    const LONG result = api_.EstablishContext(SCARD_SCOPE_USER, &FContext);
    if (result != SCARD_S_SUCCESS) {
        // On failure FContext stays 0 and contextLost_ keeps its value, so a later good watch
        // result tries again.
        FContext = 0;
    } else {
        contextLost_ = false;
    }
    return result;
}

std::string TPCSCConnector::DecodeResponseCode(std::uint16_t Code) {
    return mirun::DecodeResponseCode(Code);
}

std::string TPCSCConnector::DecodeSCardReturnCode(std::uint32_t Code) {
    return mirun::DecodeSCardReturnCode(Code);
}

void TPCSCConnector::RaiseNotify(const TNotifyEvent& event) {
    // A copy: the handler may replace the very handler it runs in.
    if (TNotifyEvent handler = event) {
        handler(this);
    }
}

void TPCSCConnector::RaiseError(TErrSource source, std::uint32_t code, QObject* sender) {
    if (TOnErrorEvent handler = OnError) {
        handler(sender ? sender : this, source, code);
    }
}

void TPCSCConnector::RaiseLog(const std::string& location, const std::string& status,
                              const std::string& data, QObject* sender) {
    if (TOnLogDataEvent handler = OnLogMessage) {
        handler(sender ? sender : this, location, status, data);
    }
}

bool TPCSCConnector::Init() {
    // Zeroed first, so any failed Init reports no readers.
    FNumReaders = 0;
    if (!SCardLoaded) {
        RaiseError(esInit, kPcscNotLoaded);
        return false;
    }
    CloseAndDisconnect();
    if (FContext != 0) {
        // The old context is released only while PC/SC still reports it valid.
        if (CardIsValidContext(FContext) == 0) {
            api_.ReleaseContext(FContext);
        }
        FContext = 0;
    }
    LONG result = api_.EstablishContext(SCARD_SCOPE_USER, &FContext);
    if (result != SCARD_S_SUCCESS) {
        FContext = 0;
        RaiseError(esInit, static_cast<std::uint32_t>(result));
        return false;
    }
    contextLost_ = false;
    DWORD size = 0;
    // The first call only asks for the size of the names buffer; the second fills it.
    result = api_.ListReaders(FContext, nullptr, nullptr, &size);
    if (result != SCARD_S_SUCCESS) {
        RaiseError(esInit, static_cast<std::uint32_t>(result));
        return false;
    }
    std::string names(size, '\0');
    if (size > 0) {
        api_.ListReaders(FContext, nullptr, names.data(), &size);
        names.resize(size < names.size() ? size : names.size());
    }
    FReaderList.clear();
    std::size_t start = 0;
    // The names come as a NUL-separated list, and empty pieces are skipped: "R1\0R2\0\0" gives R1
    // and R2.
    while (start < names.size() && FReaderList.size() < kMaxReaders) {
        std::size_t end = names.find('\0', start);
        if (end == std::string::npos) {
            end = names.size();
        }
        if (end > start) {
            FReaderList.push_back(names.substr(start, end - start));
        }
        start = end + 1;
    }
    FNumReaders = static_cast<int>(FReaderList.size());
    if (FNumReaders == 0) {
        // With no reader, false is returned and OnReaderListChange is not raised.
        return false;
    }
    RaiseNotify(OnReaderListChange);
    return true;
}

void TPCSCConnector::SetUseReaderNum(int Value) {
    // The same index changes nothing. Any other index first stops the watch and ends the
    // connection, because both belong to the old reader.
    if (Value == FUseReaderNum) {
        return;
    }
    CloseAndDisconnect();
    if (Value >= 0 && Value < static_cast<int>(FReaderList.size())) {
        SelectedReader = FReaderList[Value];
        FUseReaderNum = Value;
    } else {
        SelectedReader.clear();
        FUseReaderNum = -1;
    }
}

std::uint32_t TPCSCConnector::CardIsValidContext(SCARDCONTEXT Context) {
    return static_cast<std::uint32_t>(api_.IsValidContext(Context));
}

bool TPCSCConnector::Open() {
    CloseAndDisconnect();
    // Needs a chosen reader and a context that PC/SC still reports as valid.
    if (FUseReaderNum < 0 || CardIsValidContext(FContext) != 0) {
        return false;
    }
    ActReaderState = 0;
    // Zeroing LastReaderState makes the watch's first word differ from it, so that word is
    // processed.
    LastReaderState = 0;
    // Every post carries this generation, and HandleWatchResult drops any post whose generation is
    // no longer current.
    const std::uint64_t generation = ++watchGeneration_;
    // This runs on the watch thread: it only stores the word in the atomic ActReaderState and
    // queues the handling on the connector's thread.
    auto post = [this, generation](std::uint32_t result, std::uint32_t state) {
        ActReaderState = state;
        QMetaObject::invokeMethod(
            this,
            [this, generation, result, state] { HandleWatchResult(generation, result, state); },
            Qt::QueuedConnection);
    };
    auto watcher = std::make_unique<TPCSCWatchThread>(api_, SelectedReader, std::move(post));
    // When the start fails, the new watcher is destroyed here and ReaderOpen stays false.
    if (const LONG result = watcher->Start(); result != SCARD_S_SUCCESS) {
        RaiseError(esInit, static_cast<std::uint32_t>(result));
        return false;
    }
    watcher_ = std::move(watcher);
    ReaderOpen = true;
    return true;
}

void TPCSCConnector::Close() {
    ReaderOpen = false;
    // The generation is raised before the join, so a post the old watch already queued is dropped
    // when it arrives.
    ++watchGeneration_;
    // Joins the watch: its own context's wait is cancelled or times out.
    watcher_.reset();
    if (FConnected) {
        Disconnect();
    }
}

void TPCSCConnector::CloseAndDisconnect() {
    if (FConnected) {
        Disconnect();
    }
    if (ReaderOpen) {
        Close();
    }
}

void TPCSCConnector::HandleWatchResult(std::uint64_t generation, std::uint32_t result,
                                       std::uint32_t state) {
    // Drops posts from a replaced watch and posts that arrive after Close.
    if (generation != watchGeneration_ || !ReaderOpen) {
        return;
    }
    // No exception from the handlers may leave into Qt's event loop; it is logged and the post is
    // finished.
    try {
        if (result != 0) {
            // The daemon or the reader went: so did the card's connection and, with a dead
            // daemon, the main context. The watch makes its own anew.
            contextLost_ = true;
            DisconnectGoneCard();
            RaiseError(esGetStatus, result);
        } else if (contextLost_) {
            if (const LONG renewed = RenewContext(); renewed != SCARD_S_SUCCESS) {
                RaiseError(esInit, static_cast<std::uint32_t>(renewed));
            }
        }
        // Checked again because the error handlers above may close or reopen the watch.
        if (generation == watchGeneration_ && ReaderOpen && state != LastReaderState) {
            ProcessReaderState(LastReaderState, state);
        }
    } catch (const std::exception& error) {
        MainLog().Error(std::string("Card event handler failed: ") + error.what());
    } catch (...) {
        MainLog().Error("Card event handler failed");
    }
}

void TPCSCConnector::ProcessReaderState(std::uint32_t Old, std::uint32_t New) {
    LastReaderState = New;
    const bool insertable = !Has(New, kStateMute) && !Has(New, kStateIgnore);
    // Present on both sides with two or more card events between: one card went, another came.
    const bool swapped = Has(Old, kStatePresent) && Has(New, kStatePresent) &&
                         ((EventCounter(New) - EventCounter(Old)) & 0xFFFF) >= 2;
    // The event order is fixed: invalid first, then removal before insertion, then waiting.
    if (Has(New, kStateMute) && !Has(Old, kStateMute)) {
        RaiseNotify(OnCardInvalid);
    }
    if (swapped) {
        CardRemovedAction();
        if (insertable) {
            CardInsertedAction();
        }
    } else {
        // A card that appears while the reader reports mute or ignore raises no insertion.
        if (Has(New, kStatePresent) && !Has(Old, kStatePresent) && insertable) {
            CardInsertedAction();
        }
        if (Has(Old, kStatePresent) && !Has(New, kStatePresent)) {
            CardRemovedAction();
        }
    }
    if (Has(New, kStateEmpty) && !Has(Old, kStateEmpty)) {
        RaiseNotify(OnReaderWaiting);
    }
}

void TPCSCConnector::CardInsertedAction() {
    // OnCardInserted runs first. If its handler connects, the attributes are read and OnCardActive
    // follows in the same call.
    RaiseNotify(OnCardInserted);
    if (FConnected) {
        CardActiveAction();
    }
}

void TPCSCConnector::CardActiveAction() {
    GetReaderAttributes();
    // Without a known protocol, neither the class detection nor OnCardActive happens.
    if (FAttrProtocol != 0) {
        DetectCardClass();
        RaiseNotify(OnCardActive);
    }
}

void TPCSCConnector::CardRemovedAction() {
    // The card's data is cleared before OnCardRemoved, so handlers see no stale ATR. The
    // connection ends after the handlers run, leaving any newly inserted card unpowered.
    ClearReaderAttributes();
    ClearCardState();
    RaiseNotify(OnCardRemoved);
    DisconnectGoneCard();
}

bool TPCSCConnector::Connect() {
    if (FConnected) {
        Disconnect();
    }
    // Without a chosen reader, nothing is tried and the connection state after the disconnect is
    // returned.
    if (FUseReaderNum < 0) {
        return FConnected;
    }
    std::uint32_t failure = 0;
    bool thrown = false;
    try {
        failure = ConnectSelectedReader();
    } catch (...) {
        // An exception is reported as esConnect with code 0.
        thrown = true;
    }
    // The state is settled before any handler runs: a handler that processes events may
    // connect (and read) in between, and its connection must stay the one recorded.
    if (thrown) {
        RaiseError(esConnect, 0);
    } else if (failure != 0) {
        RaiseError(esConnect, failure);
    }
    return FConnected;
}

std::uint32_t TPCSCConnector::ConnectSelectedReader() {
    Note("ConnectSelectedReader -> " + SelectedReader);
    FTransmitTimedOut = false;
    SCARDHANDLE handle = 0;
    DWORD protocol = 0;
    const auto connect = [&] {
        return api_.Connect(FContext, SelectedReader.c_str(), SCARD_SHARE_SHARED,
                            SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &handle, &protocol);
    };
    LONG result = connect();
    // On these codes the main context is renewed and the connect is tried once more; a second
    // failure is reported as it stands.
    switch (result) {
        case SCARD_E_NO_SERVICE:
        case SCARD_E_SERVICE_STOPPED:
        case SCARD_F_COMM_ERROR:
        case SCARD_E_INVALID_HANDLE:
            // The context died with an earlier daemon (or was given up): one more try on a
            // new one.
            if (RenewContext() == SCARD_S_SUCCESS) {
                result = connect();
            }
            break;
        default:
            break;
    }
    switch (result) {
        case SCARD_S_SUCCESS:
            Note("ConnectSelectedReader -> SCARD_S_SUCCESS");
            FCardHandle = handle;
            FAttrProtocol = static_cast<int>(protocol);
            FConnected = true;
            return 0;
        case SCARD_E_SHARING_VIOLATION:
            Note("ConnectSelectedReader -> SCARD_E_SHARING_VIOLATION");
            // A card held by another program gives no error: FConnected stays false and no error
            // is raised.
            return 0;
        case SCARD_W_REMOVED_CARD:
            // The card left while connecting: there is nothing to talk to.
            Note("ConnectSelectedReader -> SCARD_W_REMOVED_CARD");
            return 0;
        default:
            // Any other code goes back to Connect, which raises it as esConnect.
            return static_cast<std::uint32_t>(result);
    }
}

void TPCSCConnector::Disconnect() {
    EndConnection(SCARD_RESET_CARD);
}

// pcscd resets the card that is in the slot now, not the one the handle was for: a card put
// in before pcscd noticed it would be powered up once more in the middle of its read.
void TPCSCConnector::DisconnectGoneCard() {
    EndConnection(SCARD_LEAVE_CARD);
}

void TPCSCConnector::EndConnection(DWORD disposition) {
    if (!FConnected) {
        return;
    }
    // A transmit waits on this connection (and holds its context): pcsc-lite would block
    // here until the card answers. The worker ends the connection once it has.
    if (exchangeInFlight_ && !abandoned_) {
        AbandonExchange(SCARD_E_CANCELLED);
        return;
    }
    api_.Disconnect(FCardHandle, disposition);
    FConnected = false;
    FCardHandle = 0;
}

void TPCSCConnector::GetReaderAttributes() {
    auto attribute = [this](DWORD id, bool& ok) {
        unsigned char buffer[kAttributeBufferSize] = {};
        DWORD length = sizeof buffer;
        // A failed read gives an empty value with ok false; a longer length is cut to the buffer.
        ok = api_.GetAttrib(FCardHandle, id, buffer, &length) == SCARD_S_SUCCESS;
        if (!ok) {
            return ByteString();
        }
        return ByteString(reinterpret_cast<char*>(buffer),
                          length < sizeof buffer ? length : sizeof buffer);
    };
    // vpcd and common USB readers refuse the ATR and protocol attributes; the card status
    // has both.
    bool statusRead = false;
    ByteString statusAtr;
    DWORD statusProtocol = 0;
    // The card status is asked for at most once per call, and only when an attribute read fails.
    auto readStatus = [&] {
        if (statusRead) {
            return;
        }
        statusRead = true;
        char name[MAX_READERNAME] = {};
        DWORD nameLength = sizeof name;
        DWORD state = 0;
        unsigned char atr[MAX_ATR_SIZE] = {};
        DWORD atrLength = sizeof atr;
        if (api_.Status(FCardHandle, name, &nameLength, &state, &statusProtocol, atr, &atrLength) ==
            SCARD_S_SUCCESS) {
            statusAtr.assign(reinterpret_cast<char*>(atr),
                             atrLength < sizeof atr ? atrLength : sizeof atr);
        } else {
            statusProtocol = 0;
        }
    };

    bool ok = false;
    FAttrCardATR = attribute(SCARD_ATTR_ATR_STRING, ok);
    // An ATR attribute that is refused or empty is replaced by the status ATR, which may itself be
    // empty.
    if (!ok || FAttrCardATR.empty()) {
        readStatus();
        FAttrCardATR = statusAtr;
    }
    FAttrVendorName = attribute(SCARD_ATTR_VENDOR_NAME, ok);
    FAttrVendorSerial = attribute(SCARD_ATTR_VENDOR_IFD_SERIAL_NO, ok);
    const ByteString protocol = attribute(SCARD_ATTR_CURRENT_PROTOCOL_TYPE, ok);
    // The attribute's protocol wins; otherwise the status's, otherwise the value the connect
    // stored.
    if (ok) {
        FAttrProtocol = AttributeNumber(protocol);
    } else {
        readStatus();
        // Without the status the connect's protocol stands.
        if (statusProtocol != 0) {
            FAttrProtocol = static_cast<int>(statusProtocol);
        }
    }
    const ByteString iccType = attribute(SCARD_ATTR_ICC_TYPE_PER_ATR, ok);
    // Only 1 and 2 are named; any other number gives UNKNOWN. When the read fails, FAttrICCType
    // keeps its value, which removal clears.
    if (ok) {
        switch (AttributeNumber(iccType)) {
            case 1:
                FAttrICCType = "ISO7816A";
                break;
            case 2:
                FAttrICCType = "ISO7816S";
                break;
            default:
                FAttrICCType = "UNKNOWN";
                break;
        }
    }
    if (Debugging) {
        RaiseLog("CardAttrib", "ATR", BytesToHexText(FAttrCardATR, true, true));
    }
}

void TPCSCConnector::DetectCardClass() {
    // The expected class is applied first. Only GSM SIM and TSIM then select a directory, with the
    // file id chosen by class, to learn the voltage.
    SetCardClass(ExpectCardClass);
    if (FCardClass != ccGsmSim && FCardClass != ccTSim) {
        return;
    }
    ByteString data;
    if (CardCommandSelect(WordToBytes(FCardClass == ccGsmSim ? 0x7F20 : 0x7F90), data) != 0x9000) {
        // When the select fails, FCardVoltage keeps its value.
        return;
    }
    // The voltage class sits in bits 4 to 6 of the 14th answer byte: 0x1B masks to 0x10, which
    // gives vc30Volt.
    switch (ByteAt(data, 14) & 0x70) {
        case 0x00:
            FCardVoltage = vc50Volt;
            break;
        case 0x10:
            FCardVoltage = vc30Volt;
            break;
        case 0x30:
            FCardVoltage = vc18Volt;
            break;
        case 0x70:
            FCardVoltage = vcOtherClass;
            break;
        default:
            FCardVoltage = vcUnknown;
            break;
    }
}

void TPCSCConnector::SetCardClass(TCardClass Value) {
    // UICC, USIM and TSIM use the UICC prefixes; every other class, ccUnknown included, uses the
    // GSM ones.
    switch (Value) {
        case ccUicc:
        case ccUSim:
        case ccTSim:
            FCardCommands = UiccCommands();
            break;
        default:
            FCardCommands = GsmCommands();
            break;
    }
    if (Debugging) {
        RaiseLog("CardClass", "Change",
                 CardClassToText(FCardClass) + " -> " + CardClassToText(Value));
    }
    // The class is stored after the log line, so the line shows the old class, then the new one.
    FCardClass = Value;
}

void TPCSCConnector::ClearReaderAttributes() {
    FAttrCardATR.clear();
    FAttrVendorName.clear();
    FAttrVendorSerial.clear();
    FAttrICCType.clear();
    FAttrProtocol = 0;
}

void TPCSCConnector::ClearCardState() {
    FCurrentFile.clear();
    FLastStatus.clear();
    // Voltage and PIN states go back to unknown and not presented, so the next card starts with
    // nothing carried over.
    FCardVoltage = vcUnknown;
    Chv1State = csNotPresented;
    Chv2State = csNotPresented;
    SetCardClass(ccUnknown);
    ClearFileInfo(FLastFileInfo);
    ClearAccessRules();
}

void TPCSCConnector::ClearFileInfo(TFileInfo& FileInfo) {
    FileInfo = TFileInfo{};
}

}  // namespace mirun

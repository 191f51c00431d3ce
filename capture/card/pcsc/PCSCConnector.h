#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "ApplicationSupport/text/ByteString.h"
#include "capture/card/pcsc/PCSCConnectorTypes.h"
#include "capture/card/pcsc/PcscApi.h"

class QEventLoop;

namespace mirun {

class TPCSCExchangeWorker;
class TPCSCWatchThread;

// SIM file-system layer: the access-condition bits of an access rule, first match: 0 always, 0x01
// never, 0x02 PIN1, 0x04 PIN2, 0x08 universal PIN, 0x10 or 0x20 administrative.
TAccessCondition DecodeAccessCondition(std::uint32_t Flags);

// The card commands whose prefixes depend on the card class.
enum class TCardCommand {
    GetStatus,
    GetResponse,
    Select,
    ReadBinary,
    ReadRecord,
    ReadCurrentRecord,
    ReadNextRecord,
    UpdateBinary,
    UpdateRecord,
    VerifyChv,
    ChangeChv,
    UnblockChv,
};
using TCardCommands = std::array<ByteString, 12>;

// The station's door to the smart-card reader: lists the readers, watches the chosen one and
// turns each change of its state into events, connects to the card and exchanges APDUs.
// Every event is raised on the main thread; the watch thread only posts.
class TPCSCConnector : public QObject {
public:
    explicit TPCSCConnector(QObject* AOwner = nullptr, PcscApi& api = SystemPcscApi());
    ~TPCSCConnector() override;
    TPCSCConnector(const TPCSCConnector&) = delete;
    TPCSCConnector& operator=(const TPCSCConnector&) = delete;

    // A new context and reader list; true when at least one reader is listed.
    bool Init();
    // Starts watching the chosen reader; the first state seen counts as a change.
    bool Open();
    // Stops watching (nothing of the stopped watch is delivered afterwards); disconnects.
    void Close();
    bool Connect();
    void Disconnect();
    void GetReaderAttributes();
    // 0 when the context is valid, else the PC/SC error code.
    std::uint32_t CardIsValidContext(SCARDCONTEXT Context);

    // The exchange with the connected card: the whole answer, status word included; empty
    // when nothing came back.
    ByteString SendPduToCard(const ByteString& Apdu);
    // Sends Command + Data; Data becomes the answer's data and Status its status word.
    // 61xx and 9Fxx answers are completed by GET RESPONSE, for a bounded number of rounds.
    bool SendCommandToCard(const ByteString& Command, ByteString& Data, std::uint16_t& Status);
    ByteString GetResponseFromCard(const ByteString& Apdu);
    std::vector<std::uint8_t> GetResponseFromCardBytes(const std::vector<std::uint8_t>& Apdu);

    static std::string DecodeResponseCode(std::uint16_t Code);
    static std::string DecodeSCardReturnCode(std::uint32_t Code);

    // Applies a state word seen by the watch to the events (main thread).
    void ProcessReaderState(std::uint32_t Old, std::uint32_t New);
    // The state word whose events are being raised (or were raised last); its high half
    // counts the reader's card events.
    std::uint32_t ProcessedReaderState() const { return LastReaderState; }

    // How long one transmit may wait for the card. A card that has not answered by then is
    // given up on: the exchange fails with SCARD_E_TIMEOUT and the connection is ended.
    std::chrono::milliseconds TransmitTimeout{5000};
    // No transmit waits past this (a whole read's deadline), whatever TransmitTimeout says.
    std::optional<std::chrono::steady_clock::time_point> ExchangeDeadline;
    // The last transmit was given up on; cleared by the next connect.
    bool TransmitTimedOut() const { return FTransmitTimedOut; }
    // A transmit is waiting for the card now (on the main thread, which handles events
    // meanwhile).
    bool ExchangeInFlight() const { return exchangeInFlight_; }
    // Gives up the transmit waiting for the card, as if it had timed out; nothing when none
    // waits.
    void CancelExchange();
    // A transmit given up on has not returned yet: the reader is busy with that card.
    bool ExchangeStuck();
    // Keeps the connect and exchange lines out of the log session (while a card that cannot
    // be read is tried again and again).
    bool Quiet = false;

    int UseReaderNum() const { return FUseReaderNum; }
    // A value at or past the list's end, or below 0, leaves no reader chosen (-1).
    void SetUseReaderNum(int Value);
    const std::vector<std::string>& ReaderList() const { return FReaderList; }
    int NumReaders() const { return FNumReaders; }
    bool Connected() const { return FConnected; }
    bool Opened() const { return ReaderOpen; }
    std::uint32_t ReaderState() const { return ActReaderState.load(); }
    const std::string& SelectedReaderName() const { return SelectedReader; }
    int AttrProtocol() const { return FAttrProtocol; }
    const ByteString& AttrICCType() const { return FAttrICCType; }
    const ByteString& AttrCardATR() const { return FAttrCardATR; }
    const ByteString& AttrVendorName() const { return FAttrVendorName; }
    const ByteString& AttrVendorSerial() const { return FAttrVendorSerial; }
    const ByteString& CurrentFile() const { return FCurrentFile; }
    const ByteString& LastStatus() const { return FLastStatus; }
    const TFileInfo& LastFileInfo() const { return FLastFileInfo; }
    const TAccessRules& AccessRules() const { return FAccessRules; }
    TCardVoltage CardVoltage() const { return FCardVoltage; }
    TCardClass CardClass() const { return FCardClass; }
    void SetCardClass(TCardClass Value);
    const TCardCommands& CardCommands() const { return FCardCommands; }
    const ByteString& CardCommand(TCardCommand command) const {
        return FCardCommands[static_cast<std::size_t>(command)];
    }
    SCARDHANDLE CardHandle() const { return FCardHandle; }
    PcscApi& Api() const { return api_; }

    TCardClass ExpectCardClass = ccUnknown;
    TChvState Chv1State = csNotPresented;
    TChvState Chv2State = csNotPresented;
    TChvState ChvUState = csNotAvailable;
    // Raises OnLogMessage for attributes, card class and transmits.
    bool Debugging = false;
    std::int32_t Tag = 0;

    TNotifyEvent OnReaderWaiting;
    TNotifyEvent OnReaderListChange;
    TNotifyEvent OnCardInserted;
    TNotifyEvent OnCardActive;
    TNotifyEvent OnCardRemoved;
    TNotifyEvent OnCardInvalid;
    TOnErrorEvent OnError;
    TOnNeedPinEvent OnChvNeeded;
    TOnLogDataEvent OnLogMessage;
    TOnProgressEvent OnProgress;

    // Event raisers shared with the exchange; Sender defaults to the connector.
    void RaiseError(TErrSource source, std::uint32_t code, QObject* sender = nullptr);
    void RaiseLog(const std::string& location, const std::string& status, const std::string& data,
                  QObject* sender = nullptr);
    static void ClearFileInfo(TFileInfo& FileInfo);

    // ---- SIM file-system layer: GSM (class A0) and UICC (class 00) file commands ----
    // Each returns the status word; failures the layer finds itself are status words too:
    // 0x9404 file not selected, 0x9804 access condition not fulfilled, 0x6981 wrong file
    // structure, 0x6B00 wrong parameter (refused before anything is sent).

    std::uint16_t CardCommandStatus(ByteString& Status);
    std::uint16_t CardCommandSelect(const ByteString& FileId, ByteString& Status);
    // Reads of more than 255 bytes go in chunks; offsets past 32767 are refused.
    std::uint16_t CardCommandReadBinary(int Offset, int Length, ByteString& Data);
    // Writes of more than 255 bytes go in chunks; offsets past 32767 are refused.
    std::uint16_t CardCommandUpdateBinary(int Offset, ByteString& Data);
    std::uint16_t CardCommandReadRecord(int RecordNum, int Length, ByteString& Data);
    std::uint16_t CardCommandUpdateRecord(int RecordNum, ByteString& Data);
    std::uint16_t CardCommandReadCurrentRecord(int Length, ByteString& Data);
    std::uint16_t CardCommandReadNextRecord(int Length, ByteString& Data);
    std::uint16_t CardCommandVerifyChv(TNeededPIN ChvType, const ByteString& ChvValue);
    std::uint16_t CardCommandChangeChv(TNeededPIN ChvType, const ByteString& OldValue,
                                       const ByteString& NewValue);
    std::uint16_t CardCommandUnblockChv(TNeededPIN ChvType, const ByteString& UnblockChv,
                                        const ByteString& NewChv);

    std::uint16_t CardSelectMF(ByteString& Status);
    std::uint16_t CardChangeDir(const ByteString& FileId, ByteString& Status);
    std::uint16_t CardChangeDir(std::uint16_t FileId, ByteString& Status);
    std::uint16_t CardReadFile(const ByteString& FileId, ByteString& Status, ByteString& Data);
    std::uint16_t CardReadTransparentFile(const ByteString& FileId, ByteString& Status,
                                          ByteString& Data);
    // Appends the records to Data; a record that cannot be read stands as RecordLen 0xFF bytes.
    std::uint16_t CardReadRecordsTopDown(const ByteString& FileId, ByteString& Status,
                                         ByteString& Data);
    std::uint16_t CardReadRecordsCyclic(const ByteString& FileId, ByteString& Status,
                                        ByteString& Data);
    std::uint16_t CardUpdateRecord(const ByteString& FileId, int RecordNum, ByteString& Data);
    std::uint16_t CardUpdateBinary(const ByteString& FileId, int Offset, ByteString& Data);
    // PIN values keep only their digits and are padded with 0xFF to 8 bytes; longer ones are
    // refused.
    std::uint16_t CardVerifyChv(TNeededPIN ChvType, const std::string& ChvValue);
    std::uint16_t CardChangeChv(TNeededPIN ChvType, const std::string& OldValue,
                                const std::string& NewValue);
    std::uint16_t CardUnblockChv(TNeededPIN ChvType, const std::string& UnblockChv,
                                 const std::string& NewValue);

    // May raise OnChvNeeded, whose handler can verify the PIN before the answer is given.
    bool CardCheckAccess(TAccessCondition Needed);
    // Decodes a select answer by the card class: GSM file status or UICC FCP template.
    void DecodeFileStatus(const ByteString& Status, TFileInfo& FileInfo);

private:
    std::uint16_t SelectForOperation(const ByteString& FileId, ByteString& Status);
    std::uint16_t OpenForOperation(const ByteString& FileId, ByteString& Status,
                                   TAccessCondition TFileInfo::*Condition,
                                   std::initializer_list<TFileStructure> Structures);
    std::uint16_t SendSimCommand(const ByteString& Command, ByteString& Data);
    void LoadAccessRules(const ByteString& RuleFile);
    void ClearAccessRules();
    void DecodeGsmFileStatus(const ByteString& Status, TFileInfo& FileInfo);
    void DecodeFcpTemplate(const ByteString& Status, TFileInfo& FileInfo);

    // Set while the access-rule file is read, so its own select does not read it again.
    bool FLoadingAccessRules = false;
    // ---- end of the SIM file-system layer ----

public:
    // The transmit of one exchange, bounded by TransmitTimeout (the exchange's own use).
    LONG TransmitBounded(const SCARD_IO_REQUEST* sendPci, const ByteString& apdu,
                         ByteString& answer);

private:
    // The worker's transmit is given up on: its caller fails with `reason`, the card's
    // connection and the context stay with the worker until the card answers, and calls go
    // on with a new context.
    void AbandonExchange(LONG reason);
    // Waits for the worker's answer until `deadline`, handling events meanwhile; nothing when
    // it did not come, the failure when the transmit was given up on while waiting.
    std::optional<LONG> AwaitAnswerHandlingEvents(TPCSCExchangeWorker& worker,
                                                  std::chrono::steady_clock::time_point deadline,
                                                  ByteString& answer);
    // Connects; sets the connection state and returns the failure to report (0 for none).
    std::uint32_t ConnectSelectedReader();
    // A new context for the main thread's calls; the old one is dead or given up.
    LONG RenewContext();
    void Note(const std::string& message) const;
    void CloseAndDisconnect();
    // Ends the connection of a card that has left the reader.
    void DisconnectGoneCard();
    void EndConnection(DWORD disposition);
    void ClearReaderAttributes();
    void ClearCardState();
    void DetectCardClass();
    void CardInsertedAction();
    void CardActiveAction();
    void CardRemovedAction();
    void RaiseNotify(const TNotifyEvent& event);
    // A posted result of the watch, on the main thread.
    void HandleWatchResult(std::uint64_t generation, std::uint32_t result, std::uint32_t state);

    PcscApi& api_;
    SCARDCONTEXT FContext = 0;
    SCARDHANDLE FCardHandle = 0;
    bool FConnected = false;
    int FNumReaders = 0;
    int FUseReaderNum = -1;
    std::vector<std::string> FReaderList;
    int FAttrProtocol = 0;
    ByteString FAttrICCType;
    ByteString FAttrCardATR;
    ByteString FAttrVendorName;
    ByteString FAttrVendorSerial;
    ByteString FCurrentFile;
    ByteString FLastStatus;
    TFileInfo FLastFileInfo;
    ByteString FAccessRuleFile;
    TAccessRules FAccessRules;
    TCardVoltage FCardVoltage = vcUnknown;
    TCardClass FCardClass = ccUnknown;
    TCardCommands FCardCommands;

    // Watch state: the last word the watch saw, the last word applied to the events, the run
    // flag, the reader watched. Posts carry the generation of their watch, so nothing of a
    // stopped watch reaches the events.
    std::atomic<std::uint32_t> ActReaderState{0};
    std::uint32_t LastReaderState = 0;
    bool ReaderOpen = false;
    std::string SelectedReader;
    bool SCardLoaded = false;
    std::unique_ptr<TPCSCWatchThread> watcher_;
    std::uint64_t watchGeneration_ = 0;
    // The watch failed: the daemon or the reader went away, and FContext with them.
    bool contextLost_ = false;

    std::unique_ptr<TPCSCExchangeWorker> exchange_;
    // Workers left with a transmit that did not return in time.
    std::vector<std::unique_ptr<TPCSCExchangeWorker>> givenUp_;
    bool FTransmitTimedOut = false;
    bool exchangeInFlight_ = false;
    // Set when the transmit in flight was given up on, with the failure its caller gets.
    std::optional<LONG> abandoned_;
    // The event loop a transmit waits in, while it does.
    QEventLoop* waitLoop_ = nullptr;
};

}  // namespace mirun

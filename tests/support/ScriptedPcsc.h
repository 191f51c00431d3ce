#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/card/pcsc/PcscApi.h"
#include "tools/standin/card/ThaiIdCardModel.h"

namespace mirun::test {

enum class PcscCall {
    EstablishContext,
    ReleaseContext,
    IsValidContext,
    ListReaders,
    GetStatusChange,
    Cancel,
    Connect,
    Disconnect,
    Status,
    GetAttrib,
    Transmit,
};

// PC/SC in-process: one reader with a card model in it, answering as pcsc-lite 1.9.9 with
// vpcd does (measured on the pcscd bench), plus what a real reader produces and vpcd cannot:
// a mute card, attributes a reader answers, a daemon that dies, any call failing on demand.
//
// What it mirrors: the reader's state word carries the event counter in its high 16 bits,
// counting each insertion and removal; a wait compares the counter only when the caller's
// word carries one; INUSE/EXCLUSIVE follow the open handles; a wait for an unknown reader
// fails with SCARD_E_UNKNOWN_READER; SCardCancel wakes a pending wait with SCARD_E_CANCELLED
// and is lost when none is pending; calls on the handle of a card that has left fail with
// SCARD_W_REMOVED_CARD (this reader notices a removal at once; pcscd answers
// SCARD_E_NOT_TRANSACTED in the 130-400 ms before it notices); every
// attribute is refused with 0x8010001F (AnswerAttributes changes that); a wait pending when
// the daemon dies fails with SCARD_F_COMM_ERROR and every call after with SCARD_E_NO_SERVICE.
// Contexts of a stopped daemon stay dead after StartDaemon.
//
// Thread-safe: a watch thread may wait while another thread connects and transmits.
class ScriptedPcsc final : public mirun::PcscApi {
public:
    static constexpr const char* kReaderName = "Scripted PCD 00 00";

    ScriptedPcsc();
    ~ScriptedPcsc() override;
    ScriptedPcsc(const ScriptedPcsc&) = delete;
    ScriptedPcsc& operator=(const ScriptedPcsc&) = delete;

    // The card goes in (a card in the reader is taken out first). A card whose script makes
    // it mute shows as PRESENT and MUTE and refuses connections.
    void InsertCard(ThaiIdCardModel card = ThaiIdCardModel());
    void RemoveCard();
    // The card is swapped for another between two waits: the counter steps by two and the
    // reader is PRESENT on both sides.
    void SwapCard(ThaiIdCardModel card);
    bool CardPresent() const;
    // The card in the reader stops answering after `apdus` commands in all: every later
    // transmit waits until the card is taken out or the daemon dies, as with vpcd, whose
    // transmits never time out. The next card answers again.
    void MuteCardAfter(int apdus);
    // Transmits waiting for a card that no longer answers.
    int StuckTransmits() const;
    // The exchanges of the card in the reader, or of the last one taken out.
    std::vector<ApduExchange> Trace() const;

    // Without a reader, ListReaders fails with SCARD_E_NO_READERS_AVAILABLE and waits and
    // connects with SCARD_E_UNKNOWN_READER.
    void AttachReader();
    void DetachReader();

    // pcscd dies: pending waits end with SCARD_F_COMM_ERROR, every call after fails with
    // SCARD_E_NO_SERVICE, until StartDaemon; the old contexts stay dead.
    void StopDaemon();
    void StartDaemon();

    // The next `times` calls of `call` return `result` and do nothing else.
    void FailCalls(PcscCall call, LONG result, int times = 1);
    // How often `call` was made.
    int CallCount(PcscCall call) const;
    // The reader's state word as a wait reports it (without SCARD_STATE_CHANGED).
    DWORD ReaderState() const;
    // A GetStatusChange is blocked in this object right now: a test can act while a wait is
    // pending without guessing at timing.
    bool WaitPending() const;
    // Answer vendor name, serial number, ATR, protocol and ICC type, as some readers do.
    void AnswerAttributes(bool answer);
    // While held, waits report nothing (a cancel still ends them), as pcscd that has not yet
    // noticed a change; released, they report the reader as it is then.
    void HoldWaits(bool hold);

    LONG EstablishContext(DWORD scope, SCARDCONTEXT* context) override;
    LONG ReleaseContext(SCARDCONTEXT context) override;
    LONG IsValidContext(SCARDCONTEXT context) override;
    LONG ListReaders(SCARDCONTEXT context, LPCSTR groups, LPSTR readers,
                     DWORD* readersLength) override;
    LONG GetStatusChange(SCARDCONTEXT context, DWORD timeout, SCARD_READERSTATE* states,
                         DWORD count) override;
    LONG Cancel(SCARDCONTEXT context) override;
    LONG Connect(SCARDCONTEXT context, LPCSTR reader, DWORD shareMode, DWORD preferredProtocols,
                 SCARDHANDLE* card, DWORD* activeProtocol) override;
    LONG Disconnect(SCARDHANDLE card, DWORD disposition) override;
    LONG Status(SCARDHANDLE card, LPSTR readerName, DWORD* readerNameLength, DWORD* state,
                DWORD* protocol, LPBYTE atr, DWORD* atrLength) override;
    LONG GetAttrib(SCARDHANDLE card, DWORD attributeId, LPBYTE attribute,
                   DWORD* attributeLength) override;
    LONG Transmit(SCARDHANDLE card, const SCARD_IO_REQUEST* sendPci, LPCBYTE sendBuffer,
                  DWORD sendLength, SCARD_IO_REQUEST* receivePci, LPBYTE receiveBuffer,
                  DWORD* receiveLength) override;

private:
    struct ContextState {
        int daemonLife = 0;
        bool waiting = false;
        bool cancelled = false;
    };
    struct HandleState {
        SCARDCONTEXT context = 0;
        int cardLife = 0;
        DWORD protocol = 0;
        bool exclusive = false;
    };

    // Counts the call; a scripted failure for it, if one is due.
    std::optional<LONG> Begin(PcscCall call);
    // SCARD_S_SUCCESS when `context` belongs to the running daemon.
    LONG CheckContext(SCARDCONTEXT context) const;
    // SCARD_S_SUCCESS when `card` is a handle to the card now in the reader.
    LONG CheckHandle(SCARDHANDLE card) const;
    DWORD ReaderBits() const;
    DWORD StateWord() const { return (static_cast<DWORD>(counter_) << 16) | ReaderBits(); }
    // Fills the caller's states; true when any of them changed.
    bool UpdateStates(SCARD_READERSTATE* states, DWORD count, LONG& result, int readerEpoch);
    void TakeCardOut();
    void PutCardIn(ThaiIdCardModel card);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool holdWaits_ = false;
    bool daemonUp_ = true;
    int daemonLife_ = 1;
    bool readerAttached_ = true;
    int readerEpoch_ = 0;
    std::optional<ThaiIdCardModel> card_;
    int cardLife_ = 0;
    std::uint16_t counter_ = 0;
    std::vector<ApduExchange> lastTrace_;
    bool answerAttributes_ = false;
    std::size_t muteAfter_ = 0;
    int stuckTransmits_ = 0;
    bool closing_ = false;
    SCARDCONTEXT nextContext_ = 0x1000;
    SCARDHANDLE nextHandle_ = 0x2000;
    std::map<SCARDCONTEXT, ContextState> contexts_;
    std::map<SCARDHANDLE, HandleState> handles_;
    std::map<PcscCall, std::pair<LONG, int>> failures_;
    std::map<PcscCall, int> calls_;
};

}  // namespace mirun::test

/*
 * Implements the PC/SC calls against one simulated reader held in memory, with all state guarded
 * by a single mutex and one condition variable that every state change notifies. Each API entry
 * first counts the call and may return a scripted failure through Begin, then checks its context
 * with CheckContext or its handle with CheckHandle. The generation numbers daemonLife_ and
 * cardLife_ make contexts and handles fail once the daemon stops or the card changes. Test
 * controls such as InsertCard, DetachReader and StopDaemon change the same state and wake blocked
 * GetStatusChange and Transmit calls, which recheck it when woken.
 */
#include "tests/support/ScriptedPcsc.h"

#include <PCSC/reader.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace mirun::test {
namespace {

// Only these bits decide whether the reader differs from the caller's word; the counter in the
// high bits is compared separately, and SCARD_STATE_CHANGED not at all.
constexpr DWORD kComparedBits = SCARD_STATE_EMPTY | SCARD_STATE_PRESENT | SCARD_STATE_MUTE |
                                SCARD_STATE_INUSE | SCARD_STATE_EXCLUSIVE;
// Reader name that asks for attach and detach notifications rather than a reader's state;
// UpdateStates answers it from readerEpoch_.
constexpr const char* kPnpReader = "\\\\?PnP?\\Notification";

// Copies `bytes` into a caller's buffer with pcsc-lite's rules: a null buffer asks for the
// length only, a short one fails with the length needed.
LONG CopyOut(const ByteString& bytes, LPBYTE buffer, DWORD* length) {
    // With no length pointer there is nowhere to report a size, so nothing is copied and the call
    // still succeeds.
    if (length == nullptr) {
        return SCARD_S_SUCCESS;
    }
    const DWORD needed = static_cast<DWORD>(bytes.size());
    if (buffer == nullptr) {
        *length = needed;
        return SCARD_S_SUCCESS;
    }
    // With SCARD_AUTOALLOCATE, `buffer` points to an LPBYTE that receives a fresh allocation; one
    // extra byte is allocated but not counted in the reported length.
    if (*length == SCARD_AUTOALLOCATE) {
        // The caller frees it with SCardFreeMemory, which is free().
        auto* allocated = static_cast<LPBYTE>(std::malloc(bytes.size() + 1));
        if (allocated == nullptr) {
            return SCARD_E_NO_MEMORY;
        }
        std::memcpy(allocated, bytes.data(), bytes.size());
        *reinterpret_cast<LPBYTE*>(buffer) = allocated;
        *length = needed;
        return SCARD_S_SUCCESS;
    }
    // Example: a 17-byte answer into a buffer whose *length is 10 reports 17 and copies nothing,
    // so the caller can retry with a buffer large enough.
    if (*length < needed) {
        *length = needed;
        return SCARD_E_INSUFFICIENT_BUFFER;
    }
    std::memcpy(buffer, bytes.data(), bytes.size());
    *length = needed;
    return SCARD_S_SUCCESS;
}

// Serialises the value lowest byte first, sizeof(DWORD) bytes in all; the value 2 becomes 02
// followed by zero bytes.
ByteString LittleEndianDword(DWORD value) {
    ByteString bytes;
    for (std::size_t i = 0; i < sizeof(DWORD); ++i) {
        bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return bytes;
}

}  // namespace

ScriptedPcsc::ScriptedPcsc() = default;

// Sets closing_ so every blocked transmit returns before the members go, then waits at most five
// seconds for stuckTransmits_ to reach zero.
ScriptedPcsc::~ScriptedPcsc() {
    std::unique_lock lock(mutex_);
    closing_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(5), [this] { return stuckTransmits_ == 0; });
}

void ScriptedPcsc::MuteCardAfter(int apdus) {
    std::lock_guard lock(mutex_);
    // Zero or a negative count turns muting off; Transmit compares this count with the number of
    // exchanges already in the card's trace.
    muteAfter_ = apdus > 0 ? static_cast<std::size_t>(apdus) : 0;
}

int ScriptedPcsc::StuckTransmits() const {
    std::lock_guard lock(mutex_);
    return stuckTransmits_;
}

// Callers hold mutex_. Clears the mute setting and powers the card; bumping cardLife_ turns
// handles to an earlier card stale, and bumping counter_ gives waits an event to see.
void ScriptedPcsc::PutCardIn(ThaiIdCardModel card) {
    muteAfter_ = 0;
    card.PowerOn();
    card_ = std::move(card);
    ++cardLife_;
    ++counter_;
    changed_.notify_all();
}

// Callers hold mutex_. Keeps the departing card's trace so Trace() still answers after removal; an
// empty reader changes nothing and counts no event.
void ScriptedPcsc::TakeCardOut() {
    if (!card_) {
        return;
    }
    lastTrace_ = card_->Trace();
    card_.reset();
    ++cardLife_;
    ++counter_;
    changed_.notify_all();
}

// With a card already present the counter steps twice, once for the removal and once for the
// insertion.
void ScriptedPcsc::InsertCard(ThaiIdCardModel card) {
    std::lock_guard lock(mutex_);
    TakeCardOut();
    PutCardIn(std::move(card));
}

void ScriptedPcsc::HoldWaits(bool hold) {
    std::lock_guard lock(mutex_);
    holdWaits_ = hold;
    changed_.notify_all();
}

void ScriptedPcsc::RemoveCard() {
    std::lock_guard lock(mutex_);
    TakeCardOut();
}

// The removal is counted here rather than through TakeCardOut, so cardLife_ steps only once, in
// PutCardIn, which is enough to turn the old card's handles stale.
void ScriptedPcsc::SwapCard(ThaiIdCardModel card) {
    std::lock_guard lock(mutex_);
    if (card_) {
        lastTrace_ = card_->Trace();
        ++counter_;
    }
    // Both steps under one lock: no wait can see the reader empty in between.
    card_.reset();
    PutCardIn(std::move(card));
}

bool ScriptedPcsc::CardPresent() const {
    std::lock_guard lock(mutex_);
    return card_.has_value();
}

std::vector<ApduExchange> ScriptedPcsc::Trace() const {
    std::lock_guard lock(mutex_);
    // While the reader is empty this is the trace saved by the last removal.
    return card_ ? card_->Trace() : lastTrace_;
}

void ScriptedPcsc::AttachReader() {
    std::lock_guard lock(mutex_);
    // Only a real attach changes readerEpoch_, so repeating the call reports no PnP event.
    if (!readerAttached_) {
        readerAttached_ = true;
        ++readerEpoch_;
        changed_.notify_all();
    }
}

void ScriptedPcsc::DetachReader() {
    std::lock_guard lock(mutex_);
    if (readerAttached_) {
        // The card leaves with the reader, counting a removal before the epoch changes.
        TakeCardOut();
        readerAttached_ = false;
        ++readerEpoch_;
        changed_.notify_all();
    }
}

void ScriptedPcsc::StopDaemon() {
    std::lock_guard lock(mutex_);
    // Bumping daemonLife_ leaves every existing context failing CheckContext and ends pending
    // waits and stuck transmits with SCARD_F_COMM_ERROR.
    daemonUp_ = false;
    ++daemonLife_;
    changed_.notify_all();
}

void ScriptedPcsc::StartDaemon() {
    std::lock_guard lock(mutex_);
    // Old contexts keep the previous daemonLife_, so only contexts established after this call
    // work.
    daemonUp_ = true;
}

void ScriptedPcsc::FailCalls(PcscCall call, LONG result, int times) {
    std::lock_guard lock(mutex_);
    // Replaces any earlier script for the same call; a count of zero or less never fires, because
    // Begin needs a positive count.
    failures_[call] = {result, times};
}

int ScriptedPcsc::CallCount(PcscCall call) const {
    std::lock_guard lock(mutex_);
    const auto found = calls_.find(call);
    return found == calls_.end() ? 0 : found->second;
}

DWORD ScriptedPcsc::ReaderState() const {
    std::lock_guard lock(mutex_);
    return StateWord();
}

bool ScriptedPcsc::WaitPending() const {
    std::lock_guard lock(mutex_);
    // Every context is scanned, so a wait on any of them counts.
    for (const auto& [context, state] : contexts_) {
        if (state.waiting) {
            return true;
        }
    }
    return false;
}

void ScriptedPcsc::AnswerAttributes(bool answer) {
    std::lock_guard lock(mutex_);
    answerAttributes_ = answer;
}

std::optional<LONG> ScriptedPcsc::Begin(PcscCall call) {
    // The call is counted even when it then fails by script; FailCalls(Connect, X, 2) makes the
    // next two Connects return X and the third proceed normally.
    ++calls_[call];
    const auto found = failures_.find(call);
    if (found == failures_.end() || found->second.second <= 0) {
        return std::nullopt;
    }
    --found->second.second;
    return found->second.first;
}

LONG ScriptedPcsc::CheckContext(SCARDCONTEXT context) const {
    const auto found = contexts_.find(context);
    if (found == contexts_.end()) {
        return SCARD_E_INVALID_HANDLE;
    }
    // A context from before a StopDaemon keeps its old daemonLife and so answers
    // SCARD_E_NO_SERVICE even after StartDaemon.
    if (!daemonUp_ || found->second.daemonLife != daemonLife_) {
        return SCARD_E_NO_SERVICE;
    }
    return SCARD_S_SUCCESS;
}

LONG ScriptedPcsc::CheckHandle(SCARDHANDLE card) const {
    const auto found = handles_.find(card);
    if (found == handles_.end()) {
        return SCARD_E_INVALID_HANDLE;
    }
    if (const LONG result = CheckContext(found->second.context); result != SCARD_S_SUCCESS) {
        // CheckContext returns only these two errors, so its result passes through unchanged.
        return result == SCARD_E_INVALID_HANDLE ? SCARD_E_INVALID_HANDLE : SCARD_E_NO_SERVICE;
    }
    // A handle stays in handles_ after its card leaves; the cardLife stamp taken at Connect is
    // what marks it stale.
    if (!card_ || found->second.cardLife != cardLife_) {
        return SCARD_W_REMOVED_CARD;
    }
    return SCARD_S_SUCCESS;
}

DWORD ScriptedPcsc::ReaderBits() const {
    if (!card_) {
        return SCARD_STATE_EMPTY;
    }
    DWORD bits = SCARD_STATE_PRESENT;
    if (card_->Script().mute) {
        bits |= SCARD_STATE_MUTE;
    }
    bool inUse = false;
    bool exclusive = false;
    // Only handles to the current card count, so stale handles neither block a Connect nor show as
    // INUSE; EXCLUSIVE takes precedence over INUSE.
    for (const auto& [handle, state] : handles_) {
        if (state.cardLife == cardLife_) {
            inUse = true;
            exclusive = exclusive || state.exclusive;
        }
    }
    if (exclusive) {
        bits |= SCARD_STATE_EXCLUSIVE;
    } else if (inUse) {
        bits |= SCARD_STATE_INUSE;
    }
    return bits;
}

LONG ScriptedPcsc::EstablishContext(DWORD scope, SCARDCONTEXT* context) {
    std::lock_guard lock(mutex_);
    if (const auto failure = Begin(PcscCall::EstablishContext)) {
        return *failure;
    }
    if (context == nullptr) {
        return SCARD_E_INVALID_PARAMETER;
    }
    if (scope != SCARD_SCOPE_USER && scope != SCARD_SCOPE_TERMINAL && scope != SCARD_SCOPE_SYSTEM) {
        return SCARD_E_INVALID_VALUE;
    }
    if (!daemonUp_) {
        return SCARD_E_NO_SERVICE;
    }
    *context = ++nextContext_;
    contexts_[*context] = ContextState{daemonLife_, false, false};
    return SCARD_S_SUCCESS;
}

LONG ScriptedPcsc::ReleaseContext(SCARDCONTEXT context) {
    std::lock_guard lock(mutex_);
    if (const auto failure = Begin(PcscCall::ReleaseContext)) {
        return *failure;
    }
    const LONG result = CheckContext(context);
    // Only an unknown context fails outright; with the daemon down the context is still removed
    // and SCARD_E_NO_SERVICE is returned.
    if (result == SCARD_E_INVALID_HANDLE) {
        return result;
    }
    // The client forgets the context even when the daemon cannot be told.
    contexts_.erase(context);
    // Handles opened under the context go with it, which can clear INUSE or EXCLUSIVE, hence the
    // notify for waiters.
    std::erase_if(handles_,
                  [context](const auto& entry) { return entry.second.context == context; });
    changed_.notify_all();
    return result;
}

LONG ScriptedPcsc::IsValidContext(SCARDCONTEXT context) {
    std::lock_guard lock(mutex_);
    if (const auto failure = Begin(PcscCall::IsValidContext)) {
        return *failure;
    }
    // pcsc-lite only looks at its own list of contexts.
    return contexts_.count(context) != 0 ? SCARD_S_SUCCESS : SCARD_E_INVALID_HANDLE;
}

LONG ScriptedPcsc::ListReaders(SCARDCONTEXT context, LPCSTR, LPSTR readers, DWORD* readersLength) {
    std::lock_guard lock(mutex_);
    if (const auto failure = Begin(PcscCall::ListReaders)) {
        return *failure;
    }
    if (const LONG result = CheckContext(context); result != SCARD_S_SUCCESS) {
        return result;
    }
    if (readersLength == nullptr) {
        return SCARD_E_INVALID_PARAMETER;
    }
    if (!readerAttached_) {
        return SCARD_E_NO_READERS_AVAILABLE;
    }
    // A multi-string: the single reader name, its terminator, and the extra zero that ends the
    // list.
    const ByteString list = std::string(kReaderName) + '\0' + '\0';
    return CopyOut(list, reinterpret_cast<LPBYTE>(readers), readersLength);
}

bool ScriptedPcsc::UpdateStates(SCARD_READERSTATE* states, DWORD count, LONG& result,
                                int readerEpoch) {
    bool anyChanged = false;
    for (DWORD i = 0; i < count; ++i) {
        SCARD_READERSTATE& state = states[i];
        const std::string name = state.szReader != nullptr ? state.szReader : "";
        // The PnP entry carries the attached state as 1 or 0 in the high 16 bits and is marked
        // changed only if readerEpoch_ moved since the wait began.
        if (name == kPnpReader) {
            const bool changed = readerEpoch != readerEpoch_;
            state.dwEventState = (static_cast<DWORD>(readerAttached_ ? 1 : 0) << 16) |
                                 (changed ? SCARD_STATE_CHANGED : 0);
            anyChanged = anyChanged || changed;
            continue;
        }
        // Ignored entries are answered without checking their reader name.
        if ((state.dwCurrentState & SCARD_STATE_IGNORE) != 0) {
            state.dwEventState = SCARD_STATE_IGNORE;
            continue;
        }
        // Any other name, or any name while the reader is detached, ends the whole wait with an
        // error; earlier entries may already have been filled.
        if (!readerAttached_ || name != kReaderName) {
            result = SCARD_E_UNKNOWN_READER;
            return false;
        }
        const DWORD word = StateWord();
        // Example: a caller passing counter 1 with SCARD_STATE_EMPTY, after a card went in, sees
        // counter 2 with SCARD_STATE_PRESENT, so the entry is changed; a word with no counter is
        // judged by its bits alone.
        const DWORD current = state.dwCurrentState;
        // pcsc-lite compares the counter only when the caller's word carries one.
        const bool changed = current == SCARD_STATE_UNAWARE ||
                             ((current & 0xFFFF0000) != 0 && (current >> 16) != counter_) ||
                             (current & kComparedBits) != (word & kComparedBits);
        state.dwEventState = word | (changed ? SCARD_STATE_CHANGED : 0);
        // An empty reader reports a zero-length ATR.
        const ByteString atr = card_ ? card_->Atr() : ByteString();
        state.cbAtr = static_cast<DWORD>(atr.size());
        std::memcpy(state.rgbAtr, atr.data(), atr.size());
        anyChanged = anyChanged || changed;
    }
    return anyChanged;
}

LONG ScriptedPcsc::GetStatusChange(SCARDCONTEXT context, DWORD timeout, SCARD_READERSTATE* states,
                                   DWORD count) {
    std::unique_lock lock(mutex_);
    if (const auto failure = Begin(PcscCall::GetStatusChange)) {
        return *failure;
    }
    if (const LONG result = CheckContext(context); result != SCARD_S_SUCCESS) {
        return result;
    }
    if (count > 0 && states == nullptr) {
        return SCARD_E_INVALID_PARAMETER;
    }
    // The epoch and daemon life are taken before the first check, so a change made during the wait
    // is seen on wakeup.
    const int readerEpoch = readerEpoch_;
    const int daemonLife = daemonLife_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    // Marking the context as waiting lets Cancel and WaitPending see this call; a cancel flag left
    // from earlier is cleared.
    contexts_[context].waiting = true;
    contexts_[context].cancelled = false;
    LONG result = SCARD_S_SUCCESS;
    for (;;) {
        // Each pass reads the reader afresh, and a reader error also ends the wait; while
        // holdWaits_ is set nothing is reported, yet timeout, cancel and daemon death still end
        // it. A timeout of 0 polls once.
        if (!holdWaits_ &&
            (UpdateStates(states, count, result, readerEpoch) || result != SCARD_S_SUCCESS)) {
            break;
        }
        if (timeout != INFINITE && std::chrono::steady_clock::now() >= deadline) {
            result = SCARD_E_TIMEOUT;
            break;
        }
        if (timeout == INFINITE) {
            // Any state change notifies; spurious wakeups just loop and recheck.
            changed_.wait(lock);
        } else {
            changed_.wait_until(lock, deadline);
        }
        // Daemon death takes precedence over a cancel or a reader change seen on the same wakeup.
        if (daemonLife_ != daemonLife) {
            result = SCARD_F_COMM_ERROR;
            break;
        }
        const auto found = contexts_.find(context);
        if (found == contexts_.end()) {
            // Another thread released the context, so there is no entry left to reset.
            return SCARD_E_INVALID_HANDLE;
        }
        if (found->second.cancelled) {
            result = SCARD_E_CANCELLED;
            break;
        }
    }
    if (const auto found = contexts_.find(context); found != contexts_.end()) {
        found->second.waiting = false;
        found->second.cancelled = false;
    }
    return result;
}

LONG ScriptedPcsc::Cancel(SCARDCONTEXT context) {
    std::lock_guard lock(mutex_);
    if (const auto failure = Begin(PcscCall::Cancel)) {
        return *failure;
    }
    if (const LONG result = CheckContext(context); result != SCARD_S_SUCCESS) {
        return result;
    }
    // CheckContext succeeded, so the entry exists and operator[] inserts nothing.
    ContextState& state = contexts_[context];
    // As in pcsc-lite, a cancel with no wait pending is lost.
    if (state.waiting) {
        state.cancelled = true;
        changed_.notify_all();
    }
    return SCARD_S_SUCCESS;
}

LONG ScriptedPcsc::Connect(SCARDCONTEXT context, LPCSTR reader, DWORD shareMode,
                           DWORD preferredProtocols, SCARDHANDLE* card, DWORD* activeProtocol) {
    std::lock_guard lock(mutex_);
    if (const auto failure = Begin(PcscCall::Connect)) {
        return *failure;
    }
    if (const LONG result = CheckContext(context); result != SCARD_S_SUCCESS) {
        return result;
    }
    if (reader == nullptr || card == nullptr || activeProtocol == nullptr) {
        return SCARD_E_INVALID_PARAMETER;
    }
    if (!readerAttached_ || std::strcmp(reader, kReaderName) != 0) {
        return SCARD_E_UNKNOWN_READER;
    }
    if (shareMode != SCARD_SHARE_SHARED && shareMode != SCARD_SHARE_EXCLUSIVE) {
        return SCARD_E_INVALID_VALUE;
    }
    if (!card_) {
        return SCARD_E_NO_SMARTCARD;
    }
    // A mute card still shows as present in waits but refuses every connect.
    if (card_->Script().mute) {
        return SCARD_W_UNRESPONSIVE_CARD;
    }
    const DWORD bits = ReaderBits();
    // Example: an open shared handle sets INUSE, so another shared connect succeeds and an
    // exclusive one is refused; an open exclusive handle refuses both.
    if ((bits & SCARD_STATE_EXCLUSIVE) != 0 ||
        (shareMode == SCARD_SHARE_EXCLUSIVE && (bits & SCARD_STATE_INUSE) != 0)) {
        return SCARD_E_SHARING_VIOLATION;
    }
    // The card model offers exactly one protocol; the caller's mask must include it.
    const DWORD protocol = card_->SpeaksT1() ? SCARD_PROTOCOL_T1 : SCARD_PROTOCOL_T0;
    if ((preferredProtocols & protocol) == 0) {
        return SCARD_E_PROTO_MISMATCH;
    }
    *card = ++nextHandle_;
    *activeProtocol = protocol;
    // The handle keeps the card generation so it turns stale when the card leaves.
    handles_[*card] = HandleState{context, cardLife_, protocol, shareMode == SCARD_SHARE_EXCLUSIVE};
    // A new handle can set INUSE or EXCLUSIVE, which waiters compare.
    changed_.notify_all();
    return SCARD_S_SUCCESS;
}

LONG ScriptedPcsc::Disconnect(SCARDHANDLE card, DWORD disposition) {
    std::lock_guard lock(mutex_);
    if (const auto failure = Begin(PcscCall::Disconnect)) {
        return *failure;
    }
    const LONG result = CheckHandle(card);
    // A handle to a card that has left still disconnects successfully; only an unknown handle or a
    // dead daemon fails, and then the handle is kept.
    if (result == SCARD_E_INVALID_HANDLE || result == SCARD_E_NO_SERVICE) {
        return result;
    }
    // Reset and unpower touch only the card the handle was opened to.
    if (result == SCARD_S_SUCCESS &&
        (disposition == SCARD_RESET_CARD || disposition == SCARD_UNPOWER_CARD)) {
        card_->Reset();
    }
    handles_.erase(card);
    changed_.notify_all();
    return SCARD_S_SUCCESS;
}

LONG ScriptedPcsc::Status(SCARDHANDLE card, LPSTR readerName, DWORD* readerNameLength, DWORD* state,
                          DWORD* protocol, LPBYTE atr, DWORD* atrLength) {
    std::lock_guard lock(mutex_);
    if (const auto failure = Begin(PcscCall::Status)) {
        return *failure;
    }
    if (const LONG result = CheckHandle(card); result != SCARD_S_SUCCESS) {
        return result;
    }
    // The counter sits in the high 16 bits, as in the reader's state word.
    if (state != nullptr) {
        *state =
            (static_cast<DWORD>(counter_) << 16) | SCARD_PRESENT | SCARD_POWERED | SCARD_NEGOTIABLE;
    }
    if (protocol != nullptr) {
        *protocol = handles_[card].protocol;
    }
    // Both outputs are attempted; a name error is reported ahead of an ATR error.
    const LONG nameResult = CopyOut(std::string(kReaderName) + '\0',
                                    reinterpret_cast<LPBYTE>(readerName), readerNameLength);
    const LONG atrResult = CopyOut(card_->Atr(), atr, atrLength);
    return nameResult != SCARD_S_SUCCESS ? nameResult : atrResult;
}

LONG ScriptedPcsc::GetAttrib(SCARDHANDLE card, DWORD attributeId, LPBYTE attribute,
                             DWORD* attributeLength) {
    std::lock_guard lock(mutex_);
    if (const auto failure = Begin(PcscCall::GetAttrib)) {
        return *failure;
    }
    if (const LONG result = CheckHandle(card); result != SCARD_S_SUCCESS) {
        return result;
    }
    if (attributeLength == nullptr) {
        return SCARD_E_INVALID_PARAMETER;
    }
    if (!answerAttributes_) {
        return SCARD_E_UNSUPPORTED_FEATURE;
    }
    switch (attributeId) {
        case SCARD_ATTR_VENDOR_NAME:
            // Strings are answered with their terminating zero included in the length.
            return CopyOut(ByteString("Mirun\0", 6), attribute, attributeLength);
        case SCARD_ATTR_VENDOR_IFD_SERIAL_NO:
            return CopyOut(ByteString("SCRIPTED-0001\0", 14), attribute, attributeLength);
        case SCARD_ATTR_ATR_STRING:
            return CopyOut(card_->Atr(), attribute, attributeLength);
        case SCARD_ATTR_CURRENT_PROTOCOL_TYPE:
            // The protocol chosen at Connect, as sizeof(DWORD) little-endian bytes.
            return CopyOut(LittleEndianDword(handles_[card].protocol), attribute, attributeLength);
        case SCARD_ATTR_ICC_TYPE_PER_ATR:
            // 1: ISO 7816 asynchronous.
            return CopyOut(ByteString(1, '\x01'), attribute, attributeLength);
        default:
            return SCARD_E_UNSUPPORTED_FEATURE;
    }
}

LONG ScriptedPcsc::Transmit(SCARDHANDLE card, const SCARD_IO_REQUEST* sendPci, LPCBYTE sendBuffer,
                            DWORD sendLength, SCARD_IO_REQUEST*, LPBYTE receiveBuffer,
                            DWORD* receiveLength) {
    std::unique_lock lock(mutex_);
    if (const auto failure = Begin(PcscCall::Transmit)) {
        return *failure;
    }
    if (const LONG result = CheckHandle(card); result != SCARD_S_SUCCESS) {
        return result;
    }
    if (sendPci == nullptr || sendBuffer == nullptr || receiveBuffer == nullptr ||
        receiveLength == nullptr || sendLength == 0) {
        return SCARD_E_INVALID_PARAMETER;
    }
    // The PCI must name the protocol chosen at Connect.
    if (sendPci->dwProtocol != handles_[card].protocol) {
        return SCARD_E_PROTO_MISMATCH;
    }
    // Once the card's trace holds muteAfter_ exchanges, three after MuteCardAfter(3), every
    // further transmit blocks instead of reaching the card.
    if (muteAfter_ > 0 && card_->Trace().size() >= muteAfter_) {
        const int cardLife = cardLife_;
        const int daemonLife = daemonLife_;
        ++stuckTransmits_;
        // Blocks with the lock released until the card is removed or swapped, the daemon stops or
        // the destructor runs; stuckTransmits_ lets tests and the destructor see it.
        changed_.wait(
            lock, [&] { return cardLife_ != cardLife || daemonLife_ != daemonLife || closing_; });
        --stuckTransmits_;
        // Wakes the destructor, which waits for stuckTransmits_ to reach zero.
        changed_.notify_all();
        return daemonLife_ != daemonLife ? SCARD_F_COMM_ERROR : SCARD_E_NOT_TRANSACTED;
    }
    const std::optional<ByteString> answer =
        card_->Transmit(ByteString(reinterpret_cast<const char*>(sendBuffer), sendLength));
    // A card model that gives no answer is treated as having left the reader.
    if (!answer) {
        TakeCardOut();
        return SCARD_E_NOT_TRANSACTED;
    }
    const LONG result = CopyOut(*answer, receiveBuffer, receiveLength);
    // When the model reports itself removed, the card is taken out only after its answer has been
    // copied out.
    if (card_->Removed()) {
        TakeCardOut();
    }
    return result;
}

}  // namespace mirun::test

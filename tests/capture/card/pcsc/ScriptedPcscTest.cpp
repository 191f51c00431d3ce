#include <PCSC/reader.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/ScriptedPcsc.h"
#include "tools/standin/card/ThaiIdCardFixture.h"
#include "tools/standin/card/ThaiIdCardLayout.h"

namespace mirun::test {
namespace {

using namespace std::chrono_literals;

// An ISO 7816 SELECT by name carrying an 8-byte application identifier; the default card answers
// it with 61 0A, and several tests rely on that answer.
const ByteString kSelect = HexBytes("00 A4 04 00 08 A0 00 00 00 54 48 00 01");

// Runs the script callback on a default ThaiIdCardScript before building the card from the default
// fixture image; because the parameter is a plain function pointer, only lambdas without captures
// can be passed.
ThaiIdCardModel CardWith(void (*script)(ThaiIdCardScript&)) {
    ThaiIdCardScript chosen;
    script(chosen);
    return ThaiIdCardModel(ThaiIdCardImage(DefaultThaiIdCardFixture()), chosen);
}

// Waits (bounded) until `condition` holds.
template <typename Condition>
bool Eventually(Condition condition) {
    // The 5 s cap turns a wait that never comes true into a false result the caller asserts on,
    // instead of a hung test; polling every millisecond keeps the delay small once the condition
    // holds.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class ScriptedPcscTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(pcsc_.EstablishContext(SCARD_SCOPE_SYSTEM, &context_), SCARD_S_SUCCESS);
    }

    // One wait on the reader: its result and the reader's event state.
    std::pair<LONG, DWORD> Wait(DWORD current, DWORD timeout = 0) {
        // Zero-initialising leaves dwEventState and the ATR fields empty, so whatever the test
        // reads back comes from the call. With the default timeout of 0 the call returns at once,
        // with SCARD_E_TIMEOUT when nothing differs from current.
        SCARD_READERSTATE state{};
        state.szReader = ScriptedPcsc::kReaderName;
        state.dwCurrentState = current;
        const LONG result = pcsc_.GetStatusChange(context_, timeout, &state, 1);
        return {result, state.dwEventState};
    }

    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions
    // returning void; on failure the test goes on with whatever handle the call left, 0 if it
    // wrote none.
    SCARDHANDLE Connect(DWORD* protocol = nullptr) {
        SCARDHANDLE card = 0;
        DWORD active = 0;
        EXPECT_EQ(pcsc_.Connect(context_, ScriptedPcsc::kReaderName, SCARD_SHARE_SHARED,
                                SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &active),
                  SCARD_S_SUCCESS);
        if (protocol != nullptr) {
            *protocol = active;
        }
        return card;
    }

    // The answer as spaced hex, or the PC/SC error's text.
    std::string Transmit(SCARDHANDLE card, const ByteString& command,
                         const SCARD_IO_REQUEST* pci = SCARD_PCI_T0) {
        // 300 bytes hold any short APDU answer, which is at most 256 data bytes and two status
        // bytes; length goes in as the buffer size and comes back as the answer's size.
        BYTE answer[300];
        DWORD length = sizeof answer;
        const LONG result =
            pcsc_.Transmit(card, pci, reinterpret_cast<const BYTE*>(command.data()),
                           static_cast<DWORD>(command.size()), nullptr, answer, &length);
        if (result != SCARD_S_SUCCESS) {
            // Turning errors into pcsc-lite's message text lets tests compare failures and answers
            // alike as strings, e.g. "Card was removed.".
            return pcsc_stringify_error(result);
        }
        return SpacedHex(ByteString(reinterpret_cast<char*>(answer), length));
    }

    ScriptedPcsc pcsc_;
    SCARDCONTEXT context_ = 0;
};

TEST_F(ScriptedPcscTest, ListsOneReaderWithPcscLiteBufferRules) {
    DWORD length = 0;
    ASSERT_EQ(pcsc_.ListReaders(context_, nullptr, nullptr, &length), SCARD_S_SUCCESS);
    // The reader list is a multi-string: the name, its terminator and one more terminator, so a
    // name of n characters needs n + 2 bytes. A null buffer asks only for that size, and a buffer
    // that is too small fails but still reports it.
    const std::string expected = std::string(ScriptedPcsc::kReaderName) + '\0' + '\0';
    EXPECT_EQ(length, expected.size());

    char small[4];
    length = sizeof small;
    EXPECT_EQ(pcsc_.ListReaders(context_, nullptr, small, &length), SCARD_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, expected.size());

    char* allocated = nullptr;
    // With SCARD_AUTOALLOCATE the buffer argument is the address of a char pointer, which the call
    // sets to a buffer it allocates; the test then frees that buffer itself.
    length = SCARD_AUTOALLOCATE;
    ASSERT_EQ(pcsc_.ListReaders(context_, nullptr, reinterpret_cast<LPSTR>(&allocated), &length),
              SCARD_S_SUCCESS);
    EXPECT_EQ(std::string(allocated, length), expected);
    std::free(allocated);

    // Once the only reader is gone, listing fails and a wait naming that reader reports an unknown
    // reader.
    pcsc_.DetachReader();
    EXPECT_EQ(pcsc_.ListReaders(context_, nullptr, nullptr, &length), SCARD_E_NO_READERS_AVAILABLE);
    EXPECT_EQ(Wait(SCARD_STATE_UNAWARE).first, SCARD_E_UNKNOWN_READER);
}

// The event word's low 16 bits are state flags and its high 16 bits a counter: 0 before any card,
// 1 after the first insertion, 2 after the removal that follows.
TEST_F(ScriptedPcscTest, StateWordCountsInsertionsAndRemovalsInItsHighHalf) {
    EXPECT_EQ(
        Wait(SCARD_STATE_UNAWARE),
        std::make_pair(LONG{SCARD_S_SUCCESS}, DWORD{SCARD_STATE_EMPTY | SCARD_STATE_CHANGED}));
    // The caller already holds this state and the timeout is 0, so nothing has changed and the
    // call times out at once.
    EXPECT_EQ(Wait(SCARD_STATE_EMPTY).first, SCARD_E_TIMEOUT);

    pcsc_.InsertCard();
    SCARD_READERSTATE state{};
    state.szReader = ScriptedPcsc::kReaderName;
    state.dwCurrentState = SCARD_STATE_EMPTY;
    ASSERT_EQ(pcsc_.GetStatusChange(context_, 0, &state, 1), SCARD_S_SUCCESS);
    EXPECT_EQ(state.dwEventState, 0x00010000u | SCARD_STATE_PRESENT | SCARD_STATE_CHANGED);
    EXPECT_EQ(SpacedHex(ByteString(reinterpret_cast<char*>(state.rgbAtr), state.cbAtr)),
              SpacedHex(ThaiIdCardAtr()));
    // Both the full word, counter 1 included, and the bare PRESENT flag match the present state,
    // so neither wait sees a change.
    EXPECT_EQ(Wait(0x00010000u | SCARD_STATE_PRESENT).first, SCARD_E_TIMEOUT);
    EXPECT_EQ(Wait(SCARD_STATE_PRESENT).first, SCARD_E_TIMEOUT)
        << "a caller's word without a counter is compared by its state bits only";

    pcsc_.RemoveCard();
    // The removal steps the counter to 2, so the caller's word, which holds counter 1, no longer
    // matches.
    EXPECT_EQ(Wait(0x00010000u | SCARD_STATE_PRESENT).second,
              0x00020000u | SCARD_STATE_EMPTY | SCARD_STATE_CHANGED);
}

// A swap leaves the state bits as they were (still PRESENT), so a caller sees it only as the
// counter moving by two, one removal and one insertion: the counter is 1 after the insertion and 3
// after the swap.
TEST_F(ScriptedPcscTest, SwappedCardShowsOnlyAsACounterStepOfTwo) {
    pcsc_.InsertCard();
    const DWORD before = pcsc_.ReaderState();
    pcsc_.SwapCard(CardWith([](ThaiIdCardScript& s) { s.atr3B67 = true; }));
    const auto [result, after] = Wait(before);
    EXPECT_EQ(result, SCARD_S_SUCCESS);
    EXPECT_EQ((after >> 16) - (before >> 16), 2u);
    EXPECT_NE(after & SCARD_STATE_PRESENT, 0u);
}

TEST_F(ScriptedPcscTest, PendingWaitEndsOnInsertionCancelAndDaemonDeath) {
    auto insertion =
        std::async(std::launch::async, [this] { return Wait(SCARD_STATE_EMPTY, 5000); });
    ASSERT_TRUE(Eventually([this] { return pcsc_.WaitPending(); }));
    pcsc_.InsertCard();
    EXPECT_EQ(insertion.get().first, SCARD_S_SUCCESS);

    // Cancel with nothing waiting still succeeds, but it does not end the next wait; that wait
    // blocks until the second Cancel.
    EXPECT_EQ(pcsc_.Cancel(context_), SCARD_S_SUCCESS) << "no wait pending: the cancel is lost";
    auto cancelled =
        std::async(std::launch::async, [this] { return Wait(pcsc_.ReaderState(), INFINITE); });
    ASSERT_TRUE(Eventually([this] { return pcsc_.WaitPending(); }));
    EXPECT_EQ(pcsc_.Cancel(context_), SCARD_S_SUCCESS);
    EXPECT_EQ(cancelled.get().first, SCARD_E_CANCELLED);

    auto dying = std::async(std::launch::async, [this] { return Wait(pcsc_.ReaderState(), 5000); });
    ASSERT_TRUE(Eventually([this] { return pcsc_.WaitPending(); }));
    // Stopping the daemon fails the pending wait with SCARD_F_COMM_ERROR; after that, waits on the
    // old context and attempts at new contexts both get SCARD_E_NO_SERVICE.
    pcsc_.StopDaemon();
    EXPECT_EQ(dying.get().first, SCARD_F_COMM_ERROR);
    EXPECT_EQ(Wait(SCARD_STATE_UNAWARE).first, SCARD_E_NO_SERVICE) << "waits fail at once";
    SCARDCONTEXT other = 0;
    EXPECT_EQ(pcsc_.EstablishContext(SCARD_SCOPE_SYSTEM, &other), SCARD_E_NO_SERVICE);

    pcsc_.StartDaemon();
    // After a restart the old context still fails its waits even though IsValidContext accepts it,
    // because that check is local; only a newly established context works again.
    EXPECT_EQ(Wait(SCARD_STATE_UNAWARE).first, SCARD_E_NO_SERVICE) << "old contexts stay dead";
    EXPECT_EQ(pcsc_.IsValidContext(context_), SCARD_S_SUCCESS) << "pcsc-lite checks locally";
    ASSERT_EQ(pcsc_.EstablishContext(SCARD_SCOPE_SYSTEM, &context_), SCARD_S_SUCCESS);
    EXPECT_EQ(Wait(SCARD_STATE_UNAWARE).first, SCARD_S_SUCCESS);
}

// T0 is negotiated, so answers come in two steps: 61 xx says xx bytes are waiting, and GET
// RESPONSE (00 C0) with Le 0D fetches the 13 bytes, here the 13-digit citizen ID followed by 90
// 00.
TEST_F(ScriptedPcscTest, FullReadThroughTransmitIsRecordedInTheTrace) {
    pcsc_.InsertCard();
    DWORD protocol = 0;
    const SCARDHANDLE card = Connect(&protocol);
    EXPECT_EQ(protocol, static_cast<DWORD>(SCARD_PROTOCOL_T0));
    EXPECT_EQ(Transmit(card, kSelect), "61 0A");
    EXPECT_EQ(Transmit(card, HexBytes("80 B0 00 04 02 00 0D")), "61 0D");
    EXPECT_EQ(Transmit(card, HexBytes("00 C0 00 00 0D")), SpacedHex("1101700230708") + " 90 00");
    // The trace keeps every command in the order sent; entry 1 is the read command.
    ASSERT_EQ(pcsc_.Trace().size(), 3u);
    EXPECT_EQ(pcsc_.Trace()[1].command, HexBytes("80 B0 00 04 02 00 0D"));

    // A T1 protocol header on a T0 connection is refused with the protocol-mismatch text.
    EXPECT_EQ(Transmit(card, kSelect, SCARD_PCI_T1), "Card protocol mismatch.");
    BYTE small[1];
    DWORD length = sizeof small;
    EXPECT_EQ(pcsc_.Transmit(card, SCARD_PCI_T0, reinterpret_cast<const BYTE*>(kSelect.data()),
                             static_cast<DWORD>(kSelect.size()), nullptr, small, &length),
              SCARD_E_INSUFFICIENT_BUFFER);
    // The two-byte answer 61 0A does not fit a one-byte buffer, so the call fails and reports 2 as
    // the size needed.
    EXPECT_EQ(length, 2u);

    pcsc_.RemoveCard();
    // After removal the handle still exists but its next transmit fails; the removed card's trace
    // stays readable, now with 4 entries.
    EXPECT_EQ(Transmit(card, kSelect), "Card was removed.");
    EXPECT_EQ(pcsc_.Trace().size(), 4u) << "the last card's trace stays readable";
}

TEST_F(ScriptedPcscTest, CardThatLeavesByItsScriptFailsTheNextTransmitAndEmptiesTheReader) {
    // removeAfterApdus = N makes the card leave once its Nth command is answered: that answer
    // still arrives, the card is gone right after, and the next command on the handle fails.
    pcsc_.InsertCard(CardWith([](ThaiIdCardScript& s) { s.removeAfterApdus = 1; }));
    const SCARDHANDLE card = Connect();
    EXPECT_EQ(Transmit(card, kSelect), "61 0A");
    EXPECT_FALSE(pcsc_.CardPresent());
    EXPECT_EQ(Transmit(card, kSelect), "Card was removed.");
    // The reader's word shows counter 2, for one insertion and the scripted removal, together with
    // the EMPTY flag.
    EXPECT_EQ(pcsc_.ReaderState(), 0x00020000u | SCARD_STATE_EMPTY);

    pcsc_.InsertCard(CardWith([](ThaiIdCardScript& s) { s.removeAfterApdus = 2; }));
    const SCARDHANDLE second = Connect();
    Transmit(second, kSelect);
    pcsc_.Trace();
    Transmit(second, HexBytes("80 B0 00 04 02 00 0D"));
    // With N = 2 the first two commands are answered and the third finds the card gone.
    EXPECT_EQ(Transmit(second, HexBytes("00 C0 00 00 0D")), "Card was removed.");
}

TEST_F(ScriptedPcscTest, MuteCardIsPresentAndMuteAndRefusesConnections) {
    pcsc_.InsertCard(CardWith([](ThaiIdCardScript& s) { s.mute = true; }));
    // A mute card raises PRESENT and MUTE together, with counter 1 for its insertion, and any
    // Connect is refused as unresponsive.
    EXPECT_EQ(Wait(SCARD_STATE_UNAWARE).second,
              0x00010000u | SCARD_STATE_PRESENT | SCARD_STATE_MUTE | SCARD_STATE_CHANGED);
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    EXPECT_EQ(pcsc_.Connect(context_, ScriptedPcsc::kReaderName, SCARD_SHARE_SHARED,
                            SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol),
              SCARD_W_UNRESPONSIVE_CARD);
}

TEST_F(ScriptedPcscTest, ConnectionsFollowShareModeAndProtocol) {
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    const auto connect = [&](DWORD share, DWORD protocols) {
        return pcsc_.Connect(context_, ScriptedPcsc::kReaderName, share, protocols, &card,
                             &protocol);
    };
    // With no card in the reader, connecting fails with no smart card.
    EXPECT_EQ(connect(SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0), SCARD_E_NO_SMARTCARD);
    pcsc_.InsertCard(CardWith([](ThaiIdCardScript& s) { s.answersAtOnce = true; }));
    // This card offers only T1: asking for T0 alone fails, while T0 | T1 gets T1.
    EXPECT_EQ(connect(SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0), SCARD_E_PROTO_MISMATCH);
    ASSERT_EQ(connect(SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1), SCARD_S_SUCCESS);
    EXPECT_EQ(protocol, static_cast<DWORD>(SCARD_PROTOCOL_T1));
    EXPECT_NE(pcsc_.ReaderState() & SCARD_STATE_INUSE, 0u);
    const SCARDHANDLE shared = card;
    // While the shared connection is held, an exclusive one is refused.
    EXPECT_EQ(connect(SCARD_SHARE_EXCLUSIVE, SCARD_PROTOCOL_T1), SCARD_E_SHARING_VIOLATION);
    EXPECT_EQ(pcsc_.Disconnect(shared, SCARD_RESET_CARD), SCARD_S_SUCCESS);
    // A handle that has already been disconnected is no longer valid.
    EXPECT_EQ(pcsc_.Disconnect(shared, SCARD_RESET_CARD), SCARD_E_INVALID_HANDLE);
    ASSERT_EQ(connect(SCARD_SHARE_EXCLUSIVE, SCARD_PROTOCOL_T1), SCARD_S_SUCCESS);
    EXPECT_NE(pcsc_.ReaderState() & SCARD_STATE_EXCLUSIVE, 0u);
    // While the exclusive connection is held, a shared one is refused.
    EXPECT_EQ(connect(SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1), SCARD_E_SHARING_VIOLATION);
}

TEST_F(ScriptedPcscTest, AttributesAreRefusedLikeVpcdUnlessAsked) {
    pcsc_.InsertCard();
    const SCARDHANDLE card = Connect();
    BYTE value[64];
    DWORD length = sizeof value;
    // GetAttrib is refused until AnswerAttributes(true) is called, while Status answers either
    // way.
    EXPECT_EQ(pcsc_.GetAttrib(card, SCARD_ATTR_ATR_STRING, value, &length),
              SCARD_E_UNSUPPORTED_FEATURE);

    char name[64];
    DWORD nameLength = sizeof name;
    DWORD state = 0;
    DWORD protocol = 0;
    BYTE atr[MAX_ATR_SIZE];
    DWORD atrLength = sizeof atr;
    ASSERT_EQ(pcsc_.Status(card, name, &nameLength, &state, &protocol, atr, &atrLength),
              SCARD_S_SUCCESS);
    EXPECT_STREQ(name, ScriptedPcsc::kReaderName);
    // Status's state word carries counter 1 in its high half beside SCARD_PRESENT, SCARD_POWERED
    // and SCARD_NEGOTIABLE.
    EXPECT_EQ(state, 0x00010000u | SCARD_PRESENT | SCARD_POWERED | SCARD_NEGOTIABLE);
    EXPECT_EQ(ByteString(reinterpret_cast<char*>(atr), atrLength), ThaiIdCardAtr());

    pcsc_.AnswerAttributes(true);
    length = sizeof value;
    ASSERT_EQ(pcsc_.GetAttrib(card, SCARD_ATTR_ATR_STRING, value, &length), SCARD_S_SUCCESS);
    EXPECT_EQ(ByteString(reinterpret_cast<char*>(value), length), ThaiIdCardAtr());
    length = sizeof value;
    ASSERT_EQ(pcsc_.GetAttrib(card, SCARD_ATTR_VENDOR_NAME, value, &length), SCARD_S_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(value), "Mirun");
    length = sizeof value;
    ASSERT_EQ(pcsc_.GetAttrib(card, SCARD_ATTR_CURRENT_PROTOCOL_TYPE, value, &length),
              SCARD_S_SUCCESS);
    EXPECT_EQ(value[0], SCARD_PROTOCOL_T0);
}

TEST_F(ScriptedPcscTest, ScriptedFailuresAreReturnedAndEveryCallIsCounted) {
    pcsc_.InsertCard();
    // FailCalls makes the next calls of one kind return the given code, one call unless a count is
    // given. Every call is counted, failed or not: 3 failed waits and 1 good one make 4, and one
    // failed and one good Connect make 2.
    pcsc_.FailCalls(PcscCall::Connect, SCARD_W_REMOVED_CARD);
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    EXPECT_EQ(pcsc_.Connect(context_, ScriptedPcsc::kReaderName, SCARD_SHARE_SHARED,
                            SCARD_PROTOCOL_T0, &card, &protocol),
              SCARD_W_REMOVED_CARD);
    EXPECT_EQ(pcsc_.Connect(context_, ScriptedPcsc::kReaderName, SCARD_SHARE_SHARED,
                            SCARD_PROTOCOL_T0, &card, &protocol),
              SCARD_S_SUCCESS)
        << "the failure was for one call";
    pcsc_.FailCalls(PcscCall::GetStatusChange, SCARD_E_NO_SERVICE, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Wait(SCARD_STATE_UNAWARE).first, SCARD_E_NO_SERVICE);
    }
    EXPECT_EQ(Wait(SCARD_STATE_UNAWARE).first, SCARD_S_SUCCESS);
    EXPECT_EQ(pcsc_.CallCount(PcscCall::GetStatusChange), 4);
    EXPECT_EQ(pcsc_.CallCount(PcscCall::Connect), 2);
    EXPECT_EQ(pcsc_.CallCount(PcscCall::Transmit), 0);
}

}  // namespace
}  // namespace mirun::test

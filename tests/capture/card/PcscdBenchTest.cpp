/*
 * Runs PC/SC calls against a real pcscd with virtual readers, served by a bench fixture. It checks
 * reader listing, insertion and removal events, APDU exchanges with a Thai ID card image, scripted
 * card faults and daemon restarts. It then runs one scenario on both pcscd and ScriptedPcsc and
 * demands identical step records. Session wraps one context on any PcscApi, so the same helper
 * drives the system library and the scripted one. The last test checks that the bench puts its
 * thread, and threads started from it, in a private network namespace and returns it to the first
 * one afterwards.
 */
#include <PCSC/reader.h>
#include <sys/stat.h>

#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "capture/card/pcsc/PcscApi.h"
#include "tests/support/PcscdBenchFixture.h"
#include "tests/support/ScriptedPcsc.h"
#include "tools/standin/card/ThaiIdCardFixture.h"
#include "tools/standin/card/ThaiIdCardLayout.h"

namespace mirun::test {
namespace {

using namespace std::chrono_literals;

// kCidAnswer is the 13-character string as spaced hex plus 90 00, the reply the fault scripts
// expect when those 13 bytes come back.
const ByteString kSelect = HexBytes("00 A4 04 00 08 A0 00 00 00 54 48 00 01");
const ByteString kReadCid = HexBytes("80 B0 00 04 02 00 0D");
const ByteString kGetCid = HexBytes("00 C0 00 00 0D");
const std::string kCidAnswer = SpacedHex("1101700230708") + " 90 00";

// Builds the default card image with a script whose fields the caller sets, as the BenchScript
// entries do.
ThaiIdCardModel CardWith(void (*script)(ThaiIdCardScript&)) {
    ThaiIdCardScript chosen;
    script(chosen);
    return ThaiIdCardModel(ThaiIdCardImage(DefaultThaiIdCardFixture()), chosen);
}

// One PC/SC context on whatever PcscApi is given: the real pcsc-lite or the scripted card.
class Session {
public:
    // The context result is kept rather than thrown, so a test can assert on it and the destructor
    // releases only a context that was established.
    explicit Session(PcscApi& api, std::string reader) : api_(api), reader_(std::move(reader)) {
        result_ = api_.EstablishContext(SCARD_SCOPE_SYSTEM, &context_);
    }
    ~Session() {
        // A zero handle means no connection, or one that Forget marked as already gone.
        if (card_ != 0) {
            api_.Disconnect(card_, SCARD_LEAVE_CARD);
        }
        if (result_ == SCARD_S_SUCCESS) {
            api_.ReleaseContext(context_);
        }
    }

    LONG Established() const { return result_; }
    SCARDCONTEXT Context() const { return context_; }
    const std::string& Reader() const { return reader_; }

    // One wait; `current` as the caller knows the reader.
    std::pair<LONG, DWORD> Wait(DWORD current, DWORD timeout, const std::string& reader = {}) {
        // Only the ATR and the event state are read back; the ATR is stored so WaitAtr can show
        // the card a wait reported.
        SCARD_READERSTATE state{};
        const std::string& name = reader.empty() ? reader_ : reader;
        state.szReader = name.c_str();
        state.dwCurrentState = current;
        const LONG result = api_.GetStatusChange(context_, timeout, &state, 1);
        atr_ = ByteString(reinterpret_cast<char*>(state.rgbAtr), state.cbAtr);
        return {result, state.dwEventState};
    }
    // Waits (bounded) until the reader shows `bit`; the reader's state word then, or 0.
    DWORD WaitFor(DWORD bit) {
        // Starting UNAWARE makes the first call return at once with the reader's state. Each later
        // call passes the last state back, minus CHANGED, so it blocks up to a second until
        // something differs. After five seconds the loop gives up and returns 0.
        DWORD current = SCARD_STATE_UNAWARE;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto [result, event] = Wait(current, 1000);
            if (result == SCARD_S_SUCCESS && (event & bit) != 0) {
                // CHANGED is cleared so the result compares equal to plain state constants, as the
                // empty and present checks below need.
                return event & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
            }
            if (result == SCARD_S_SUCCESS) {
                current = event & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
            }
        }
        return 0;
    }
    const ByteString& WaitAtr() const { return atr_; }

    LONG Connect(DWORD share = SCARD_SHARE_SHARED,
                 DWORD protocols = SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1) {
        return api_.Connect(context_, reader_.c_str(), share, protocols, &card_, &protocol_);
    }
    SCARDHANDLE Card() const { return card_; }
    DWORD Protocol() const { return protocol_; }

    // The answer as spaced hex, or the PC/SC error's text.
    std::string Transmit(const ByteString& command, const SCARD_IO_REQUEST* pci = nullptr) {
        if (pci == nullptr) {
            // Without an explicit PCI, the one for the negotiated protocol is used; CommonScenario
            // passes T1 on purpose to record the result.
            pci = protocol_ == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1 : SCARD_PCI_T0;
        }
        BYTE answer[300];
        DWORD length = sizeof answer;
        const LONG result =
            api_.Transmit(card_, pci, reinterpret_cast<const BYTE*>(command.data()),
                          static_cast<DWORD>(command.size()), nullptr, answer, &length);
        if (result != SCARD_S_SUCCESS) {
            // Errors come back as pcsc-lite's text, so they compare as plain strings, such as
            // "Card was removed."
            return pcsc_stringify_error(result);
        }
        return SpacedHex(ByteString(reinterpret_cast<char*>(answer), length));
    }
    ByteString Data(const ByteString& command) {
        const ByteString answer = HexBytes(Transmit(command).c_str());
        // Drops the trailing two status bytes and keeps the data; anything shorter than two bytes
        // gives empty data.
        return answer.size() >= 2 ? answer.substr(0, answer.size() - 2) : ByteString();
    }

    LONG Status(DWORD& state, ByteString& atr) {
        BYTE buffer[MAX_ATR_SIZE];
        DWORD length = sizeof buffer;
        DWORD protocol = 0;
        const LONG result =
            api_.Status(card_, nullptr, nullptr, &state, &protocol, buffer, &length);
        // On failure the ATR is returned empty instead of the buffer's unset bytes.
        atr = ByteString(reinterpret_cast<char*>(buffer), result == SCARD_S_SUCCESS ? length : 0);
        return result;
    }

    // The handle is kept after disconnecting, so a second Disconnect reaches the library again;
    // CommonScenario records what that gives.
    LONG Disconnect() {
        const LONG result = api_.Disconnect(card_, SCARD_LEAVE_CARD);
        return result;
    }
    // Clears the handle without any call, for a card already disconnected, so the destructor does
    // not disconnect it.
    void Forget() { card_ = 0; }

private:
    PcscApi& api_;
    std::string reader_;
    SCARDCONTEXT context_ = 0;
    LONG result_ = SCARD_S_SUCCESS;
    SCARDHANDLE card_ = 0;
    DWORD protocol_ = 0;
    ByteString atr_;
};

class PcscdBenchTest : public PcscdBenchFixture {};

TEST_F(PcscdBenchTest, ListsVpcdsTwoReaders) {
    Session session(SystemPcscApi(), PcscdBench::ReaderName(0));
    ASSERT_EQ(session.Established(), SCARD_S_SUCCESS);
    char names[200];
    DWORD length = sizeof names;
    ASSERT_EQ(SCardListReaders(session.Context(), nullptr, names, &length), SCARD_S_SUCCESS);
    // A multi-string: each reader name ends in a NUL and one more NUL ends the list, 17 + 1 + 17 +
    // 1 + 1 = 37 bytes.
    EXPECT_EQ(std::string(names, length),
              std::string("Virtual PCD 00 00\0Virtual PCD 00 01\0\0", 37));
}

TEST_F(PcscdBenchTest, InsertionShowsPresentWithTheAtrAndRemovalShowsEmpty) {
    Session session(SystemPcscApi(), PcscdBench::ReaderName(0));
    EXPECT_EQ(session.WaitFor(SCARD_STATE_EMPTY), DWORD{SCARD_STATE_EMPTY});

    Bench().InsertCard();
    const DWORD present = session.WaitFor(SCARD_STATE_PRESENT);
    // The high 16 bits of the state word carry an event count: 1 after the first insertion, 2
    // after the removal.
    EXPECT_EQ(present, 0x00010000u | SCARD_STATE_PRESENT);
    EXPECT_EQ(SpacedHex(session.WaitAtr()), SpacedHex(ThaiIdCardAtr()));

    Bench().RemoveCard();
    EXPECT_EQ(session.WaitFor(SCARD_STATE_EMPTY), 0x00020000u | SCARD_STATE_EMPTY);

    Bench().InsertCard(ThaiIdCardModel(), 1);
    Session second(SystemPcscApi(), PcscdBench::ReaderName(1));
    EXPECT_NE(second.WaitFor(SCARD_STATE_PRESENT), 0u) << "the second slot is a reader of its own";
    // The card in slot 1 leaves reader 0 empty.
    EXPECT_NE(session.Wait(SCARD_STATE_UNAWARE, 0).second & SCARD_STATE_EMPTY, 0u);
}

TEST_F(PcscdBenchTest, ApduRoundTripsReturnTheFixturesBytes) {
    const VirtualCard& card = Bench().InsertCard();
    Session session(SystemPcscApi(), PcscdBench::ReaderName(0));
    ASSERT_NE(session.WaitFor(SCARD_STATE_PRESENT), 0u);
    ASSERT_EQ(session.Connect(), SCARD_S_SUCCESS);
    // The default card is connected with T0, so Transmit picks the T0 PCI.
    EXPECT_EQ(session.Protocol(), static_cast<DWORD>(SCARD_PROTOCOL_T0));

    EXPECT_EQ(session.Transmit(kSelect), "61 0A");
    const ByteString image = ThaiIdCardImage(DefaultThaiIdCardFixture());
    for (const ThaiIdCardField& field :
         {kCitizenIdField, kThaiNameField, kEnglishNameField, kBirthDateField, kSexField,
          kIssuerField, kIssueDateField, kExpireDateField, kAddressField}) {
        SCOPED_TRACE(field.offset);
        // Reads one field: the offset split into high and low bytes, then the length. The card
        // answers 61 and the length, and the follow-up 00 C0 command with that length returns the
        // field's bytes of the image.
        const ByteString read{'\x80',
                              '\xB0',
                              static_cast<char>(field.offset >> 8),
                              static_cast<char>(field.offset & 0xFF),
                              '\x02',
                              '\x00',
                              static_cast<char>(field.length)};
        EXPECT_EQ(session.Transmit(read),
                  SpacedHex(ByteString{'\x61', static_cast<char>(field.length)}));
        EXPECT_EQ(session.Data(
                      ByteString{'\x00', '\xC0', '\x00', '\x00', static_cast<char>(field.length)}),
                  image.substr(field.offset, field.length));
    }
    // The card's trace holds one entry per command: the first one plus two for each of the nine
    // fields, 19 in all.
    EXPECT_EQ(card.Trace().size(), 1u + 2 * 9);
}

// One fault case: a name for test output, a function that sets the card's script, and the checks
// run once connected.
struct BenchScript {
    const char* name;
    void (*script)(ThaiIdCardScript&);
    void (*check)(Session&, PcscdBench&);
};

// Lets gtest print the parameter as its name instead of as raw bytes.
void PrintTo(const BenchScript& script, std::ostream* out) {
    *out << script.name;
}

class PcscdBenchScriptTest : public PcscdBenchFixture,
                             public testing::WithParamInterface<BenchScript> {};

TEST_P(PcscdBenchScriptTest, FaultReachesTheReaderThroughPcscd) {
    // Each case starts with its scripted card inserted, present and connected, so the check sees
    // only the fault.
    Bench().InsertCard(CardWith(GetParam().script));
    Session session(SystemPcscApi(), PcscdBench::ReaderName(0));
    ASSERT_NE(session.WaitFor(SCARD_STATE_PRESENT), 0u);
    ASSERT_EQ(session.Connect(), SCARD_S_SUCCESS);
    GetParam().check(session, Bench());
}

// The last lambda names each instance after its script, so a failure names its fault.
INSTANTIATE_TEST_SUITE_P(
    Scripts, PcscdBenchScriptTest,
    testing::Values(
        BenchScript{
            "NotThaiIdCard", [](ThaiIdCardScript& s) { s.notThaiIdCard = true; },
            [](Session& session, PcscdBench&) { EXPECT_EQ(session.Transmit(kSelect), "6A 82"); }},
        BenchScript{"Atr3B67", [](ThaiIdCardScript& s) { s.atr3B67 = true; },
                    [](Session& session, PcscdBench&) {
                        DWORD state = 0;
                        ByteString atr;
                        ASSERT_EQ(session.Status(state, atr), SCARD_S_SUCCESS);
                        EXPECT_EQ(SpacedHex(atr), SpacedHex(ThaiIdCardAtr3B67()));
                        session.Transmit(kSelect);
                        session.Transmit(kReadCid);
                        // This follow-up carries 01 where kGetCid has 00, and it still returns the
                        // full answer.
                        EXPECT_EQ(session.Transmit(HexBytes("00 C0 00 01 0D")), kCidAnswer);
                    }},
        BenchScript{"T1Card", [](ThaiIdCardScript& s) { s.answersAtOnce = true; },
                    [](Session& session, PcscdBench&) {
                        EXPECT_EQ(session.Protocol(), static_cast<DWORD>(SCARD_PROTOCOL_T1));
                        // A card that answers at once is connected with T1 and returns data and 90
                        // 00 straight away, with no follow-up.
                        EXPECT_EQ(session.Transmit(kSelect), "90 00");
                        EXPECT_EQ(session.Transmit(kReadCid), kCidAnswer);
                    }},
        BenchScript{"RemovedAfterTwoCommands", [](ThaiIdCardScript& s) { s.removeAfterApdus = 2; },
                    [](Session& session, PcscdBench& bench) {
                        EXPECT_EQ(session.Transmit(kSelect), "61 0A");
                        EXPECT_EQ(session.Transmit(kReadCid), "61 0D");
                        // Before pcscd notices, vpcd fails the exchange or, now and
                        // then, passes it with an empty answer.
                        const std::string gone = session.Transmit(kGetCid);
                        EXPECT_TRUE(gone == "Transaction failed." || gone.empty()) << gone;
                        // WaitUntilOut lets the virtual card leave first; only after pcscd shows
                        // EMPTY does Transmit report the removal in words.
                        EXPECT_TRUE(bench.Card()->WaitUntilOut(5s));
                        EXPECT_NE(session.WaitFor(SCARD_STATE_EMPTY), 0u);
                        EXPECT_EQ(session.Transmit(kGetCid), "Card was removed.");
                    }},
        BenchScript{"EndlessMoreData", [](ThaiIdCardScript& s) { s.endlessMoreData = true; },
                    [](Session& session, PcscdBench&) {
                        session.Transmit(kSelect);
                        session.Transmit(kReadCid);
                        // The card never stops announcing more data; 40 rounds show each follow-up
                        // still answers the same.
                        for (int round = 0; round < 40; ++round) {
                            ASSERT_EQ(session.Transmit(kGetCid), "61 0D") << round;
                        }
                    }}),
    [](const testing::TestParamInfo<BenchScript>& info) { return info.param.name; });

TEST_F(PcscdBenchTest, SwappedCardShowsOnlyAsACounterStepOfTwo) {
    Bench().InsertCard();
    Session session(SystemPcscApi(), PcscdBench::ReaderName(0));
    const DWORD before = session.WaitFor(SCARD_STATE_PRESENT);
    ASSERT_NE(before, 0u);
    Bench().InsertCard(CardWith([](ThaiIdCardScript& s) { s.atr3B67 = true; }));
    DWORD after = before;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // A second insertion with no removal swaps the card. Zero-timeout polls every 20 ms run until
    // the event count has moved by two (one out, one in) or five seconds pass.
    while ((after >> 16) < (before >> 16) + 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        after = session.Wait(SCARD_STATE_UNAWARE, 0).second;
    }
    EXPECT_EQ((after >> 16) - (before >> 16), 2u);
    EXPECT_NE(after & SCARD_STATE_PRESENT, 0u);
    EXPECT_EQ(SpacedHex(session.WaitAtr()), SpacedHex(ThaiIdCardAtr3B67()));
}

TEST_F(PcscdBenchTest, DaemonDeathFailsThePendingWaitAndARestartListsTheReadersAgain) {
    Session session(SystemPcscApi(), PcscdBench::ReaderName(0));
    const DWORD empty = session.WaitFor(SCARD_STATE_EMPTY);
    std::pair<LONG, DWORD> pending{};
    // The waiter blocks on the known EMPTY state for up to ten seconds, so it is still pending
    // when the daemon stops.
    std::thread waiter([&] { pending = session.Wait(empty, 10000); });
    Bench().StopDaemon();
    waiter.join();
    // Mostly SCARD_F_COMM_ERROR or SCARD_E_NO_SERVICE; a wait that meets pcscd's shutdown
    // halfway may even get SCARD_W_SECURITY_VIOLATION.
    EXPECT_NE(pending.first, SCARD_S_SUCCESS);
    EXPECT_NE(pending.first, SCARD_E_TIMEOUT);
    // The old context stays dead after the failure; only a new session after the restart can wait
    // again.
    EXPECT_EQ(session.Wait(empty, 0).first, SCARD_E_NO_SERVICE);

    Bench().StartDaemon();
    Session fresh(SystemPcscApi(), PcscdBench::ReaderName(0));
    EXPECT_EQ(fresh.Established(), SCARD_S_SUCCESS);
    EXPECT_NE(fresh.WaitFor(SCARD_STATE_EMPTY), 0u);
}

class PcscdBenchApduLogTest : public PcscdBenchFixture {
protected:
    // Turns on APDU logging in the daemon for this suite only.
    PcscdBenchOptions BenchOptions() const override { return {.logApdus = true}; }
};

TEST_F(PcscdBenchApduLogTest, DaemonLogShowsEveryApdu) {
    Bench().InsertCard();
    Session session(SystemPcscApi(), PcscdBench::ReaderName(0));
    ASSERT_NE(session.WaitFor(SCARD_STATE_PRESENT), 0u);
    ASSERT_EQ(session.Connect(), SCARD_S_SUCCESS);
    EXPECT_EQ(session.Transmit(kSelect), "61 0A");
    const std::string log = Bench().DaemonLog();
    EXPECT_NE(log.find("00 A4 04 00 08 A0 00 00 00 54 48 00 01"), std::string::npos) << log;
    EXPECT_NE(log.find("61 0A"), std::string::npos) << log;
}

// The same calls on pcscd with the virtual card and on the scripted card, step by step: the
// two must answer alike, or tests on the scripted card would prove nothing.
std::vector<std::string> CommonScenario(PcscApi& api, const std::string& reader,
                                        const std::function<void(ThaiIdCardModel)>& insert,
                                        const std::function<void()>& remove) {
    std::vector<std::string> steps;
    // Each step is a label, the result's text and optional detail, so the two runs compare line by
    // line and a difference names its step.
    const auto note = [&steps](const std::string& step, LONG result, const std::string& more = {}) {
        steps.push_back(step + ": " + pcsc_stringify_error(result) +
                        (more.empty() ? "" : " " + more));
    };
    // State words as eight hex digits, so the event count and the flags both show in the record.
    const auto word = [](DWORD state) {
        char text[16];
        std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(state));
        return std::string(text);
    };
    Session session(api, reader);
    note("establish", session.Established());
    DWORD length = 0;
    // A null buffer asks only for the size; the result code is what gets compared.
    note("list", api.ListReaders(session.Context(), nullptr, nullptr, &length));
    auto [result, state] = session.Wait(SCARD_STATE_UNAWARE, 0);
    note("first wait", result, word(state));
    // Waiting on the state just seen, with a 10 ms timeout, records what an unchanged reader
    // gives.
    note("wait unchanged", session.Wait(state & ~DWORD{SCARD_STATE_CHANGED}, 10).first);
    note("wait unknown reader", session.Wait(SCARD_STATE_UNAWARE, 0, "No Such Reader").first);
    // Calls that fail before any card: connecting to an empty reader and cancelling with no wait
    // pending.
    note("connect without card", session.Connect());
    note("cancel without wait", api.Cancel(session.Context()));

    insert(ThaiIdCardModel());
    steps.push_back("present " + word(session.WaitFor(SCARD_STATE_PRESENT)) + " atr " +
                    SpacedHex(session.WaitAtr()));
    note("connect", session.Connect(), std::to_string(session.Protocol()));
    // A zero-timeout wait after connecting records how the state word shows the card in use.
    note("in use", SCARD_S_SUCCESS, word(session.Wait(SCARD_STATE_UNAWARE, 0).second));
    BYTE attribute[64];
    DWORD attributeLength = sizeof attribute;
    note("atr attribute",
         api.GetAttrib(session.Card(), SCARD_ATTR_ATR_STRING, attribute, &attributeLength));
    DWORD status = 0;
    ByteString atr;
    note("status", session.Status(status, atr), word(status) + " " + SpacedHex(atr));
    steps.push_back("select " + session.Transmit(kSelect));
    steps.push_back("read " + session.Transmit(kReadCid));
    steps.push_back("get response " + session.Transmit(kGetCid));
    // Sends with the T1 PCI whatever protocol was negotiated, to record what a mismatch gives.
    steps.push_back("wrong protocol " + session.Transmit(kSelect, SCARD_PCI_T1));
    SCARDHANDLE other = 0;
    DWORD protocol = 0;
    // A second, exclusive connection while the first holds the card shared.
    note("exclusive while shared",
         api.Connect(session.Context(), reader.c_str(), SCARD_SHARE_EXCLUSIVE, SCARD_PROTOCOL_T0,
                     &other, &protocol));
    note("disconnect", session.Disconnect());
    note("disconnect again", session.Disconnect());
    note("reconnect", session.Connect());

    // After removal the session still holds its handle. Transmit, status and disconnect on it are
    // recorded, then Forget drops the handle so the destructor does not disconnect again.
    remove();
    steps.push_back("empty " + word(session.WaitFor(SCARD_STATE_EMPTY)));
    steps.push_back("transmit to the removed card " + session.Transmit(kSelect));
    note("status of the removed card", session.Status(status, atr));
    note("disconnect the removed card", session.Disconnect());
    session.Forget();

    // This card leaves after answering one command, so the select gets a last answer and the
    // reader then turns empty.
    ThaiIdCardScript leaves;
    leaves.removeAfterApdus = 1;
    insert(ThaiIdCardModel(ThaiIdCardImage(DefaultThaiIdCardFixture()), leaves));
    steps.push_back("present again " + word(session.WaitFor(SCARD_STATE_PRESENT)));
    note("connect", session.Connect());
    steps.push_back("last answer " + session.Transmit(kSelect));
    steps.push_back("left " + word(session.WaitFor(SCARD_STATE_EMPTY)));
    steps.push_back("after leaving " + session.Transmit(kSelect));
    return steps;
}

TEST_F(PcscdBenchTest, ScriptedPcscAnswersAsPcscdWithTheVirtualCardDoes) {
    PcscdBench& bench = Bench();
    const std::vector<std::string> real = CommonScenario(
        SystemPcscApi(), PcscdBench::ReaderName(0),
        [&bench](ThaiIdCardModel card) { bench.InsertCard(std::move(card)); },
        [&bench] { bench.RemoveCard(); });

    ScriptedPcsc scripted;
    const std::vector<std::string> mirrored = CommonScenario(
        scripted, ScriptedPcsc::kReaderName,
        [&scripted](ThaiIdCardModel card) { scripted.InsertCard(std::move(card)); },
        [&scripted] { scripted.RemoveCard(); });

    // The step lists must match exactly; a mismatch prints both.
    EXPECT_EQ(mirrored, real);
}

TEST(PcscdBenchNamespaceTest, BenchIsPrivateToItsThreadAndLeavesNoTrace) {
    struct stat before {};
    // The inode of /proc/thread-self/ns/net identifies the calling thread's network namespace.
    ASSERT_EQ(::stat("/proc/thread-self/ns/net", &before), 0);
    for (int round = 0; round < 2; ++round) {
        std::unique_ptr<PcscdBench> bench;
        try {
            bench = std::make_unique<PcscdBench>();
        } catch (const PcscdBenchRefused& refused) {
            // A host that refuses to build the bench skips the test instead of failing it.
            GTEST_SKIP() << refused.what();
        }
        struct stat inside {};
        ASSERT_EQ(::stat("/proc/thread-self/ns/net", &inside), 0);
        EXPECT_NE(inside.st_ino, before.st_ino);
        struct stat socket {};
        // Inside the bench, the pcscd socket path exists.
        EXPECT_EQ(::stat("/run/pcscd/pcscd.comm", &socket), 0);

        struct stat otherThread {};
        std::thread([&otherThread] { ::stat("/proc/thread-self/ns/net", &otherThread); }).join();
        EXPECT_EQ(otherThread.st_ino, inside.st_ino) << "threads started inside stay inside";
        // Destroying the bench must return the thread to its first namespace; two rounds show this
        // repeats.
        bench.reset();

        struct stat after {};
        ASSERT_EQ(::stat("/proc/thread-self/ns/net", &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "round " << round;
    }
}

}  // namespace
}  // namespace mirun::test

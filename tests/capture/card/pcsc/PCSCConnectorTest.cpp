/*
 * Tests the PC/SC card connector against three layers: a fake API whose results each test sets, a
 * scripted layer that behaves like pcsc-lite with a virtual reader and card, and a real pcscd
 * bench. EventLog hooks the connector's event callbacks and records each event by short name, so a
 * test compares the order of names it expects. The connector's watch thread posts reader-state
 * changes to the main thread, so tests pump events until a count is reached, or for a fixed time,
 * before checking. State words are built by Word, which puts an event counter above the state
 * flags.
 */
#include "capture/card/pcsc/PCSCConnector.h"

#include <algorithm>
#include <future>
#include <memory>

#include <PCSC/reader.h>
#include <gtest/gtest.h>

#include "capture/card/pcsc/GsmHelper.h"
#include "tests/capture/card/pcsc/FakePcscApi.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/PcscdBenchFixture.h"
#include "tests/support/ScriptedPcsc.h"
#include "tools/standin/card/ThaiIdCardFixture.h"
#include "tools/standin/card/ThaiIdCardLayout.h"
#include "tools/standin/card/ThaiIdCardModel.h"

namespace mirun {
namespace {

using namespace std::chrono_literals;
using test::FakePcscApi;
using test::PumpEventsFor;
using test::PumpEventsUntil;

// Both words carry SCARD_STATE_CHANGED, as a wait that reports a change would return them; kEmpty
// is an empty reader and kPresent a reader with a card in it.
constexpr std::uint32_t kEmpty = SCARD_STATE_EMPTY | SCARD_STATE_CHANGED;
constexpr std::uint32_t kPresent = SCARD_STATE_PRESENT | SCARD_STATE_CHANGED;

// Packs a reader state word with the event counter in the upper 16 bits and the flags in the lower
// ones. For example, Word(kPresent, 3) is 3 << 16, which is 0x30000, or-ed with kPresent's flags.
std::uint32_t Word(std::uint32_t flags, std::uint32_t counter) {
    return counter << 16 | flags;
}

// One OnError call: where the error arose, its raw code, and whether the sender was the hooked
// connector.
struct ErrorEvent {
    TErrSource source;
    std::uint32_t code;
    bool fromConnector;
};

// Records the connector's events in order, by short names.
struct EventLog {
    std::vector<std::string> names;
    std::vector<ErrorEvent> errors;

    // Replaces the connector's callbacks, so any handler set before is lost; a test that wraps
    // one, as ConnectOnInsert does, must do so after Hook.
    void Hook(TPCSCConnector& connector) {
        // Builds one recording handler per event name; each checks that the sender is this
        // connector before logging the name.
        auto record = [this, &connector](const char* name) {
            return [this, &connector, name](QObject* sender) {
                EXPECT_EQ(sender, &connector);
                names.push_back(name);
            };
        };
        connector.OnCardInserted = record("inserted");
        connector.OnCardActive = record("active");
        connector.OnCardRemoved = record("removed");
        connector.OnCardInvalid = record("invalid");
        connector.OnReaderWaiting = record("waiting");
        connector.OnReaderListChange = record("list");
        // Errors go into both lists: "error" keeps their place among the other events, and errors
        // keeps the details.
        connector.OnError = [this, &connector](QObject* sender, TErrSource source,
                                               std::uint32_t code) {
            names.push_back("error");
            errors.push_back({source, code, sender == &connector});
        };
    }
};

class PCSCConnectorTest : public testing::Test {
protected:
    void SetUp() override {
        // The connector runs on the fake API, so every PC/SC result below is whatever the test set
        // on api.
        connector = std::make_unique<TPCSCConnector>(nullptr, api);
        events.Hook(*connector);
    }

    // Init, first reader, watching; the "list" event is dropped from the log.
    void OpenFirstReader() {
        // After Init has listed the readers; the "list" event is already logged at this point and
        // is cleared below.
        ASSERT_TRUE(connector->Init());
        connector->SetUseReaderNum(0);
        ASSERT_TRUE(connector->Open());
        // Clears everything logged so far, so what Open itself posted synchronously is dropped
        // too; events from the watch thread arrive later through pumping.
        events.names.clear();
    }

    // The station's way: connect from the insertion handler.
    void ConnectOnInsert() {
        // Keeps the recording handler and chains Connect after it, so the log still shows
        // "inserted". Call this before the card goes in, or the insertion is only logged.
        auto recordInsert = connector->OnCardInserted;
        connector->OnCardInserted = [this, recordInsert](QObject* sender) {
            recordInsert(sender);
            connector->Connect();
        };
    }

    bool EventsReach(std::size_t count) {
        return PumpEventsUntil([&] { return events.names.size() >= count; });
    }

    FakePcscApi api;
    std::unique_ptr<TPCSCConnector> connector;
    EventLog events;
};

TEST_F(PCSCConnectorTest, InitListsReadersSeparatedByNuls) {
    struct Case {
        const char* name;
        std::string list;
        std::vector<std::string> readers;
    };
    std::string twelve;
    std::vector<std::string> eleven;
    for (int i = 0; i < 12; ++i) {
        // Each name ends with its own NUL, as PC/SC multi-strings do; the last one gets a second
        // NUL below.
        twelve += "Reader " + std::to_string(i) + std::string(1, '\0');
        // The expected list stops at eleven names, so the connector keeps at most eleven of the
        // twelve readers.
        if (i < 11) {
            eleven.push_back("Reader " + std::to_string(i));
        }
    }
    twelve += std::string(1, '\0');
    // The second case starts with a NUL and has a run of three between names: empty entries are
    // skipped rather than ending the list. The third has no terminator at all and still yields one
    // reader.
    const Case cases[] = {
        {"two readers", std::string("A\0B\0\0", 5), {"A", "B"}},
        {"runs of NULs", std::string("\0A\0\0\0B\0\0", 8), {"A", "B"}},
        {"no final NUL", std::string("Only", 4), {"Only"}},
        {"twelve readers", twelve, eleven},
    };
    for (const auto& c : cases) {
        api.readerNames = c.list;
        // Init is called once per case on the same connector, so each case checks that a new list
        // replaces the old one and posts one "list" event.
        events.names.clear();
        EXPECT_TRUE(connector->Init()) << c.name;
        EXPECT_EQ(connector->ReaderList(), c.readers) << c.name;
        EXPECT_EQ(connector->NumReaders(), static_cast<int>(c.readers.size())) << c.name;
        EXPECT_EQ(events.names, std::vector<std::string>{"list"}) << c.name;
    }
}

TEST_F(PCSCConnectorTest, InitWithAnEmptyNameListIsFalseWithoutAnEvent) {
    // Only terminators: no name survives, so Init fails, yet no error event is posted either.
    api.readerNames = std::string("\0\0", 2);
    EXPECT_FALSE(connector->Init());
    EXPECT_EQ(connector->NumReaders(), 0);
    EXPECT_TRUE(events.names.empty());
}

TEST_F(PCSCConnectorTest, InitFailuresReportTheirSourceAndCode) {
    // The first Init fails at establishing its context, the second at listing readers; both are
    // reported with the init source.
    api.establishResult = SCARD_E_NO_SERVICE;
    EXPECT_FALSE(connector->Init());
    api.establishResult = SCARD_S_SUCCESS;
    api.listResult = SCARD_E_NO_READERS_AVAILABLE;
    EXPECT_FALSE(connector->Init());
    ASSERT_EQ(events.errors.size(), 2u);
    EXPECT_EQ(events.errors[0].source, esInit);
    // The codes are the raw values of the two results set above, in the order they failed.
    EXPECT_EQ(events.errors[0].code, 0x8010001Du);
    EXPECT_EQ(events.errors[1].source, esInit);
    EXPECT_EQ(events.errors[1].code, 0x8010002Eu);
    EXPECT_EQ(connector->NumReaders(), 0);
}

TEST_F(PCSCConnectorTest, InitAgainKeepsTheChosenReaderAndReleasesTheOldContext) {
    ASSERT_TRUE(connector->Init());
    connector->SetUseReaderNum(1);
    // The new list has one reader only, yet the index and the name chosen from the first list are
    // kept.
    api.readerNames = std::string("Other\0", 6);
    ASSERT_TRUE(connector->Init());
    EXPECT_EQ(connector->UseReaderNum(), 1);
    EXPECT_EQ(connector->SelectedReaderName(), "Virtual PCD 00 01");
    // Two Inits established two contexts; one open context means the first was released when Init
    // ran again.
    EXPECT_EQ(api.OpenContexts(), 1);
}

TEST_F(PCSCConnectorTest, ChoosingAReader) {
    ASSERT_TRUE(connector->Init());
    connector->SetUseReaderNum(0);
    ASSERT_TRUE(connector->Open());
    // Setting the index already in use leaves the open watch alone.
    connector->SetUseReaderNum(0);  // the same value closes nothing
    EXPECT_TRUE(connector->Opened());

    // The fake's default list has two readers, so index 2 is past its end; the connector then
    // closes and falls back to -1, with no name.
    connector->SetUseReaderNum(2);  // past the list's end
    EXPECT_FALSE(connector->Opened());
    EXPECT_EQ(connector->UseReaderNum(), -1);
    EXPECT_EQ(connector->SelectedReaderName(), "");
    // With no reader chosen, neither Open nor Connect reaches the API, so no reader is ever
    // connected.
    EXPECT_FALSE(connector->Open());
    EXPECT_FALSE(connector->Connect());
    EXPECT_TRUE(api.ConnectedReaders().empty());

    connector->SetUseReaderNum(1);
    // A negative index other than -1 is also brought back to -1.
    connector->SetUseReaderNum(-3);
    EXPECT_EQ(connector->UseReaderNum(), -1);
}

TEST_F(PCSCConnectorTest, OpenNeedsAValidContext) {
    api.readerNames = std::string("A\0", 2);
    // Before Init there is no context and no chosen reader, so Open fails at once.
    EXPECT_FALSE(connector->Open());  // no reader chosen, no context
    ASSERT_TRUE(connector->Init());
    connector->SetUseReaderNum(0);
    // Set after Init, so only the context that Open establishes for the watch fails; Init's own
    // context is fine.
    api.establishResult = SCARD_E_NO_MEMORY;  // the watch's own context
    EXPECT_FALSE(connector->Open());
    EXPECT_FALSE(connector->Opened());
}

TEST_F(PCSCConnectorTest, StateWordsBecomeEvents) {
    struct Case {
        const char* name;
        std::uint32_t old, now;
        std::vector<std::string> events;
    };
    // State flags with no counter: mute means a card that does not answer, inUse a card another
    // handle is connected to.
    const std::uint32_t mute = SCARD_STATE_PRESENT | SCARD_STATE_MUTE;
    const std::uint32_t inUse = SCARD_STATE_PRESENT | SCARD_STATE_INUSE;
    // Old word 0 stands for the first wait, when nothing was known yet. The counter decides swaps:
    // with a card present in both words, a step of one posts nothing, while a step of two, as from
    // 1 to 3 or across the 16-bit wrap from 0xFFFF to 1, counts as a removal and an insertion.
    const Case cases[] = {
        {"card in at the first wait", 0, Word(kPresent, 1), {"inserted"}},
        {"reader empty at the first wait", 0, Word(kEmpty, 0), {"waiting"}},
        {"card out", Word(kPresent, 1), Word(kEmpty, 2), {"removed", "waiting"}},
        {"card in", Word(kEmpty, 2), Word(kPresent, 3), {"inserted"}},
        {"mute card", Word(kEmpty, 0), Word(mute, 1), {"invalid"}},
        {"ignored reader", 0, SCARD_STATE_IGNORE | SCARD_STATE_PRESENT, {}},
        {"swapped card", Word(kPresent, 1), Word(kPresent, 3), {"removed", "inserted"}},
        {"swapped across the wrap",
         Word(kPresent, 0xFFFF),
         Word(kPresent, 1),
         {"removed", "inserted"}},
        {"swapped for a mute card", Word(kPresent, 1), Word(mute, 3), {"invalid", "removed"}},
        {"only the counter moved", Word(kPresent, 1), Word(kPresent, 2), {}},
        {"card taken in use", Word(kPresent, 1), Word(inUse, 1), {}},
    };
    for (const auto& c : cases) {
        events.names.clear();
        // Called directly, without the watch thread, so the events are logged synchronously and
        // need no pumping.
        connector->ProcessReaderState(c.old, c.now);
        EXPECT_EQ(events.names, c.events) << c.name;
    }
}

TEST_F(PCSCConnectorTest, AttributesTheReaderAnswersAreTaken) {
    // Every attribute the connector asks for is answered here, while the status call below fails,
    // so the values can only come from the reader attributes.
    api.attributes[SCARD_ATTR_ATR_STRING] = HexTextToBytes("3B 67 00 00 A9 00 00 00 00");
    api.attributes[SCARD_ATTR_VENDOR_NAME] = "Maker";
    api.attributes[SCARD_ATTR_VENDOR_IFD_SERIAL_NO] = "SN-1";
    // The protocol attribute is four bytes, read as a little-endian number; 2 here is expected to
    // come back as T=1.
    api.attributes[SCARD_ATTR_CURRENT_PROTOCOL_TYPE] = ByteString("\x02\x00\x00\x00", 4);
    // A one-byte ICC type; the value 1 is expected to map to the name "ISO7816A".
    api.attributes[SCARD_ATTR_ICC_TYPE_PER_ATR] = ByteString("\x01", 1);
    api.statusResult = SCARD_E_READER_UNAVAILABLE;
    ASSERT_TRUE(connector->Init());
    connector->SetUseReaderNum(0);
    ASSERT_TRUE(connector->Connect());
    connector->GetReaderAttributes();
    EXPECT_EQ(connector->AttrCardATR(), HexTextToBytes("3B 67 00 00 A9 00 00 00 00"));
    EXPECT_EQ(connector->AttrVendorName(), "Maker");
    EXPECT_EQ(connector->AttrVendorSerial(), "SN-1");
    EXPECT_EQ(connector->AttrProtocol(), SCARD_PROTOCOL_T1);
    EXPECT_EQ(connector->AttrICCType(), "ISO7816A");
}

TEST_F(PCSCConnectorTest, ProtocolComesFromTheConnectWhenNothingElseTellsIt) {
    // No status and no attributes on the fake, so the only source left for the protocol is the one
    // the connect call returns; the ATR stays empty.
    api.statusResult = SCARD_E_READER_UNAVAILABLE;
    api.connectProtocol = SCARD_PROTOCOL_T1;
    ConnectOnInsert();
    OpenFirstReader();
    api.SetReaderState(Word(kPresent, 1));
    // "active" follows "inserted" only once Connect from the insertion handler has found a
    // protocol.
    ASSERT_TRUE(EventsReach(2));
    EXPECT_EQ(events.names, (std::vector<std::string>{"inserted", "active"}));
    EXPECT_EQ(connector->AttrProtocol(), SCARD_PROTOCOL_T1);
    EXPECT_EQ(connector->AttrCardATR(), "");
}

TEST_F(PCSCConnectorTest, NoActiveCardWithoutAProtocol) {
    api.statusResult = SCARD_E_READER_UNAVAILABLE;
    // Connect succeeds but reports no protocol, so the card stays connected yet is never announced
    // as active.
    api.connectProtocol = 0;
    ConnectOnInsert();
    OpenFirstReader();
    api.SetReaderState(Word(kPresent, 1));
    ASSERT_TRUE(EventsReach(1));
    // Gives a late "active" time to arrive before checking that it never does.
    PumpEventsFor(100ms);
    EXPECT_EQ(events.names, std::vector<std::string>{"inserted"});
    EXPECT_TRUE(connector->Connected());
}

// pcscd resets whatever card is in the slot by then: a card swapped in before pcscd saw it
// was powered up twice, and the second power-up broke the read under way.
TEST_F(PCSCConnectorTest, ConnectionOfARemovedCardEndsWithoutAReset) {
    ConnectOnInsert();
    OpenFirstReader();
    api.SetReaderState(Word(kPresent, 1));
    ASSERT_TRUE(EventsReach(1));
    ASSERT_TRUE(connector->Connected());
    api.SetReaderState(Word(kEmpty, 2));
    // The removal alone, with no call from the test, must end the connection.
    ASSERT_TRUE(PumpEventsUntil([&] { return !connector->Connected(); }));
    ASSERT_EQ(api.Disconnects().size(), 1u);
    // The disconnect leaves the card, so whatever card is in the slot by then is not reset.
    EXPECT_EQ(api.Disconnects()[0].second, static_cast<DWORD>(SCARD_LEAVE_CARD));
}

// The same for a transmit given up on: its connection ends once the card is taken out, when
// the next card may already be in the slot and in the middle of its read.
TEST_F(PCSCConnectorTest, ConnectionOfAGivenUpTransmitEndsWithoutAReset) {
    std::promise<void> cardTakenOut;
    // The responder below blocks on this until the test says the card was taken out, and then
    // reports a removed card.
    std::shared_future<void> takenOut = cardTakenOut.get_future().share();
    api.responder = [takenOut](const ByteString&) {
        takenOut.wait();
        return std::pair<LONG, ByteString>(SCARD_W_REMOVED_CARD, ByteString());
    };
    ConnectOnInsert();
    OpenFirstReader();
    api.SetReaderState(Word(kPresent, 1));
    ASSERT_TRUE(EventsReach(1));
    ASSERT_TRUE(connector->Connected());
    // Shorter than the time the responder blocks, so the send gives up while the transmit is still
    // under way.
    connector->TransmitTimeout = 50ms;
    // A transmit that was given up returns no bytes and sets TransmitTimedOut.
    EXPECT_TRUE(connector->SendPduToCard(ByteString("\x00\xA4\x04\x00", 4)).empty());
    ASSERT_TRUE(connector->TransmitTimedOut());
    // While the exchange is stuck its connection stays open; no disconnect is made yet.
    EXPECT_TRUE(api.Disconnects().empty());

    cardTakenOut.set_value();
    // Releasing the responder lets the stuck exchange finish; only then is its connection ended,
    // and without a reset.
    ASSERT_TRUE(PumpEventsUntil([&] { return !connector->ExchangeStuck(); }));
    ASSERT_EQ(api.Disconnects().size(), 1u);
    EXPECT_EQ(api.Disconnects()[0].second, static_cast<DWORD>(SCARD_LEAVE_CARD));
}

TEST_F(PCSCConnectorTest, EachPostedChangeCarriesItsOwnWord) {
    OpenFirstReader();
    // The first wait returns the empty reader at once; a second wait call means the watch is
    // blocked in a new wait.
    ASSERT_TRUE(PumpEventsUntil([&] { return api.WaitCalls() >= 2; }));  // empty reader seen
    // Lets the "waiting" posted for the empty reader arrive so the clear below removes it.
    PumpEventsFor(20ms);
    events.names.clear();
    const int waits = api.WaitCalls();
    api.SetReaderState(Word(kPresent, 1));
    // Waits until the watch has taken the insertion before setting the removal, so both changes
    // are posted before the main thread runs either. Each event must then come from the word its
    // post carried, not from the reader's latest state.
    for (int i = 0; i < 500 && api.WaitCalls() <= waits; ++i) {
        std::this_thread::sleep_for(2ms);  // the watch has taken the insertion
    }
    api.SetReaderState(Word(kEmpty, 2));
    for (int i = 0; i < 500 && api.WaitCalls() <= waits + 1; ++i) {
        std::this_thread::sleep_for(2ms);  // and the removal
    }
    ASSERT_TRUE(EventsReach(3));
    EXPECT_EQ(events.names, (std::vector<std::string>{"inserted", "removed", "waiting"}));
}

TEST_F(PCSCConnectorTest, AnUnchangedWordPostsNothing) {
    api.SetReaderState(Word(kPresent, 1));
    OpenFirstReader();
    ASSERT_TRUE(EventsReach(1));
    const int waits = api.WaitCalls();
    // The wait returns with the same word it had, which must post no event.
    api.WakeUnchanged();
    ASSERT_TRUE(PumpEventsUntil([&] { return api.WaitCalls() > waits; }));
    PumpEventsFor(50ms);
    EXPECT_EQ(events.names, std::vector<std::string>{"inserted"});
}

TEST_F(PCSCConnectorTest, ConnectResults) {
    struct Case {
        LONG result;
        bool connected;
        // The first line, naming the reader, is logged on every connect; logLine is the second
        // line, if any.
        const char* logLine;  // nullptr: none beyond the reader's name
        bool error;
    };
    // A sharing violation or a removed card fails the connect with a log line but no error event;
    // only the last result is reported through OnError, with its raw code and no second log line.
    const Case cases[] = {
        {SCARD_S_SUCCESS, true, "ConnectSelectedReader -> SCARD_S_SUCCESS", false},
        {SCARD_E_SHARING_VIOLATION, false, "ConnectSelectedReader -> SCARD_E_SHARING_VIOLATION",
         false},
        {SCARD_W_REMOVED_CARD, false, "ConnectSelectedReader -> SCARD_W_REMOVED_CARD", false},
        {SCARD_E_NO_SMARTCARD, false, nullptr, true},
    };
    ASSERT_TRUE(connector->Init());
    connector->SetUseReaderNum(0);
    for (const auto& c : cases) {
        // Each case gets a fresh capture, so lines[0] is always this connect's first line.
        test::CapturedLog log;
        events.errors.clear();
        api.connectResult = c.result;
        EXPECT_EQ(connector->Connect(), c.connected) << std::hex << c.result;
        EXPECT_EQ(connector->Connected(), c.connected) << std::hex << c.result;
        const auto lines = log.Messages();
        ASSERT_GE(lines.size(), 1u);
        EXPECT_EQ(lines[0], "ConnectSelectedReader -> Virtual PCD 00 00");
        if (c.logLine) {
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_EQ(lines[1], c.logLine);
        } else {
            EXPECT_EQ(lines.size(), 1u);
        }
        ASSERT_EQ(events.errors.size(), c.error ? 1u : 0u) << std::hex << c.result;
        if (c.error) {
            EXPECT_EQ(events.errors[0].source, esConnect);
            EXPECT_EQ(events.errors[0].code, static_cast<std::uint32_t>(c.result));
        }
        // Ends each case's connection so the next connect starts from a disconnected state.
        connector->Disconnect();
    }
}

TEST_F(PCSCConnectorTest, ConnectAgainDisconnectsFirst) {
    ASSERT_TRUE(connector->Init());
    connector->SetUseReaderNum(0);
    ASSERT_TRUE(connector->Connect());
    // The second Connect ends the first connection itself, with one disconnect that resets the
    // card, unlike the removal path that leaves it.
    ASSERT_TRUE(connector->Connect());
    ASSERT_EQ(api.Disconnects().size(), 1u);
    EXPECT_EQ(api.Disconnects()[0].second, static_cast<DWORD>(SCARD_RESET_CARD));
}

// Close must not hang on the watch: a pending wait ends by cancel, or by its time-out when
// the cancel is lost. Nothing of the stopped watch is delivered afterwards.
TEST_F(PCSCConnectorTest, CloseJoinsTheWatchWhileAWaitIsPending) {
    // The first round lets the cancel end the pending wait; the second loses every cancel, so
    // Close returns only once the wait times out.
    for (bool loseCancel : {false, true}) {
        if (loseCancel) {
            api.LoseCancels();
        }
        // The second round calls Init again on the same connector, which releases the first
        // round's context.
        OpenFirstReader();
        // A second wait call means the watch is blocked in a wait when Close is called.
        ASSERT_TRUE(PumpEventsUntil([&] { return api.WaitCalls() >= 2; }));
        {
            test::HangGuard guard("Close with a pending wait");
            connector->Close();
        }
        EXPECT_FALSE(connector->Opened());
        // What is left is the context Init established; the watch's own was released by Close.
        EXPECT_EQ(api.OpenContexts(), 1);  // the watch released its own
        events.names.clear();
        // Anything the stopped watch had posted would be delivered during this pump; nothing may
        // arrive.
        PumpEventsFor(50ms);
        EXPECT_TRUE(events.names.empty()) << loseCancel;
    }
    // Close cancelled once in each round, even when the cancel was lost.
    EXPECT_GE(api.CancelCalls(), 2);
}

// A reader unplugged and plugged back: waits fail for a while, then work again.
TEST_F(PCSCConnectorTest, WatchingGoesOnWhenWaitsWorkAgain) {
    OpenFirstReader();
    // From now on every wait fails; the watch reports the failure and must keep trying.
    api.SetWaitFailure(SCARD_E_NO_SERVICE);
    ASSERT_TRUE(EventsReach(1));
    // Waits work again, and the next state word shows a card; the insertion must still be seen,
    // within five seconds.
    api.SetWaitFailure(SCARD_S_SUCCESS);
    api.SetReaderState(Word(kPresent, 5));
    ASSERT_TRUE(PumpEventsUntil(
        [&] {
            return std::find(events.names.begin(), events.names.end(), "inserted") !=
                   events.names.end();
        },
        5s));
}

// The watch posts; the connector goes before the main thread runs the posts.
TEST_F(PCSCConnectorTest, PostsNeverReachADestroyedConnector) {
    api.SetReaderState(Word(kPresent, 1));
    OpenFirstReader();
    // Gives the watch time to take the present card and post its events, which are still waiting
    // for the main thread.
    for (int i = 0; i < 500 && api.WaitCalls() < 2; ++i) {
        std::this_thread::sleep_for(2ms);
    }
    // Destroying the connector while its posts are queued; pumping must deliver none of them, and
    // every context must be released.
    connector.reset();
    PumpEventsFor(50ms);
    EXPECT_TRUE(events.names.empty());
    EXPECT_EQ(api.OpenContexts(), 0);
}

TEST_F(PCSCConnectorTest, DebugLinesForAttributesAndCardClass) {
    std::vector<std::string> lines;
    connector->OnLogMessage = [&](QObject* sender, const std::string& location,
                                  const std::string& status, const std::string& data) {
        EXPECT_EQ(sender, connector.get());
        lines.push_back(location + "|" + status + "|" + data);
    };
    ASSERT_TRUE(connector->Init());
    connector->SetUseReaderNum(0);
    ASSERT_TRUE(connector->Connect());
    connector->GetReaderAttributes();
    // Debugging is off, so neither the attributes nor this class change log a line.
    connector->SetCardClass(ccUSim);
    EXPECT_TRUE(lines.empty());

    connector->Debugging = true;
    connector->GetReaderAttributes();
    // The class is set twice to the same value, and each call logs a line, even the one that
    // changes nothing.
    connector->SetCardClass(ccGsmSim);
    connector->SetCardClass(ccGsmSim);
    // The ATR line comes from the fake's default ATR; each class line shows the old class and the
    // new one with their values.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "CardAttrib|ATR|3B 68 00 00 00 73 C8 40 12 00 90 00 ",
                         "CardClass|Change|USIM (4) -> GSM SIM (2)",
                         "CardClass|Change|GSM SIM (2) -> GSM SIM (2)",
                     }));
}

TEST_F(PCSCConnectorTest, CardCommandsFollowTheCardClass) {
    struct Case {
        TCardClass cardClass;
        const char* getResponse;
        const char* select;
    };
    // The first four classes get one form of each command, the last three another; the connector
    // switches forms only through SetCardClass.
    const Case cases[] = {
        {ccUnknown, "A0 C0 00 00", "A0 A4 00 00 02"}, {ccGsmSim, "A0 C0 00 00", "A0 A4 00 00 02"},
        {ccJanus, "A0 C0 00 00", "A0 A4 00 00 02"},   {ccOtherApp, "A0 C0 00 00", "A0 A4 00 00 02"},
        {ccUicc, "00 C0 00 00", "00 A4 00 04 02"},    {ccUSim, "00 C0 00 00", "00 A4 00 04 02"},
        {ccTSim, "00 C0 00 00", "00 A4 00 04 02"},
    };
    EXPECT_EQ(connector->CardClass(), ccUnknown);
    // Before any class is set the class is ccUnknown, which uses the first form.
    EXPECT_EQ(connector->CardCommand(TCardCommand::GetStatus), HexTextToBytes("A0 F2 00 00 16"));
    for (const auto& c : cases) {
        connector->SetCardClass(c.cardClass);
        EXPECT_EQ(connector->CardCommand(TCardCommand::GetResponse), HexTextToBytes(c.getResponse));
        EXPECT_EQ(connector->CardCommand(TCardCommand::Select), HexTextToBytes(c.select));
    }
    connector->SetCardClass(ccUicc);
    // GetStatus also changes with the class, as does UnblockChv.
    EXPECT_EQ(connector->CardCommand(TCardCommand::GetStatus), HexTextToBytes("80 F2 00 00"));
    EXPECT_EQ(connector->CardCommand(TCardCommand::UnblockChv), HexTextToBytes("00 2C 00"));
}

// On the scripted PC/SC layer, which mirrors pcsc-lite with vpcd and the virtual card.
class PCSCConnectorScriptedTest : public testing::Test {
protected:
    void SetUp() override {
        // Same connector, but on the scripted layer, whose card follows a script instead of fixed
        // results.
        connector = std::make_unique<TPCSCConnector>(nullptr, pcsc);
        events.Hook(*connector);
        auto recordInsert = connector->OnCardInserted;
        // Connects from the insertion handler, as ConnectOnInsert does for the fake-API tests.
        connector->OnCardInserted = [this, recordInsert](QObject* sender) {
            recordInsert(sender);
            connector->Connect();
        };
    }

    void Open() {
        ASSERT_TRUE(connector->Init());
        connector->SetUseReaderNum(0);
        ASSERT_TRUE(connector->Open());
        // Removes only the first entry, the reader list; any event the watch already posted stays,
        // unlike the fake-API tests, which clear all of them.
        events.names.erase(events.names.begin());  // the reader list
    }

    bool EventsReach(std::size_t count) {
        return PumpEventsUntil([&] { return events.names.size() >= count; });
    }

    // A card built from the default fixture image, behaving as the script says.
    static test::ThaiIdCardModel Card(test::ThaiIdCardScript script) {
        return test::ThaiIdCardModel(test::ThaiIdCardImage(test::DefaultThaiIdCardFixture()),
                                     script);
    }

    test::ScriptedPcsc pcsc;
    std::unique_ptr<TPCSCConnector> connector;
    EventLog events;
};

// The reader refuses the attributes, as vpcd and common USB readers do: the card's status
// gives the ATR and the protocol.
TEST_F(PCSCConnectorScriptedTest, CardPresentAtOpenIsActiveOnceConnected) {
    // The card is in before Open, so the first wait reports it as inserted.
    pcsc.InsertCard();
    Open();
    ASSERT_TRUE(EventsReach(2));
    EXPECT_EQ(events.names, (std::vector<std::string>{"inserted", "active"}));
    EXPECT_TRUE(connector->Connected());
    EXPECT_EQ(connector->AttrCardATR(), test::ThaiIdCardAtr());
    EXPECT_EQ(connector->AttrProtocol(), SCARD_PROTOCOL_T0);
    // The reader refuses the ICC type attribute too, and nothing else provides it, so it stays
    // empty.
    EXPECT_EQ(connector->AttrICCType(), "");
    // The connector keeps the reader's last state word; a card is in, so the present flag is set.
    EXPECT_NE(connector->ReaderState() & SCARD_STATE_PRESENT, 0u);
}

TEST_F(PCSCConnectorScriptedTest, RemovalClearsTheCardBeforeTheEventAndEndsTheConnection) {
    pcsc.InsertCard();
    Open();
    ASSERT_TRUE(EventsReach(2));
    std::string atrAtRemoval = "unset";
    bool connectedAtRemoval = false;
    // Replaces the recording handler, so it logs "removed" itself, and captures the connector's
    // state at the moment the event runs.
    connector->OnCardRemoved = [&](QObject*) {
        events.names.push_back("removed");
        atrAtRemoval = connector->AttrCardATR();
        connectedAtRemoval = connector->Connected();
    };
    const int disconnects = pcsc.CallCount(test::PcscCall::Disconnect);
    pcsc.RemoveCard();
    ASSERT_TRUE(EventsReach(4));
    EXPECT_EQ(events.names, (std::vector<std::string>{"inserted", "active", "removed", "waiting"}));
    // The card's ATR is cleared before the handler runs, while the connection is ended only after
    // it.
    EXPECT_EQ(atrAtRemoval, "");
    EXPECT_TRUE(connectedAtRemoval);  // ended after the handler
    EXPECT_FALSE(connector->Connected());
    EXPECT_EQ(pcsc.CallCount(test::PcscCall::Disconnect), disconnects + 1);

    // A new card in the same reader is connected and activated again.
    pcsc.InsertCard();
    ASSERT_TRUE(EventsReach(6));
    EXPECT_EQ(events.names[4], "inserted");
    EXPECT_EQ(events.names[5], "active");
}

// Swapped between two waits: only the event counter shows it. The next card must be read.
TEST_F(PCSCConnectorScriptedTest, SwappedCardIsRemovedThenInserted) {
    pcsc.InsertCard();
    Open();
    ASSERT_TRUE(EventsReach(2));
    test::ThaiIdCardScript t1;
    // The second card answers at once and uses T=1, so its ATR and protocol differ from the first
    // card's and show that it was read.
    t1.answersAtOnce = true;
    // The swap happens between two waits, so only the counter's step shows it.
    pcsc.SwapCard(Card(t1));
    ASSERT_TRUE(EventsReach(5));
    EXPECT_EQ(events.names,
              (std::vector<std::string>{"inserted", "active", "removed", "inserted", "active"}));
    EXPECT_EQ(connector->AttrCardATR(), test::ThaiIdCardAtrT1());
    EXPECT_EQ(connector->AttrProtocol(), SCARD_PROTOCOL_T1);
}

TEST_F(PCSCConnectorScriptedTest, MuteCardIsInvalidAndNeverInserted) {
    Open();
    ASSERT_TRUE(EventsReach(1));
    test::ThaiIdCardScript mute;
    // A mute card is reported invalid; no insertion is posted, so the handler never connects.
    mute.mute = true;
    pcsc.InsertCard(Card(mute));
    ASSERT_TRUE(EventsReach(2));
    PumpEventsFor(std::chrono::milliseconds(100));
    EXPECT_EQ(events.names, (std::vector<std::string>{"waiting", "invalid"}));
    EXPECT_EQ(pcsc.CallCount(test::PcscCall::Connect), 0);
}

TEST_F(PCSCConnectorScriptedTest, CloseDisconnectsAndStopsWatching) {
    pcsc.InsertCard();
    Open();
    ASSERT_TRUE(EventsReach(2));
    {
        test::HangGuard guard("Close with a card in");
        connector->Close();
    }
    EXPECT_FALSE(connector->Connected());
    EXPECT_FALSE(connector->Opened());
    // The watch is stopped, so the removal must post nothing.
    pcsc.RemoveCard();
    PumpEventsFor(std::chrono::milliseconds(100));
    EXPECT_EQ(events.names, (std::vector<std::string>{"inserted", "active"}));
}

// A failed connect reports its error once its own state is recorded: a handler that
// processes events may connect in between, and that connection is the one kept.
TEST_F(PCSCConnectorScriptedTest, ConnectionMadeInsideAFailedConnectsErrorHandlerIsKept) {
    pcsc.InsertCard();
    ASSERT_TRUE(connector->Init());
    connector->SetUseReaderNum(0);
    // Makes the connect fail with a "not ready" result; the test expects the inner Connect in the
    // handler to succeed.
    pcsc.FailCalls(test::PcscCall::Connect, SCARD_E_NOT_READY);
    int errors = 0;
    // The handler connects only on the first error, so the failed outer Connect reports its error
    // while the inner one is made.
    connector->OnError = [&](QObject*, TErrSource, std::uint32_t) {
        if (++errors == 1) {
            EXPECT_TRUE(connector->Connect());
        }
    };
    // The outer call returns true because the connection made inside its handler is kept rather
    // than overwritten by its own failure.
    EXPECT_TRUE(connector->Connect());
    EXPECT_EQ(errors, 1);
    connector->Disconnect();
    // After the single Disconnect no handle may still hold the reader.
    EXPECT_EQ(pcsc.ReaderState() & SCARD_STATE_INUSE, 0u) << "a connection was left open";
}

// pcscd restarted: the watch finds the reader again on a new context and reports the card
// in it as put in; the connector connects on a new context too.
TEST_F(PCSCConnectorScriptedTest, DaemonRestartIsFollowedByTheCardInTheReader) {
    pcsc.InsertCard();
    Open();
    ASSERT_TRUE(EventsReach(2));
    // The daemon stops while the card is connected; the watch reports an error and then the card
    // as removed.
    pcsc.StopDaemon();
    ASSERT_TRUE(EventsReach(4));
    EXPECT_EQ(events.names[2], "error");
    EXPECT_EQ(events.names[3], "removed");
    EXPECT_FALSE(connector->Connected());
    pcsc.StartDaemon();
    ASSERT_TRUE(PumpEventsUntil(
        [&] { return std::count(events.names.begin(), events.names.end(), "active") == 2; }));
    EXPECT_TRUE(connector->Connected());
    test::HangGuard guard("Close after the restart");
    connector->Close();
}

// pcscd gone: the pending wait fails, then every wait at once. The watch backs off between
// waits and reports each failure once, not once a wait.
TEST_F(PCSCConnectorScriptedTest, ADeadDaemonIsReportedOnceAndNotHammered) {
    Open();
    ASSERT_TRUE(EventsReach(1));
    pcsc.StopDaemon();
    // Long enough for several back-off rounds; a watch that retried at once would call far more
    // than eight times.
    PumpEventsFor(std::chrono::milliseconds(2500));
    EXPECT_LE(pcsc.CallCount(test::PcscCall::GetStatusChange), 8);
    ASSERT_GE(events.errors.size(), 1u);
    // The errors are the failure of the wait that was pending, then that of the daemon being gone;
    // no more follow while the daemon stays down.
    ASSERT_LE(events.errors.size(), 2u);  // the pending wait's failure, then the dead daemon's
    for (const auto& error : events.errors) {
        EXPECT_EQ(error.source, esGetStatus);
    }
    EXPECT_EQ(events.errors.back().code, static_cast<std::uint32_t>(SCARD_E_NO_SERVICE));
    {
        // Close must end the back-off and return.
        test::HangGuard guard("Close during the back-off");
        connector->Close();
    }
    EXPECT_FALSE(connector->Opened());
}

// Through a real pcscd with vpcd and the virtual Thai ID card.
class PCSCConnectorPcscdTest : public test::PcscdBenchFixture {
protected:
    bool EventsReach(std::size_t count) {
        // The real daemon is slower, so the wait allows ten seconds.
        return PumpEventsUntil([&] { return events.names.size() >= count; }, 10s);
    }

    EventLog events;
};

TEST_F(PCSCConnectorPcscdTest, CardInsertedReadAndRemoved) {
    TPCSCConnector connector;
    events.Hook(connector);
    auto recordInsert = connector.OnCardInserted;
    connector.OnCardInserted = [&](QObject* sender) {
        recordInsert(sender);
        connector.Connect();
    };
    ASSERT_TRUE(connector.Init());
    const auto& readers = connector.ReaderList();
    // The reader is found by name, since the daemon may list other readers before the virtual one.
    const auto reader = std::find(readers.begin(), readers.end(), "Virtual PCD 00 00");
    ASSERT_NE(reader, readers.end());
    connector.SetUseReaderNum(static_cast<int>(reader - readers.begin()));
    ASSERT_TRUE(connector.Open());
    ASSERT_TRUE(EventsReach(2));  // the reader list, then the empty reader
    EXPECT_EQ(events.names, (std::vector<std::string>{"list", "waiting"}));
    events.names.clear();

    Bench().InsertCard();
    ASSERT_TRUE(EventsReach(2));
    EXPECT_EQ(events.names, (std::vector<std::string>{"inserted", "active"}));
    EXPECT_TRUE(connector.Connected());
    EXPECT_EQ(connector.AttrCardATR(), test::ThaiIdCardAtr());
    EXPECT_EQ(connector.AttrProtocol(), SCARD_PROTOCOL_T0);

    // The applet's SELECT waits with 61 0A; GET RESPONSE of the UICC set fetches it.
    connector.SetCardClass(ccUicc);
    ByteString data(test::kThaiIdAppletAid);
    std::uint16_t status = 0;
    // data carries the AID in and the answer out; status gets the final status word.
    EXPECT_TRUE(connector.SendCommandToCard(HexTextToBytes("00 A4 04 00 08"), data, status));
    EXPECT_EQ(status, 0x9000);
    // The answer replaces data: the bytes GET RESPONSE fetched, the AID included.
    EXPECT_EQ(data, HexTextToBytes("84 08") + ByteString(test::kThaiIdAppletAid));

    events.names.clear();
    Bench().RemoveCard();
    ASSERT_TRUE(EventsReach(2));
    EXPECT_EQ(events.names, (std::vector<std::string>{"removed", "waiting"}));
    EXPECT_FALSE(connector.Connected());
    // A normal insertion, read and removal posts no error at all.
    EXPECT_TRUE(events.errors.empty());

    test::HangGuard guard("Close on pcscd");
    connector.Close();
}

}  // namespace
}  // namespace mirun

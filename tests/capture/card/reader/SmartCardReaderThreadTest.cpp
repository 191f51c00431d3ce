#include <algorithm>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <QProgressBar>
#include <QWidget>

#include "tests/capture/card/reader/SmartCardReaderTestSupport.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/ScriptedPcsc.h"

namespace mirun {
namespace {

using namespace std::chrono_literals;
using test::CapturedLog;
using test::ExpectedFixtureRecord;
using test::FixtureCard;
using test::OtherPersonCard;
using test::PcscCall;
using test::PumpEventsFor;
using test::PumpEventsUntil;
using test::ReaderEvents;
using test::ScriptedPcsc;
using test::ThaiIdCardScript;

const std::string kReaderName = ScriptedPcsc::kReaderName;

class SmartCardReaderThreadTest : public testing::Test {
protected:
    void SetUp() override {
        reader_ = std::make_unique<TSmartCardReaderThread>(pcsc_);
        events_.Hook(*reader_);
    }

    bool WaitForReads(int count) {
        return PumpEventsUntil([&] { return events_.Count("done") >= count; });
    }

    CapturedLog log_;
    ScriptedPcsc pcsc_;
    std::unique_ptr<TSmartCardReaderThread> reader_;
    ReaderEvents events_;
};

TEST_F(SmartCardReaderThreadTest, StartWithoutAReaderFails) {
    pcsc_.DetachReader();
    EXPECT_FALSE(reader_->Start());
    EXPECT_TRUE(events_.Logged("SCardEstablishContext failed."));
    EXPECT_TRUE(log_.Contains("TSmartCardReaderThread.Execute"));
    EXPECT_TRUE(log_.Contains("RTC DM DoInitializedPCSC"));
    EXPECT_TRUE(reader_->IsInitialized());
}

TEST_F(SmartCardReaderThreadTest, StartWithoutACardFailsToConnectButReadsALaterCard) {
    EXPECT_FALSE(reader_->Start());
    const std::vector<std::string> startLines{
        "SmartCard Reader : " + kReaderName,
        "Using Reader : " + kReaderName,
        "SCardEstablishContext succeeded.",
        "OnError : 1 Code : 8010000C",
        "Connect failed",
    };
    EXPECT_EQ(events_.log, startLines);

    pcsc_.InsertCard();
    ASSERT_TRUE(WaitForReads(1));
    EXPECT_EQ(events_.reads.front(), ExpectedFixtureRecord(false));
}

TEST_F(SmartCardReaderThreadTest, PreferredReaderOutOfRangeChoosesTheFirst) {
    for (const int preferred : {0, -1, 2}) {
        events_.log.clear();
        reader_->PreferSmartCardReaderNo = preferred;
        reader_->Start();
        EXPECT_TRUE(events_.Logged("Using Reader : " + kReaderName)) << preferred;
        reader_->Stop();
    }
}

TEST_F(SmartCardReaderThreadTest, CardPresentAtStartIsReadOnceAndItsRemovalReported) {
    QWidget shape;
    reader_->StatusShape = &shape;
    reader_->CanReadPicture = true;
    pcsc_.InsertCard();
    EXPECT_TRUE(reader_->Start());
    ASSERT_TRUE(WaitForReads(1));
    PumpEventsFor(300ms);
    EXPECT_EQ(events_.order, (std::vector<std::string>{"insert", "done"}));
    EXPECT_EQ(events_.reads.front(), ExpectedFixtureRecord());
    EXPECT_TRUE(reader_->SmartCardRead());
    EXPECT_EQ(shape.palette().color(QPalette::Window), QColor(Qt::green));

    pcsc_.RemoveCard();
    ASSERT_TRUE(PumpEventsUntil([&] { return events_.Count("remove") == 1; }));
    EXPECT_FALSE(reader_->SmartCardRead());
    EXPECT_EQ(shape.palette().color(QPalette::Window), QColor(Qt::white));
}

TEST_F(SmartCardReaderThreadTest, LogLinesCarryTheThreadMarkAndTimeOnlyInTheSession) {
    pcsc_.InsertCard();
    reader_->Start();
    ASSERT_TRUE(WaitForReads(1));
    EXPECT_TRUE(events_.Logged("Card Inserted "));
    const std::regex marked(R"(Y \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} : Card Inserted )");
    bool found = false;
    for (const std::string& line : log_.Messages()) {
        found = found || std::regex_match(line, marked);
    }
    EXPECT_TRUE(found);
    EXPECT_TRUE(log_.Contains("Log done."));
}

TEST_F(SmartCardReaderThreadTest, TransmitErrorIsLoggedWithEightDigitsAndTheCardReadAgain) {
    pcsc_.InsertCard();
    pcsc_.FailCalls(PcscCall::Transmit, 0x1234);
    reader_->Start();
    ASSERT_TRUE(WaitForReads(1));
    EXPECT_TRUE(events_.Logged("OnError : 3 Code : 00001234"));
    EXPECT_TRUE(log_.Contains("SmartCardError : "));
    EXPECT_EQ(events_.order, (std::vector<std::string>{"insert", "insert", "done"}))
        << "the failed read restarts the watch, which reports the card again";
}

TEST_F(SmartCardReaderThreadTest, CardThatIsNoThaiIdCardIsReadAgainUntilRemoved) {
    ThaiIdCardScript script;
    script.notThaiIdCard = true;
    pcsc_.InsertCard(FixtureCard(script));
    reader_->Start();
    ASSERT_TRUE(PumpEventsUntil([&] { return events_.Count("insert") >= 3; }));
    pcsc_.RemoveCard();
    PumpEventsFor(300ms);
    const int inserts = events_.Count("insert");
    PumpEventsFor(300ms);
    EXPECT_EQ(events_.Count("insert"), inserts);
    EXPECT_EQ(events_.Count("done"), 0);
}

// A form's log handler processes pending events, as the station's do; a card swapped while
// one card is read is taken up only after that read.
TEST_F(SmartCardReaderThreadTest, CardSwappedDuringAReadWaitsForTheReadToEnd) {
    bool swapped = false;
    reader_->UILogEvent = [&](const std::string& line) {
        if (swapped || line.rfind("Vendor Card ATR", 0) != 0) {
            return;
        }
        swapped = true;
        events_.order.push_back("swap");
        pcsc_.SwapCard(OtherPersonCard());
        EXPECT_TRUE(PumpEventsUntil([&] { return !reader_->Connector()->Connected(); }));
        events_.order.push_back("swapped");
    };
    pcsc_.InsertCard();
    reader_->Start();
    ASSERT_TRUE(WaitForReads(1));
    PumpEventsFor(300ms);
    const std::vector<std::string> order{"insert", "swap", "swapped", "remove", "insert", "done"};
    EXPECT_EQ(events_.order, order);
    EXPECT_EQ(events_.reads.front().CID, "3100500123457");
    EXPECT_EQ(events_.reads.front().FName_Thai, "มาลี");
}

TEST_F(SmartCardReaderThreadTest, CardPulledDuringThePhotoGivesTheFieldsThenTheRemoval) {
    reader_->CanReadPicture = true;
    reader_->UILogEvent = [&](const std::string& line) {
        if (line == "Request Image Loop : 3") {
            pcsc_.RemoveCard();
            EXPECT_TRUE(PumpEventsUntil([&] { return !reader_->Connector()->Connected(); }));
            events_.order.push_back("pulled");
        }
    };
    pcsc_.InsertCard();
    reader_->Start();
    ASSERT_TRUE(WaitForReads(1));
    ASSERT_TRUE(PumpEventsUntil([&] { return events_.Count("remove") == 1; }));
    EXPECT_EQ(events_.order, (std::vector<std::string>{"insert", "pulled", "done", "remove"}));
    EXPECT_EQ(events_.reads.front(), ExpectedFixtureRecord(false));
}

TEST_F(SmartCardReaderThreadTest, HandlersAndBarOfADestroyedFormAreNeverUsed) {
    auto form = std::make_unique<QWidget>();
    ReaderEvents formEvents;
    formEvents.Hook(*reader_, form.get());
    reader_->ProgressBar = new QProgressBar(form.get());
    reader_->StatusShape = form.get();
    reader_->CanReadPicture = true;
    form.reset();

    pcsc_.InsertCard();
    reader_->Start();
    ASSERT_TRUE(PumpEventsUntil([&] { return reader_->SmartCardRead(); }));
    EXPECT_TRUE(formEvents.order.empty());
    EXPECT_TRUE(formEvents.log.empty());
    EXPECT_TRUE(reader_->ProgressBar.isNull());
    EXPECT_TRUE(log_.Contains("Request Image Loop : 20"));
}

TEST_F(SmartCardReaderThreadTest, ProgressBarFollowsThePhotoBlocks) {
    QProgressBar bar;
    std::vector<int> values;
    QObject::connect(&bar, &QProgressBar::valueChanged,
                     [&](int value) { values.push_back(value); });
    reader_->ProgressBar = &bar;
    reader_->CanReadPicture = true;
    pcsc_.InsertCard();
    reader_->Start();
    ASSERT_TRUE(WaitForReads(1));
    EXPECT_EQ(bar.maximum(), 20);
    EXPECT_EQ(values.front(), 0);
    EXPECT_EQ(values.back(), 20);
    EXPECT_FALSE(bar.isVisible());
    EXPECT_TRUE(events_.Logged("Request Image"));
    EXPECT_FALSE(events_.Logged("Request Image Loop : 0"));
}

// The officer pulls the card within the first commands of a read; pcscd notices it only
// after the failed read has restarted the watch, which then finds the reader empty.
TEST_F(SmartCardReaderThreadTest, CardLeavingDuringAFailedReadIsReportedRemovedOnce) {
    reader_->CardInsertEvent = [&] {
        events_.order.push_back("insert");
        pcsc_.HoldWaits(true);
    };
    ThaiIdCardScript script;
    script.removeAfterApdus = 3;
    pcsc_.InsertCard(FixtureCard(script));
    reader_->Start();
    ASSERT_TRUE(
        PumpEventsUntil([&] { return events_.Logged("Card not read; next attempt in 500 ms"); }));
    // Past the retry, then pcscd catches up.
    PumpEventsFor(800ms);
    pcsc_.HoldWaits(false);
    ASSERT_TRUE(PumpEventsUntil([&] { return events_.Count("remove") >= 1; }));
    PumpEventsFor(300ms);
    EXPECT_EQ(events_.Count("remove"), 1);
    EXPECT_EQ(events_.order.back(), "remove");
    EXPECT_EQ(events_.Count("done"), 0);
}

// The card dialog stops the reader after its read; the officer pulls the card before the
// remove-card notice starts it again.
TEST_F(SmartCardReaderThreadTest, CardPulledWhileStoppedIsReportedRemovedByTheNextStart) {
    pcsc_.InsertCard();
    reader_->Start();
    ASSERT_TRUE(WaitForReads(1));
    reader_->Stop();
    pcsc_.RemoveCard();
    reader_->Start();
    ASSERT_TRUE(PumpEventsUntil([&] { return events_.Count("remove") >= 1; }));
    PumpEventsFor(300ms);
    EXPECT_EQ(events_.order, (std::vector<std::string>{"insert", "done", "remove"}));

    // Reported once: the starts after it find nothing to report.
    reader_->Stop();
    reader_->Start();
    PumpEventsFor(300ms);
    EXPECT_EQ(events_.Count("remove"), 1);
}

TEST_F(SmartCardReaderThreadTest, StopInsideAHandlerHappensAfterIt) {
    bool openDuringHandler = false;
    reader_->CardReadDoneEvent = [&](SmartCardResultRecord) {
        reader_->Stop();
        openDuringHandler = reader_->Connector()->Opened();
    };
    pcsc_.InsertCard();
    reader_->Start();
    ASSERT_TRUE(PumpEventsUntil([&] { return reader_->SmartCardRead(); }));
    EXPECT_TRUE(openDuringHandler);
    EXPECT_TRUE(PumpEventsUntil([&] { return !reader_->Connector()->Opened(); }));
}

TEST_F(SmartCardReaderThreadTest, StartAfterAPendingStopKeepsTheReaderRunning) {
    int reads = 0;
    reader_->CardReadDoneEvent = [&](SmartCardResultRecord) {
        if (++reads == 1) {
            // The next form takes the reader before the stop came through.
            reader_->Stop();
            reader_->Start();
        }
    };
    pcsc_.InsertCard();
    reader_->Start();
    ASSERT_TRUE(PumpEventsUntil([&] { return reads == 2; }));
    PumpEventsFor(100ms);
    EXPECT_TRUE(reader_->Connector()->Opened());
}

std::uint32_t CardEvents(DWORD word) {
    return static_cast<std::uint32_t>(word) >> 16;
}

TEST(SmartCardReaderRetryDelayTest, HalfASecondDoublingUpToFive) {
    const std::pair<int, long> table[] = {{1, 500},  {2, 1000}, {3, 2000},
                                          {4, 4000}, {5, 5000}, {40, 5000}};
    for (const auto& [failedReads, delay] : table) {
        EXPECT_EQ(TSmartCardReaderThread::RetryDelay(failedReads).count(), delay) << failedReads;
    }
}

// Such a card used to be read again at once, hundreds of times a second, each read writing
// its whole log.
TEST_F(SmartCardReaderThreadTest, CardThatIsNoThaiIdCardIsTriedAgainWithBackOffOneLineAnAttempt) {
    ThaiIdCardScript script;
    script.notThaiIdCard = true;
    pcsc_.InsertCard(FixtureCard(script));
    reader_->Start();
    const std::string retry = "Card not read; next attempt in ";
    const auto retryLines = [&] {
        std::vector<std::string> lines;
        for (const std::string& line : events_.log) {
            if (line.rfind(retry, 0) == 0) {
                lines.push_back(line);
            }
        }
        return lines;
    };
    ASSERT_TRUE(PumpEventsUntil([&] { return retryLines().size() >= 3; }, 10s));
    EXPECT_EQ(retryLines(),
              (std::vector<std::string>{retry + "500 ms", retry + "1000 ms", retry + "2000 ms"}));
    // After the first attempt's own lines, each attempt writes its one line and no other,
    // to the form and to the log session alike.
    const auto first = std::find(events_.log.begin(), events_.log.end(), retry + "500 ms");
    for (auto line = first; line != events_.log.end(); ++line) {
        EXPECT_EQ(line->rfind(retry, 0), 0u) << *line;
    }
    const std::vector<std::string> messages = log_.Messages();
    const auto firstMessage = std::find_if(messages.begin(), messages.end(), [&](const auto& m) {
        return m.find(retry + "500 ms") != std::string::npos;
    });
    ASSERT_NE(firstMessage, messages.end());
    for (auto message = firstMessage; message != messages.end(); ++message) {
        EXPECT_NE(message->find(retry), std::string::npos) << *message;
    }
    EXPECT_EQ(events_.Count("done"), 0);

    // A card that can be read, put in instead, is read at once and logged in full.
    pcsc_.InsertCard();
    ASSERT_TRUE(WaitForReads(1));
    EXPECT_TRUE(events_.Logged("Card Inserted "));
}

// vpcd never times out a transmit; the card's own stand-in stops answering after three
// commands and holds the transmit until the card is taken out.
TEST_F(SmartCardReaderThreadTest, CardThatStopsAnsweringFailsItsReadAndTheNextCardIsRead) {
    pcsc_.InsertCard();
    pcsc_.MuteCardAfter(3);
    reader_->DoInitializedPCSC();
    const std::chrono::milliseconds usualBound = reader_->Connector()->TransmitTimeout;
    reader_->Connector()->TransmitTimeout = 200ms;
    reader_->Start();
    ASSERT_TRUE(PumpEventsUntil([&] { return events_.Logged("OnError : 3 Code : 8010000A"); }));
    // The short bound is for the silent card only.
    reader_->Connector()->TransmitTimeout = usualBound;
    EXPECT_TRUE(events_.Logged("Card not read; next attempt in 500 ms"));
    EXPECT_EQ(pcsc_.StuckTransmits(), 1);
    // Nothing more is sent to a card whose command has not come back.
    const int transmits = pcsc_.CallCount(PcscCall::Transmit);
    PumpEventsFor(800ms);
    EXPECT_EQ(pcsc_.CallCount(PcscCall::Transmit), transmits);
    EXPECT_EQ(events_.Count("done"), 0);

    pcsc_.InsertCard(OtherPersonCard());
    ASSERT_TRUE(WaitForReads(1));
    EXPECT_EQ(events_.reads.front().CID, "3100500123457");
    EXPECT_EQ(events_.order, (std::vector<std::string>{"insert", "remove", "insert", "done"}));
    EXPECT_TRUE(PumpEventsUntil([&] { return !reader_->Connector()->ExchangeStuck(); }));
    EXPECT_EQ(pcsc_.StuckTransmits(), 0);
}

// pcscd restarted under a running reader (a package update, a crash): the reader used to
// wait on its dead context for ever.
TEST_F(SmartCardReaderThreadTest, DaemonRestartIsFollowedByTheNextCardWithoutAStart) {
    pcsc_.InsertCard();
    reader_->Start();
    ASSERT_TRUE(WaitForReads(1));
    pcsc_.StopDaemon();
    ASSERT_TRUE(PumpEventsUntil([&] { return events_.Count("remove") == 1; }));
    EXPECT_FALSE(reader_->Connector()->Connected());
    pcsc_.StartDaemon();
    // The card still in the reader comes back as a card put in.
    ASSERT_TRUE(WaitForReads(2));
    pcsc_.InsertCard(OtherPersonCard());
    ASSERT_TRUE(WaitForReads(3));
    EXPECT_EQ(events_.reads.back().CID, "3100500123457");
    EXPECT_EQ(events_.order, (std::vector<std::string>{"insert", "done", "remove", "insert", "done",
                                                       "remove", "insert", "done"}));
    // Taken again by a form, the reader starts as usual.
    EXPECT_TRUE(reader_->Start());
    ASSERT_TRUE(WaitForReads(4));
}

// The station's log handlers process events. A card reported while Start's connect failure
// was being logged used to be read inside Start, and the failed connect then recorded "not
// connected" over the read's live connection, which nothing ever ended.
TEST_F(SmartCardReaderThreadTest, CardReportedWhileStartLogsItsConnectFailureIsReadAfterStart) {
    pcsc_.InsertCard();
    pcsc_.FailCalls(PcscCall::Connect, SCARD_E_NOT_READY);
    reader_->UILogEvent = [&](const std::string& line) {
        if (line.rfind("OnError : 1 Code : ", 0) == 0) {
            PumpEventsUntil([&] { return events_.Count("done") > 0; }, 500ms);
        }
    };
    EXPECT_FALSE(reader_->Start());
    events_.order.push_back("started");
    ASSERT_TRUE(WaitForReads(1));
    EXPECT_EQ(events_.order, (std::vector<std::string>{"started", "insert", "done"}));
    reader_->Stop();
    EXPECT_EQ(pcsc_.ReaderState() & SCARD_STATE_INUSE, 0u) << "a connection was left open";
}

// Swapped while the form's insertion handler runs: the card that went must not be read as
// the one that came, and the one that came is read once.
TEST_F(SmartCardReaderThreadTest, CardSwappedInsideTheInsertionHandlerIsReadOnce) {
    reader_->CardInsertEvent = [&] {
        events_.order.push_back("insert");
        if (events_.Count("insert") > 1) {
            return;
        }
        pcsc_.SwapCard(OtherPersonCard());
        // Until the watch has seen it; its report is handled after this handler.
        for (int i = 0; i < 2000; ++i) {
            if (CardEvents(reader_->Connector()->ReaderState()) ==
                CardEvents(pcsc_.ReaderState())) {
                break;
            }
            std::this_thread::sleep_for(1ms);
        }
    };
    pcsc_.InsertCard();
    reader_->Start();
    ASSERT_TRUE(WaitForReads(1));
    PumpEventsFor(300ms);
    EXPECT_EQ(events_.order, (std::vector<std::string>{"insert", "remove", "insert", "done"}));
    EXPECT_EQ(events_.reads.front().CID, "3100500123457");
}

// The dialog closed while the reader starts: the close used to be undone by the rest of
// Start, which opened the watch for a form that was gone.
TEST_F(SmartCardReaderThreadTest, StopDuringStartWins) {
    struct Case {
        const char* stopAt;
        bool cardInReader;
    };
    const Case cases[] = {{"SCardEstablishContext succeeded.", true}, {"Connect failed", false}};
    for (const Case& c : cases) {
        events_.order.clear();
        pcsc_.RemoveCard();
        if (c.cardInReader) {
            pcsc_.InsertCard();
        }
        reader_->UILogEvent = [&](const std::string& line) {
            if (line == c.stopAt) {
                reader_->Stop();
            }
        };
        EXPECT_FALSE(reader_->Start()) << c.stopAt;
        EXPECT_FALSE(reader_->Connector()->Opened()) << c.stopAt;
        pcsc_.InsertCard();
        PumpEventsFor(300ms);
        EXPECT_TRUE(events_.order.empty()) << c.stopAt;
        EXPECT_EQ(pcsc_.ReaderState() & SCARD_STATE_INUSE, 0u) << c.stopAt;
    }
}

// The process-wide reader, on the scripted reader.
class SmartCardReaderSingletonTest : public testing::Test {
protected:
    void SetUp() override { TSmartCardReaderThread::SetSmartCardPcscApi(&pcsc_); }
    void TearDown() override {
        TSmartCardReaderThread::FreeSmartCardReaderThread();
        TSmartCardReaderThread::SetSmartCardPcscApi(nullptr);
    }

    CapturedLog log_;
    ScriptedPcsc pcsc_;
};

TEST_F(SmartCardReaderSingletonTest, FailedLogHandlerIsSilencedUntilTheNextGet) {
    TSmartCardReaderThread* reader = TSmartCardReaderThread::GetSmartCardReaderThread();
    EXPECT_EQ(TSmartCardReaderThread::GetSmartCardReaderThread(), reader);
    EXPECT_EQ(log_.Messages().size(), 1u);
    EXPECT_TRUE(log_.Contains("Create new FSmartCardReaderThread"));

    int calls = 0;
    reader->UILogEvent = [&](const std::string&) {
        if (++calls == 1) {
            throw std::runtime_error("memo gone");
        }
    };
    reader->Start();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(reader->LogError());
    EXPECT_TRUE(log_.Contains("Using Reader : " + kReaderName));

    TSmartCardReaderThread::GetSmartCardReaderThread();
    EXPECT_FALSE(reader->LogError());
    reader->Start();
    EXPECT_GT(calls, 1);
}

}  // namespace
}  // namespace mirun

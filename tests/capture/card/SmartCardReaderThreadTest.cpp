/*
 * Drives TSmartCardReaderThread against the scripted PC/SC layer and checks what it reports: log
 * lines, the order of insert, done and remove events, the record read, and the widgets it updates.
 * Each fixture test builds a fresh reader on a ScriptedPcsc and hooks a ReaderEvents recorder to
 * it. The reader's reports arrive as posted calls, so after each card action a test pumps the main
 * thread's events with PumpEventsUntil or PumpEventsFor before checking. A second fixture covers
 * the process-wide reader from GetSmartCardReaderThread. That fixture points the reader at the
 * scripted layer in SetUp and frees it in TearDown.
 */
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QProgressBar>
#include <QWidget>

#include "tests/capture/card/SmartCardReaderTestSupport.h"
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

// Taken from the script so that expected log lines name exactly the reader the scripted layer
// lists.
const std::string kReaderName = ScriptedPcsc::kReaderName;

class SmartCardReaderThreadTest : public testing::Test {
protected:
    void SetUp() override {
        // The reader runs on the fixture's pcsc_. Members are destroyed in reverse order, so the
        // reader always goes before the layer it calls.
        reader_ = std::make_unique<TSmartCardReaderThread>(pcsc_);
        events_.Hook(*reader_);
    }

    // True once at least count reads have finished, counted by "done" events, within
    // PumpEventsUntil's five-second default. False if the limit passes first.
    bool WaitForReads(int count) {
        return PumpEventsUntil([&] { return events_.Count("done") >= count; });
    }

    // Declared first, so it exists before the reader is built and after it is destroyed, and it
    // captures every message of the reader's life.
    CapturedLog log_;
    ScriptedPcsc pcsc_;
    std::unique_ptr<TSmartCardReaderThread> reader_;
    ReaderEvents events_;
};

TEST_F(SmartCardReaderThreadTest, StartWithoutAReaderFails) {
    // With no reader attached, Start returns false. The failure still leaves IsInitialized true,
    // so the attempt counts as an initialisation.
    pcsc_.DetachReader();
    EXPECT_FALSE(reader_->Start());
    EXPECT_TRUE(events_.Logged("SCardEstablishContext failed."));
    EXPECT_TRUE(log_.Contains("TSmartCardReaderThread.Execute"));
    EXPECT_TRUE(log_.Contains("RTC DM DoInitializedPCSC"));
    EXPECT_TRUE(reader_->IsInitialized());
}

TEST_F(SmartCardReaderThreadTest, StartWithoutACardFailsToConnectButReadsALaterCard) {
    // A reader with no card makes Start return false after the connect fails, and the whole start
    // log is compared line by line. The reader keeps watching afterwards, so a card inserted later
    // is still read.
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
    // Picture reading is off here, so the record is compared with ExpectedFixtureRecord(false).
    // Tests that set CanReadPicture use the default argument instead.
    EXPECT_EQ(events_.reads.front(), ExpectedFixtureRecord(false));
}

TEST_F(SmartCardReaderThreadTest, PreferredReaderOutOfRangeChoosesTheFirst) {
    // The test treats each of these values as out of range. The log is cleared and the reader
    // stopped on every pass, so each Start is judged on its own lines.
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
    // The reader colours this widget's Window palette: green while a read card is in, white once
    // it is removed.
    reader_->StatusShape = &shape;
    reader_->CanReadPicture = true;
    pcsc_.InsertCard();
    EXPECT_TRUE(reader_->Start());
    ASSERT_TRUE(WaitForReads(1));
    // The extra 300 ms shows that a card present at start is read once, with no second insert or
    // done.
    PumpEventsFor(300ms);
    EXPECT_EQ(events_.order, (std::vector<std::string>{"insert", "done"}));
    EXPECT_EQ(events_.reads.front(), ExpectedFixtureRecord());
    EXPECT_TRUE(reader_->SmartCardRead());
    EXPECT_EQ(shape.palette().color(QPalette::Window), QColor(Qt::green));

    pcsc_.RemoveCard();
    // Removal alone must produce exactly one "remove" event and clear SmartCardRead.
    ASSERT_TRUE(PumpEventsUntil([&] { return events_.Count("remove") == 1; }));
    EXPECT_FALSE(reader_->SmartCardRead());
    EXPECT_EQ(shape.palette().color(QPalette::Window), QColor(Qt::white));
}

TEST_F(SmartCardReaderThreadTest, LogLinesCarryTheThreadMarkAndTimeOnlyInTheSession) {
    pcsc_.InsertCard();
    reader_->Start();
    ASSERT_TRUE(WaitForReads(1));
    EXPECT_TRUE(events_.Logged("Card Inserted "));
    // The handler receives the bare line. The captured session log must hold the same text after
    // "Y " and a timestamp with milliseconds.
    const std::regex marked(R"(Y \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} : Card Inserted )");
    bool found = false;
    for (const std::string& line : log_.Messages()) {
        // Once a line matches, the || short-circuits and no further regex runs.
        found = found || std::regex_match(line, marked);
    }
    EXPECT_TRUE(found);
    EXPECT_TRUE(log_.Contains("Log done."));
}

TEST_F(SmartCardReaderThreadTest, TransmitErrorIsLoggedWithEightDigitsAndTheCardReadAgain) {
    pcsc_.InsertCard();
    // Transmits fail with code 0x1234, and the log must show it padded to eight digits as
    // 00001234.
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
    // Waiting for three inserts shows the reader retries the unreadable card again and again
    // rather than giving up.
    ASSERT_TRUE(PumpEventsUntil([&] { return events_.Count("insert") >= 3; }));
    pcsc_.RemoveCard();
    PumpEventsFor(300ms);
    // The first 300 ms lets any read still running end. The count taken afterwards must not grow
    // in the next 300 ms, and no read ever completes.
    const int inserts = events_.Count("insert");
    PumpEventsFor(300ms);
    EXPECT_EQ(events_.Count("insert"), inserts);
    EXPECT_EQ(events_.Count("done"), 0);
}

// A form's log handler processes pending events, as the station's do; a card swapped while
// one card is read is taken up only after that read.
TEST_F(SmartCardReaderThreadTest, CardSwappedDuringAReadWaitsForTheReadToEnd) {
    bool swapped = false;
    // Acts only on the first line that starts with "Vendor Card ATR" (rfind at position 0 is a
    // prefix test). It swaps the card while that read is still in progress.
    reader_->UILogEvent = [&](const std::string& line) {
        if (swapped || line.rfind("Vendor Card ATR", 0) != 0) {
            return;
        }
        swapped = true;
        events_.order.push_back("swap");
        pcsc_.SwapCard(OtherPersonCard());
        // Pumping inside the handler lets the reader see the swap and drop its connection while
        // the handler is still on the stack.
        EXPECT_TRUE(PumpEventsUntil([&] { return !reader_->Connector()->Connected(); }));
        events_.order.push_back("swapped");
    };
    pcsc_.InsertCard();
    reader_->Start();
    ASSERT_TRUE(WaitForReads(1));
    PumpEventsFor(300ms);
    // The first read gives no "done". The swapped-in card is reported as a remove and an insert,
    // and only then read, so the record carries the other person's CID.
    const std::vector<std::string> order{"insert", "swap", "swapped", "remove", "insert", "done"};
    EXPECT_EQ(events_.order, order);
    EXPECT_EQ(events_.reads.front().CID, "3100500123457");
    EXPECT_EQ(events_.reads.front().FName_Thai, "มาลี");
}

TEST_F(SmartCardReaderThreadTest, CardPulledDuringThePhotoGivesTheFieldsThenTheRemoval) {
    reader_->CanReadPicture = true;
    reader_->UILogEvent = [&](const std::string& line) {
        // The card is pulled while photo block 3 is requested, and the test pumps until the reader
        // has dropped the connection.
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
    // "done" comes after "pulled": the fields read before the pull are still delivered, without
    // the picture, and the removal follows.
    EXPECT_EQ(events_.order, (std::vector<std::string>{"insert", "pulled", "done", "remove"}));
    EXPECT_EQ(events_.reads.front(), ExpectedFixtureRecord(false));
}

TEST_F(SmartCardReaderThreadTest, HandlersAndBarOfADestroyedFormAreNeverUsed) {
    auto form = std::make_unique<QWidget>();
    ReaderEvents formEvents;
    // The form is the handlers' context and the bar's parent, and it is destroyed before Start.
    // Its handlers must never run, and the bar, deleted with the form, must read as null.
    formEvents.Hook(*reader_, form.get());
    reader_->ProgressBar = new QProgressBar(form.get());
    reader_->StatusShape = form.get();
    reader_->CanReadPicture = true;
    form.reset();

    pcsc_.InsertCard();
    reader_->Start();
    // Waits on SmartCardRead because the form's recorder gets nothing. The log shows the photo
    // loop still ran to block 20 with no bar to update.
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
    // The bar is sized to 20 photo blocks, set to 0 first and to 20 last, and hidden when the read
    // ends. No block line is logged for 0.
    EXPECT_EQ(bar.maximum(), 20);
    EXPECT_EQ(values.front(), 0);
    EXPECT_EQ(values.back(), 20);
    EXPECT_FALSE(bar.isVisible());
    EXPECT_TRUE(events_.Logged("Request Image"));
    EXPECT_FALSE(events_.Logged("Request Image Loop : 0"));
}

TEST_F(SmartCardReaderThreadTest, StopInsideAHandlerHappensAfterIt) {
    bool openDuringHandler = false;
    // Stop called from inside the done handler must not close the connection before the handler
    // returns. The connector only closes afterwards.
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
    // Stop and Start inside the first done handler leave the reader running. The restart reads the
    // present card again, which gives the second read, and the pending stop must not close it
    // later.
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

// The process-wide reader, on the scripted reader.
class SmartCardReaderSingletonTest : public testing::Test {
protected:
    // The reader is freed before the API pointer is cleared, so it never exists without a layer.
    // The next test's Get then creates a new one.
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
    // Getting the reader twice returns one instance, and creating it logs exactly one message.
    EXPECT_EQ(log_.Messages().size(), 1u);
    EXPECT_TRUE(log_.Contains("Create new FSmartCardReaderThread"));

    int calls = 0;
    reader->UILogEvent = [&](const std::string&) {
        if (++calls == 1) {
            throw std::runtime_error("memo gone");
        }
    };
    // The handler throws on the first log line. The reader sets LogError and stops calling it, so
    // calls stays at 1 while the session log still receives the lines.
    reader->Start();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(reader->LogError());
    EXPECT_TRUE(log_.Contains("Using Reader : " + kReaderName));

    // A fresh Get clears LogError, and the next Start calls the handler again.
    TSmartCardReaderThread::GetSmartCardReaderThread();
    EXPECT_FALSE(reader->LogError());
    reader->Start();
    EXPECT_GT(calls, 1);
}

}  // namespace
}  // namespace mirun

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/capture/card/reader/SmartCardReaderPcscdFixture.h"

namespace mirun {
namespace {

using namespace std::chrono_literals;
using test::ExpectedFixtureRecord;
using test::FixtureCard;
using test::OtherPersonCard;
using test::PcscdBench;
using test::PumpEventsFor;
using test::PumpEventsUntil;
using test::ReaderEvents;
using test::ThaiIdCardScript;

// The card reader on pcsc-lite, against a real pcscd with vpcd and the virtual card.
class SmartCardReaderPcscdTest : public test::SmartCardReaderPcscdFixture {};

TEST_F(SmartCardReaderPcscdTest, CardPresentAtStartIsReadWithItsPhotoByteForByte) {
    InsertAndWaitForPcscd(FixtureCard());
    EXPECT_TRUE(reader_->Start());
    ASSERT_TRUE(WaitFor("done", 1)) << Bench().DaemonLog();
    EXPECT_EQ(events_.reads.front(), ExpectedFixtureRecord());
    EXPECT_TRUE(events_.reads.front().PersonPictureJPEGString == test::FixturePhotoJpeg());
    EXPECT_TRUE(events_.Logged("Using Reader : " + PcscdBench::ReaderName(0)));
}

TEST_F(SmartCardReaderPcscdTest, RemovalIsReportedAndTheNextCardRead) {
    InsertAndWaitForPcscd(FixtureCard());
    reader_->Start();
    ASSERT_TRUE(WaitFor("done", 1));
    Bench().RemoveCard();
    ASSERT_TRUE(WaitFor("remove", 1));
    Bench().InsertCard(OtherPersonCard());
    ASSERT_TRUE(WaitFor("done", 2));
    EXPECT_EQ(events_.order,
              (std::vector<std::string>{"insert", "done", "remove", "insert", "done"}));
    EXPECT_EQ(events_.reads[1].CID, "3100500123457");
}

TEST_F(SmartCardReaderPcscdTest, CardSwappedQuicklyIsRead) {
    InsertAndWaitForPcscd(FixtureCard());
    reader_->Start();
    ASSERT_TRUE(WaitFor("done", 1));
    // Out and the next one in as soon as pcscd has seen the slot empty.
    Bench().InsertCard(OtherPersonCard());
    ASSERT_TRUE(WaitFor("done", 2));
    EXPECT_EQ(events_.reads[1].CID, "3100500123457");
    EXPECT_EQ(events_.reads[1].FName_Thai, "มาลี");
}

TEST_F(SmartCardReaderPcscdTest, CardPulledAtTheCitizenIdGivesNoReadAndIsReadWhenBack) {
    ThaiIdCardScript script;
    script.removeAfterApdus = 3;  // SELECT, card version, citizen ID read: out before its data
    test::VirtualCard& card = Bench().InsertCard(FixtureCard(script));
    reader_->Start();
    ASSERT_TRUE(PumpEventsUntil([&] { return !card.Inserted(); }, kEventWait));
    ASSERT_TRUE(Bench().WaitForReaderState(0, SCARD_STATE_EMPTY, 5s));
    PumpEventsFor(500ms);
    EXPECT_EQ(events_.Count("done"), 0);

    Bench().InsertCard(FixtureCard());
    ASSERT_TRUE(WaitFor("done", 1));
    EXPECT_EQ(events_.reads.front(), ExpectedFixtureRecord());
}

// The remove-card notice re-reads the officer's card and waits for its removal: a card
// pulled within the first commands fails its read, and its removal must still be reported.
TEST_F(SmartCardReaderPcscdTest, CardPulledWithinTheFirstCommandsIsReportedRemovedOnce) {
    ThaiIdCardScript script;
    script.removeAfterApdus = 3;
    InsertAndWaitForPcscd(FixtureCard(script));
    reader_->Start();
    ASSERT_TRUE(WaitFor("remove", 1)) << Bench().DaemonLog();
    ASSERT_TRUE(Bench().WaitForReaderState(0, SCARD_STATE_EMPTY, 5s));
    PumpEventsFor(1500ms);  // past a retry
    EXPECT_EQ(events_.Count("remove"), 1);
    EXPECT_EQ(events_.Count("done"), 0);
    EXPECT_EQ(events_.order.back(), "remove");
}

TEST_F(SmartCardReaderPcscdTest, CardPulledAtTheAddressGivesTheFieldsWithoutAddressOrPhoto) {
    ThaiIdCardScript script;
    script.removeAfterApdus = 19;  // out right after the address read, before its data
    InsertAndWaitForPcscd(FixtureCard(script));
    reader_->Start();
    ASSERT_TRUE(WaitFor("done", 1));
    SmartCardResultRecord expected = ExpectedFixtureRecord(false);
    expected.FullAddress = expected.AddrPart = expected.MooPart = "";
    expected.TambolName = expected.AmphurName = expected.ProvinceName = "";
    EXPECT_EQ(events_.reads.front(), expected);
    EXPECT_EQ(events_.Count("done"), 1);
}

TEST_F(SmartCardReaderPcscdTest, CardThatIsNoThaiIdCardNeverRaisesReadDone) {
    ThaiIdCardScript script;
    script.notThaiIdCard = true;
    InsertAndWaitForPcscd(FixtureCard(script));
    reader_->Start();
    // Each failed read restarts the watch, which reports the card again.
    ASSERT_TRUE(WaitFor("insert", 3));
    PumpEventsFor(300ms);
    EXPECT_EQ(events_.Count("done"), 0);
}

// pcscd stopped and started under a running reader (a package update, a crash): the reader
// finds the reader again by itself and reads the next card.
TEST_F(SmartCardReaderPcscdTest, DaemonRestartUnderARunningReaderIsFollowedByTheNextCard) {
    InsertAndWaitForPcscd(FixtureCard());
    reader_->Start();
    ASSERT_TRUE(WaitFor("done", 1));
    Bench().StopDaemon();  // vpcd goes with it, and the card's connection
    ASSERT_TRUE(WaitFor("remove", 1));
    bool watchError = false;
    for (const std::string& line : events_.log) {
        watchError = watchError || line.rfind("OnError : 2 Code : ", 0) == 0;
    }
    EXPECT_TRUE(watchError);
    Bench().StartDaemon();
    Bench().InsertCard(OtherPersonCard());
    ASSERT_TRUE(WaitFor("done", 2)) << Bench().DaemonLog();
    EXPECT_EQ(events_.reads.back().CID, "3100500123457");
    EXPECT_EQ(events_.order,
              (std::vector<std::string>{"insert", "done", "remove", "insert", "done"}));
}

// vpcd waits for a card's answer for ever: the card that stops answering holds its transmit
// until it is taken out. The read fails after the bound and the next card is read.
TEST_F(SmartCardReaderPcscdTest, CardThatStopsAnsweringFailsItsReadAndTheNextCardIsRead) {
    reader_->DoInitializedPCSC();
    const std::chrono::milliseconds usualBound = reader_->Connector()->TransmitTimeout;
    reader_->Connector()->TransmitTimeout = 500ms;
    Bench().InsertMutingCard(3, FixtureCard());
    ASSERT_TRUE(Bench().WaitForReaderState(0, SCARD_STATE_PRESENT, 5s));
    reader_->Start();
    ASSERT_TRUE(
        PumpEventsUntil([&] { return events_.Logged("OnError : 3 Code : 8010000A"); }, kEventWait));
    EXPECT_EQ(events_.Count("done"), 0);
    // The short bound is for the silent card only: on a busy machine the next card's photo
    // blocks can take longer than 500 ms to come back.
    reader_->Connector()->TransmitTimeout = usualBound;
    Bench().InsertCard(OtherPersonCard());
    ASSERT_TRUE(WaitFor("done", 1)) << Bench().DaemonLog();
    EXPECT_EQ(events_.reads.front().CID, "3100500123457");
    EXPECT_EQ(events_.reads.front().PersonPictureJPEGString, test::FixturePhotoJpeg());
}

TEST_F(SmartCardReaderPcscdTest, PreferredSecondReaderIsWatched) {
    InsertAndWaitForPcscd(FixtureCard(), 1);
    reader_->PreferSmartCardReaderNo = 2;
    EXPECT_TRUE(reader_->Start());
    EXPECT_TRUE(events_.Logged("Using Reader : " + PcscdBench::ReaderName(1)));
    ASSERT_TRUE(WaitFor("done", 1));
    EXPECT_EQ(events_.reads.front().CID, "1101700230708");
}

TEST_F(SmartCardReaderPcscdTest, StartWithoutACardReportsTheConnectFailureAndWaits) {
    EXPECT_FALSE(reader_->Start());
    EXPECT_TRUE(events_.Logged("Connect failed"));
    bool connectError = false;
    for (const std::string& line : events_.log) {
        connectError = connectError || line.rfind("OnError : 1 Code : 801000", 0) == 0;
    }
    EXPECT_TRUE(connectError);

    Bench().InsertCard(FixtureCard());
    ASSERT_TRUE(WaitFor("done", 1));
    EXPECT_EQ(events_.reads.front(), ExpectedFixtureRecord());
}

}  // namespace
}  // namespace mirun

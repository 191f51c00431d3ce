#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <QTimer>

#include "capture/card/reader/PersonSmartCardReaderFormUnit.h"
#include "capture/card/thaiid/SmartCardReaderResult.h"
#include "tests/capture/card/reader/SmartCardReaderPcscdFixture.h"

namespace mirun {
namespace {

using namespace std::chrono_literals;
using test::ExpectedFixtureRecord;
using test::FixtureCard;
using test::OtherPersonCard;
using test::PumpEventsFor;
using test::PumpEventsUntil;
using test::ReaderEvents;
using test::ThaiIdCardScript;

constexpr auto kSlowEventWait = 20s;
// What the officer reads when a card answers too slowly.
constexpr char kTooSlowPrefix[] = "อ่านบัตรไม่สำเร็จ";

// A card that answers slowly, on a real pcscd with vpcd and the virtual card: the reader
// keeps handling events while the card thinks, gives a read up at its deadline, and stops
// at once when asked to.
class SlowCardPcscdTest : public test::SmartCardReaderPcscdFixture {
protected:
    void SetUp() override {
        SmartCardReaderPcscdFixture::SetUp();
        if (IsSkipped()) {
            return;
        }
        // A tick that sees a command waiting for the card proves the window was alive then.
        QObject::connect(&probe_, &QTimer::timeout, [this] {
            if (reader_->Connector() != nullptr && reader_->Connector()->ExchangeInFlight()) {
                ++ticksWhileCardThinks_;
                if (stopWhileCardThinks_) {
                    stopWhileCardThinks_ = false;
                    stopped_ = true;
                    reader_->Stop();
                }
            }
        });
        probe_.start(10);
    }
    void TearDown() override {
        probe_.stop();
        SmartCardReaderPcscdFixture::TearDown();
        TSmartCardReaderThread::FreeSmartCardReaderThread();
    }

    bool WaitFor(const char* event, int count) {
        return SmartCardReaderPcscdFixture::WaitFor(event, count, kSlowEventWait);
    }
    bool TooSlowLogged() const {
        for (const std::string& line : events_.log) {
            if (line.rfind(kTooSlowPrefix, 0) == 0) {
                return true;
            }
        }
        return false;
    }

    QTimer probe_;
    int ticksWhileCardThinks_ = 0;
    // The next tick that sees a command waiting stops the reader (as closing the dialog does).
    bool stopWhileCardThinks_ = false;
    bool stopped_ = false;
};

TEST_F(SlowCardPcscdTest, ACardSlowAtEveryCommandFailsAtTheDeadlineAndTheNextCardIsRead) {
    reader_->ReadDeadline = 1500ms;
    ThaiIdCardScript slow;
    slow.answerDelay = 150ms;  // some 60 commands: far past the deadline
    Bench().InsertCard(FixtureCard(slow));
    reader_->Start();
    ASSERT_TRUE(PumpEventsUntil([&] { return TooSlowLogged(); }, kSlowEventWait))
        << Bench().DaemonLog();
    EXPECT_EQ(events_.Count("done"), 0);
    EXPECT_GT(ticksWhileCardThinks_, 0);

    // Out with it: the card put in next is read whole.
    Bench().RemoveCard();
    ASSERT_TRUE(WaitFor("remove", 1));
    reader_->ReadDeadline = 20s;
    Bench().InsertCard(OtherPersonCard());
    ASSERT_TRUE(WaitFor("done", 1)) << Bench().DaemonLog();
    EXPECT_EQ(events_.reads.front().CID, "3100500123457");
    EXPECT_EQ(events_.reads.front().PersonPictureJPEGString, test::FixturePhotoJpeg());
}

// One slow answer: within the command's bound it only delays the read; past it the
// connection is given up and the card, still in the reader, is read again.
TEST_F(SlowCardPcscdTest, ACardWithOneSlowAnswerIsStillRead) {
    struct Case {
        const char* name;
        std::chrono::milliseconds transmitTimeout;
    };
    for (const Case& c :
         {Case{"within the command's bound", 5s}, Case{"past the command's bound", 300ms}}) {
        SCOPED_TRACE(c.name);
        ReaderEvents events;
        events.Hook(*reader_);
        reader_->DoInitializedPCSC();
        reader_->Connector()->TransmitTimeout = c.transmitTimeout;
        ThaiIdCardScript script;
        script.slowCommand = 4;  // the citizen ID's GET RESPONSE
        script.slowCommandDelay = 1s;
        ticksWhileCardThinks_ = 0;
        Bench().InsertCard(FixtureCard(script));
        reader_->Start();
        ASSERT_TRUE(PumpEventsUntil([&] { return events.Count("done") >= 1; }, kSlowEventWait))
            << Bench().DaemonLog();
        // The bound is for the slow answer only: the photo blocks on a busy machine may take
        // longer than 300 ms each.
        reader_->Connector()->TransmitTimeout = 5s;
        EXPECT_EQ(events.reads.front(), ExpectedFixtureRecord());
        EXPECT_GT(ticksWhileCardThinks_, 0);
        reader_->Stop();
        Bench().RemoveCard();
        ASSERT_TRUE(Bench().WaitForReaderState(0, SCARD_STATE_EMPTY, 5s));
    }
    events_.Hook(*reader_);
}

// Closing the card dialog stops the reader: a read waiting for an answer that takes a minute
// ends now, and the reader can be started again for the next card.
TEST_F(SlowCardPcscdTest, StopEndsAReadWaitingForTheCard) {
    ThaiIdCardScript script;
    script.slowCommand = 3;
    script.slowCommandDelay = 60s;
    Bench().InsertCard(FixtureCard(script));
    stopWhileCardThinks_ = true;
    reader_->Start();
    ASSERT_TRUE(PumpEventsUntil([&] { return stopped_ && !reader_->Busy(); }, kSlowEventWait));
    EXPECT_FALSE(reader_->Connector()->ExchangeInFlight());
    EXPECT_EQ(events_.Count("done"), 0);

    Bench().RemoveCard();
    ASSERT_TRUE(Bench().WaitForReaderState(0, SCARD_STATE_EMPTY, 5s));
    Bench().InsertCard(OtherPersonCard());
    ASSERT_TRUE(Bench().WaitForReaderState(0, SCARD_STATE_PRESENT, 5s));
    reader_->Start();
    ASSERT_TRUE(WaitFor("done", 1)) << Bench().DaemonLog();
    EXPECT_EQ(events_.reads.front().CID, "3100500123457");
}

// The officer closes the card dialog while the card thinks over an answer that takes a
// minute: the dialog goes at once, with nothing read, and the reader stops.
TEST_F(SlowCardPcscdTest, ClosingTheDialogWhileTheCardThinksEndsTheRead) {
    ThaiIdCardScript script;
    script.slowCommand = 3;
    script.slowCommandDelay = 60s;
    Bench().InsertCard(FixtureCard(script));
    TSmartCardReaderThread* reader = TSmartCardReaderThread::GetSmartCardReaderThread();
    bool closedWhileThinking = false;
    bool watchdogClosed = false;
    QTimer officer;
    QObject::connect(&officer, &QTimer::timeout, [&] {
        TPersonSmartCardReaderForm* form = TPersonSmartCardReaderForm::ShownForm();
        if (form != nullptr && reader->Connector() != nullptr &&
            reader->Connector()->ExchangeInFlight() && !closedWhileThinking) {
            closedWhileThinking = true;
            form->close();
        }
    });
    officer.start(10);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        if (TPersonSmartCardReaderForm* form = TPersonSmartCardReaderForm::ShownForm()) {
            watchdogClosed = true;
            form->close();
        }
    });
    watchdog.start(kSlowEventWait);

    const std::unique_ptr<TSmartCardReaderResult> result =
        TPersonSmartCardReaderForm::DoReadSmartCard("", true);
    EXPECT_TRUE(closedWhileThinking);
    EXPECT_FALSE(watchdogClosed);
    EXPECT_TRUE(result->CID().empty());
    EXPECT_TRUE(
        PumpEventsUntil([&] { return !reader->Busy() && !reader->Connector()->Opened(); }, 5s));
}

}  // namespace
}  // namespace mirun

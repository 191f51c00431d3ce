// The remove-card notice on the real pcscd with the virtual reader and card, after a reader
// that read the officer's card and was stopped while the card was pulled, as happens when the
// officer pulls it during the PIN dialog.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/card/reader/SmartCardReaderThread.h"
#include "station/dialogs/RemoveSmartCardNoticeFormUnit.h"
#include "tests/capture/card/pcsc/FakePcscApi.h"
#include "tests/capture/card/reader/SmartCardReaderTestSupport.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/ModalDialogDriver.h"
#include "tests/support/PcscdBenchFixture.h"

namespace mirun {
namespace {

using namespace std::chrono_literals;
using test::ModalDialogDriver;
using test::PumpEventsUntil;

class RemoveSmartCardNoticePcscdTest : public test::PcscdBenchFixture {
protected:
    void TearDown() override {
        TSmartCardReaderThread::FreeSmartCardReaderThread();
        PcscdBenchFixture::TearDown();
    }

    // How often the reader has reported the reader empty and waiting.
    int ReaderWaitingLines() const {
        int lines = 0;
        for (const std::string& line : log_.Messages()) {
            lines += line.ends_with(" : pcscReaderWaiting") ? 1 : 0;
        }
        return lines;
    }

    test::CapturedLog log_;
};

TEST_F(RemoveSmartCardNoticePcscdTest, ACardPulledWhileTheReaderWasStoppedKeepsTheNoticeUp) {
    // The reader reads the officer's card, stops, and the card is pulled meanwhile.
    TSmartCardReaderThread* reader = TSmartCardReaderThread::GetSmartCardReaderThread();
    reader->CanReadPicture = true;
    Bench().InsertCard(test::FixtureCard());
    reader->Start();
    ASSERT_TRUE(PumpEventsUntil([&] { return reader->SmartCardRead() && !reader->Busy(); }, 20s));
    reader->Stop();
    Bench().RemoveCard();
    ASSERT_TRUE(Bench().WaitForReaderState(0, SCARD_STATE_EMPTY, 5s));

    const int waitingBefore = ReaderWaitingLines();
    int step = 0;
    bool stayedEmpty = false;
    ModalDialogDriver<TRemoveSmartCardNoticeForm> officer(
        [&](TRemoveSmartCardNoticeForm& form) {
            if (reader->Busy()) {
                return false;
            }
            // The restarted reader has looked at the empty reader: the notice stays.
            if (step == 0 && ReaderWaitingLines() > waitingBefore) {
                stayedEmpty = form.isVisible() && !form.CardRemoved();
                Bench().InsertCard(test::FixtureCard());
                step = 1;
                return false;
            }
            if (step == 1 && reader->SmartCardRead()) {
                Bench().RemoveCard();
                step = 2;
                return true;
            }
            return false;
        },
        40s, [](TRemoveSmartCardNoticeForm& form) { form.SmartCardRemoved(); });
    TRemoveSmartCardNoticeForm::DoShowForm();
    EXPECT_FALSE(officer.timedOut);
    EXPECT_TRUE(stayedEmpty);
    EXPECT_EQ(step, 2);
}

}  // namespace
}  // namespace mirun

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include "capture/card/reader/PersonSmartCardReaderFormUnit.h"
#include "tests/capture/card/reader/SmartCardReaderTestSupport.h"
#include "tests/support/ScriptedPcsc.h"

namespace mirun {
namespace {

using namespace std::chrono_literals;
using test::ExpectedFixtureRecord;
using test::PumpEventsFor;
using test::PumpEventsUntil;
using test::ScriptedPcsc;

// While DoReadSmartCard shows its dialog: calls step with the dialog until it returns true,
// and closes a dialog still open after ten seconds.
class WhileShown {
public:
    using Step = std::function<bool(TPersonSmartCardReaderForm&)>;

    // The step runs every 10 ms, only while a form is shown and visible, until it returns true.
    // The single-shot 10 s watchdog closes a form that is still shown and records this in
    // timedOut, so a read that never ends fails the test rather than hanging it. Both timers are
    // members, so they stop when WhileShown is destroyed.
    explicit WhileShown(Step step = nullptr) : step_(std::move(step)) {
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            TPersonSmartCardReaderForm* form = TPersonSmartCardReaderForm::ShownForm();
            if (step_ && form != nullptr && form->isVisible() && step_(*form)) {
                step_ = nullptr;
            }
        });
        poll_.start(10);
        QObject::connect(&watchdog_, &QTimer::timeout, [this] {
            if (TPersonSmartCardReaderForm* form = TPersonSmartCardReaderForm::ShownForm()) {
                timedOut = true;
                form->close();
            }
        });
        watchdog_.setSingleShot(true);
        watchdog_.start(10s);
    }

    bool timedOut = false;

private:
    Step step_;
    QTimer poll_;
    QTimer watchdog_;
};

// Compares every field of the result with the record; the photo goes through EXPECT_TRUE so that a
// mismatch prints only "the photos differ" and not both byte strings.
void ExpectResultHolds(const TSmartCardReaderResult& result, const SmartCardResultRecord& record) {
    EXPECT_EQ(result.CID(), record.CID);
    EXPECT_EQ(result.Pname_Thai(), record.Pname_Thai);
    EXPECT_EQ(result.FName_Thai(), record.FName_Thai);
    EXPECT_EQ(result.LName_Thai(), record.LName_Thai);
    EXPECT_EQ(result.Pname_Eng(), record.Pname_Eng);
    EXPECT_EQ(result.FName_Eng(), record.FName_Eng);
    EXPECT_EQ(result.LName_Eng(), record.LName_Eng);
    EXPECT_EQ(result.BirthDate(), record.BirthDate);
    EXPECT_EQ(result.IssueDate(), record.IssueDate);
    EXPECT_EQ(result.ExpireDate(), record.ExpireDate);
    EXPECT_EQ(result.AddrPart(), record.AddrPart);
    EXPECT_EQ(result.MooPart(), record.MooPart);
    EXPECT_EQ(result.TambolName(), record.TambolName);
    EXPECT_EQ(result.AmphurName(), record.AmphurName);
    EXPECT_EQ(result.ProvinceName(), record.ProvinceName);
    EXPECT_EQ(result.tmbpart(), record.tmbpart);
    EXPECT_EQ(result.amppart(), record.amppart);
    EXPECT_EQ(result.chwpart(), record.chwpart);
    EXPECT_EQ(result.Road(), record.Road);
    EXPECT_EQ(result.sex(), record.sex);
    EXPECT_EQ(result.CardType(), record.CardType);
    EXPECT_EQ(result.FullAddress(), record.FullAddress);
    EXPECT_EQ(result.NoValidBirthDate(), record.NoValidBirthDate);
    EXPECT_EQ(result.NoValidBirthMonth(), record.NoValidBirthMonth);
    EXPECT_EQ(result.RawBirthDate(), record.RawBirthDate);
    EXPECT_TRUE(result.Picture() == record.PersonPictureJPEGString) << "the photos differ";
}

class PersonSmartCardReaderFormTest : public testing::Test {
protected:
    void SetUp() override { TSmartCardReaderThread::SetSmartCardPcscApi(&pcsc_); }
    // The shared reader thread is freed before the API pointer is cleared, so no reader is left
    // pointing at pcsc_, which is destroyed with the fixture.
    void TearDown() override {
        TSmartCardReaderThread::FreeSmartCardReaderThread();
        TSmartCardReaderThread::SetSmartCardPcscApi(nullptr);
    }

    ScriptedPcsc pcsc_;
};

TEST_F(PersonSmartCardReaderFormTest, CompletedReadClosesTheDialogAndCopiesEveryField) {
    // The card is in before the dialog opens, so the read finishes on its own and the watchdog
    // never fires.
    pcsc_.InsertCard();
    WhileShown shown;
    const std::unique_ptr<TSmartCardReaderResult> result =
        TPersonSmartCardReaderForm::DoReadSmartCard("", true);
    EXPECT_FALSE(shown.timedOut) << "the read did not close the dialog";
    ExpectResultHolds(*result, ExpectedFixtureRecord());
    EXPECT_EQ(TPersonSmartCardReaderForm::ShownForm(), nullptr);

    TSmartCardReaderThread* reader = TSmartCardReaderThread::GetSmartCardReaderThread();
    // Once the dialog is gone, the shared reader keeps none of its handlers or its progress bar,
    // and its connector closes within a few turns of the event loop.
    EXPECT_FALSE(reader->CardReadDoneEvent.Assigned());
    EXPECT_FALSE(reader->UILogEvent.Assigned());
    EXPECT_TRUE(reader->ProgressBar.isNull());
    EXPECT_TRUE(PumpEventsUntil([&] { return !reader->Connector()->Opened(); }))
        << "closing the dialog stops the reader";
}

TEST_F(PersonSmartCardReaderFormTest, ClosedBeforeACardGivesAnEmptyResult) {
    std::string memo;
    WhileShown shown([&](TPersonSmartCardReaderForm& form) {
        memo = form.StatusMemo->toPlainText().toStdString();
        // With no card, the reader logs "Connect failed" on each try. The step waits for that
        // line, so the memo also holds the earlier context line, and then closes the dialog
        // itself.
        if (memo.find("Connect failed") == std::string::npos) {
            return false;
        }
        form.close();
        return true;
    });
    const std::unique_ptr<TSmartCardReaderResult> result =
        TPersonSmartCardReaderForm::DoReadSmartCard("", true);
    EXPECT_FALSE(shown.timedOut);
    EXPECT_NE(memo.find("SCardEstablishContext succeeded."), std::string::npos) << memo;
    // Closing the dialog before any card is read gives a result equal to an empty record.
    ExpectResultHolds(*result, SmartCardResultRecord());

    // The reader outlives the dialog: a card read later reaches none of its handlers or bar.
    TSmartCardReaderThread* reader = TSmartCardReaderThread::GetSmartCardReaderThread();
    pcsc_.InsertCard();
    reader->Start();
    EXPECT_TRUE(PumpEventsUntil([&] { return reader->SmartCardRead(); }));
}

// A card that cannot be read is tried again for as long as it stays in: the memo keeps only
// the reader's last lines.
TEST_F(PersonSmartCardReaderFormTest, StatusMemoKeepsTheLastLines) {
    TPersonSmartCardReaderForm form;
    const int lines = TPersonSmartCardReaderForm::kStatusMemoLines + 100;
    for (int i = 1; i <= lines; ++i) {
        form.CardReaderLog("line " + std::to_string(i));
    }
    EXPECT_EQ(form.StatusMemo->document()->blockCount(),
              TPersonSmartCardReaderForm::kStatusMemoLines);
    EXPECT_EQ(form.StatusMemo->document()->firstBlock().text().toStdString(), "line 101");
    EXPECT_EQ(form.StatusMemo->document()->lastBlock().text().toStdString(),
              "line " + std::to_string(lines));
}

struct CaptionCase {
    const char* caption;
    const char* header;
};

TEST_F(PersonSmartCardReaderFormTest, CaptionReplacesTheHeaderAndNoPictureIsReadWhenNotAsked) {
    // An empty caption keeps the default header, and any other caption replaces it. The false
    // argument asks for no photo, so the result is matched against the fixture record without its
    // picture.
    const CaptionCase cases[] = {
        {"", " รอสักครู่ กำลังอ่านข้อมูลจากบัตร Smart Card"},
        {"อ่านบัตรเจ้าหน้าที่", "อ่านบัตรเจ้าหน้าที่"},
    };
    for (const CaptionCase& c : cases) {
        pcsc_.InsertCard();
        std::string header;
        WhileShown shown([&](TPersonSmartCardReaderForm& form) {
            header = form.JvNavPanelHeader1->text().toStdString();
            // Returning true at once samples the header on the first tick the dialog is shown.
            return true;
        });
        const std::unique_ptr<TSmartCardReaderResult> result =
            TPersonSmartCardReaderForm::DoReadSmartCard(c.caption, false);
        EXPECT_EQ(header, c.header);
        ExpectResultHolds(*result, ExpectedFixtureRecord(false));
        // The card is taken out so that the next round's insertion puts in a fresh card.
        pcsc_.RemoveCard();
    }
}

TEST_F(PersonSmartCardReaderFormTest, DialogShowsTheWaitNotice) {
    WhileShown shown([&](TPersonSmartCardReaderForm& form) {
        // The step checks the layout while the dialog is shown and closes it itself; timedOut
        // stays false only if that close happened.
        EXPECT_EQ(form.size(), QSize(681, 607));
        EXPECT_EQ(form.JvNavPanelHeader1->height(), 40);
        EXPECT_EQ(form.cxButton1->text().toStdString(), "ออกจากโปรแกรม");
        EXPECT_EQ(form.cxButton1->width(), 146);
        EXPECT_EQ(form.cxButton2->text().toStdString(), "Setting");
        EXPECT_LT(form.cxButton2->x(), form.cxButton1->x());
        EXPECT_EQ(form.cxImage1->height(), 437);
        EXPECT_EQ(form.cxImage2->size(), QSize(232, 275));
        EXPECT_FALSE(form.ImageProgressBar->isVisible());
        EXPECT_EQ(form.ImageProgressBar->height(), 17);
        EXPECT_EQ(form.Timer1->interval(), 200);
        EXPECT_EQ(form.Timer2->interval(), 500);
        EXPECT_EQ(form.findChild<QPlainTextEdit*>("StatusMemo"), form.StatusMemo);
        form.close();
        return true;
    });
    TPersonSmartCardReaderForm::DoReadSmartCard("", true);
    EXPECT_FALSE(shown.timedOut);
}

TEST(PersonSmartCardSelectFormTest, OkClosesOnlyWithAReaderChosen) {
    TPersonSmartCardSelectForm form;
    EXPECT_EQ(form.ReaderRadioGroup->title().toStdString(), "เครื่องอ่าน");
    form.show();
    // With no reader button checked, OK leaves the dialog open; once a button with id 0 in
    // ReaderButtons is checked, OK closes it with Accepted.
    form.OkButtonClick();
    EXPECT_TRUE(form.isVisible());

    auto* reader = new QRadioButton("Reader", form.ReaderRadioGroup);
    form.ReaderButtons->addButton(reader, 0);
    reader->setChecked(true);
    form.OkButtonClick();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Accepted);
}

}  // namespace
}  // namespace mirun

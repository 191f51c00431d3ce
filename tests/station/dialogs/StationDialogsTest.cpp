// The PIN entry, the HTML viewer and the remove-card notice.
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <QApplication>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>

#include "capture/card/reader/SmartCardReaderThread.h"
#include "station/dialogs/ProviderPinCodeEntryFormUnit.h"
#include "station/dialogs/RemoveSmartCardNoticeFormUnit.h"
#include "station/dialogs/WebViewFormUnit.h"
#include "tests/capture/card/reader/SmartCardReaderTestSupport.h"
#include "tests/support/LoopbackListener.h"
#include "tests/support/ModalDialogDriver.h"
#include "tests/support/ScriptedPcsc.h"
#include "tools/standin/TempDir.h"

namespace mirun {
namespace {

using namespace std::chrono_literals;
using test::ModalDialogDriver;
using test::PumpEventsFor;
using test::PumpEventsUntil;

constexpr char kPin[] = "482915";

// ---- PIN entry

enum class PinClose { Button, Enter, WindowClose, Escape };

struct PinCase {
    const char* name;
    const char* typed;
    PinClose close;
};

TEST(ProviderPinCodeEntryFormTest, TypedPinIsReturnedHoweverTheFormIsClosed) {
    const PinCase cases[] = {
        {"button", kPin, PinClose::Button},
        {"Enter", kPin, PinClose::Enter},
        {"window close button", kPin, PinClose::WindowClose},
        {"Escape", kPin, PinClose::Escape},
        {"nothing typed", "", PinClose::Button},
    };
    for (const PinCase& c : cases) {
        SCOPED_TRACE(c.name);
        bool focused = false;
        QString shown;
        ModalDialogDriver<TProviderPinCodeEntryForm> officer([&](TProviderPinCodeEntryForm& form) {
            focused = form.focusWidget() == form.PINCodeEdit;
            test::TypeText(form.PINCodeEdit, c.typed);
            shown = form.PINCodeEdit->displayText();
            switch (c.close) {
                case PinClose::Button:
                    form.CloseButton->click();
                    break;
                case PinClose::Enter:
                    test::PressKey(form.PINCodeEdit, Qt::Key_Return, "\r");
                    break;
                case PinClose::WindowClose:
                    form.close();
                    break;
                case PinClose::Escape:
                    test::PressKey(form.PINCodeEdit, Qt::Key_Escape);
                    break;
            }
            return true;
        });
        std::string pin = "stale";
        TProviderPinCodeEntryForm::DoShowForm(pin);
        EXPECT_FALSE(officer.timedOut);
        EXPECT_EQ(officer.answered, 1);
        EXPECT_EQ(pin, c.typed);
        EXPECT_TRUE(focused);
        // What the screen shows: one "•" per character, never the PIN.
        EXPECT_EQ(shown, QString(QChar(0x2022)).repeated(static_cast<int>(std::strlen(c.typed))));
    }
}

TEST(ProviderPinCodeEntryFormTest, LayoutCarriesItsTexts) {
    TProviderPinCodeEntryForm form;
    EXPECT_EQ(form.size(), QSize(504, 236));
    EXPECT_EQ(form.JvNavPanelHeader1->text().toStdString(), " กรุณาใส่รหัส PIN Code ของเจ้าหน้าที่");
    EXPECT_EQ(form.JvNavPanelHeader1->height(), 40);
    EXPECT_EQ(form.cxGroupBox1->title(), "PIN Code");
    EXPECT_EQ(form.cxLabel1->text(), "PIN Code");
    EXPECT_EQ(form.PINCodeEdit->font().pixelSize(), 19);
    EXPECT_EQ(form.PINCodeEdit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(form.CloseButton->text().toStdString(), "ตกลง");
    EXPECT_EQ(form.CloseButton->width(), 82);
    EXPECT_TRUE(form.CloseButton->isDefault());
    EXPECT_EQ(form.Panel1->height(), 41);
}

// ---- HTML viewer

TEST(WebViewFormTest, ShowsTheGivenHtmlAndNothingFromOutside) {
    test::LoopbackListener server([](int socket, int) {
        test::ReadHttpRequest(socket);
        test::WriteHttpReply(socket, 200, "body { color: red }");
    });
    test::TempDir folder;
    const auto localPicture = folder / "picture.png";
    std::ofstream(localPicture) << "not really a picture";
    const std::string remote = "http://127.0.0.1:" + std::to_string(server.Port());
    const std::string html = "<html><head><link rel=\"stylesheet\" href=\"" + remote +
                             "/style.css\"><script>document.write('ran')</script></head><body>"
                             "<h1>Card status</h1><img src=\"" +
                             remote + "/logo.png\"><img src=\"file://" + localPicture.string() +
                             "\"><a href=\"" + remote + "/next\">next</a></body></html>";

    std::string text;
    int refused = 0;
    QUrl source;
    ModalDialogDriver<TWebViewForm> officer([&](TWebViewForm& form) {
        EXPECT_EQ(form.size(), QSize(1008, 646));
        EXPECT_EQ(form.JvNavPanelHeader1->text(), " HTML Message");
        EXPECT_EQ(form.JvNavPanelHeader1->height(), 43);
        EXPECT_EQ(form.cxButton1->text().toStdString(), "ปิด");
        text = form.WebBrowser1->toPlainText().toStdString();
        // The keyboard follows the link: Tab onto it, Enter.
        form.WebBrowser1->setFocus();
        test::PressKey(form.WebBrowser1, Qt::Key_Tab, "\t");
        test::PressKey(form.WebBrowser1, Qt::Key_Return, "\r");
        PumpEventsFor(200ms);
        refused = form.WebBrowser1->RefusedResources();
        source = form.WebBrowser1->source();
        text += "|" + form.WebBrowser1->toPlainText().toStdString();
        form.cxButton1->click();
        return true;
    });
    TWebViewForm::DoShowForm(html);
    EXPECT_FALSE(officer.timedOut);
    EXPECT_EQ(TWebViewForm::ShownForm(), nullptr);
    EXPECT_NE(text.find("Card status"), std::string::npos) << text;
    EXPECT_EQ(text.find("ran"), std::string::npos) << "a script ran: " << text;
    EXPECT_EQ(source, QUrl()) << "the link was followed";
    EXPECT_GE(refused, 2) << "the pictures were not asked for";
    EXPECT_EQ(server.Accepted(), 0) << "a resource was fetched";
}

TEST(WebViewFormTest, EmptyTextShowsAnEmptyPageAndTheWindowCloses) {
    std::string text = "stale";
    ModalDialogDriver<TWebViewForm> officer([&](TWebViewForm& form) {
        text = form.WebBrowser1->toPlainText().toStdString();
        form.close();
        return true;
    });
    TWebViewForm::DoShowForm("");
    EXPECT_FALSE(officer.timedOut);
    EXPECT_EQ(text, "");
}

// ---- Remove-card notice

class RemoveSmartCardNoticeFormTest : public testing::Test {
protected:
    void SetUp() override { TSmartCardReaderThread::SetSmartCardPcscApi(&pcsc_); }
    void TearDown() override {
        TSmartCardReaderThread::FreeSmartCardReaderThread();
        TSmartCardReaderThread::SetSmartCardPcscApi(nullptr);
    }

    // Every way an officer could try to close the notice; none may work.
    static void TryToClose(TRemoveSmartCardNoticeForm& form) {
        form.close();
        test::PressKey(&form, Qt::Key_Escape);
        form.reject();
        form.accept();
        PumpEventsFor(50ms);
    }

    test::ScriptedPcsc pcsc_;
};

TEST_F(RemoveSmartCardNoticeFormTest, CardStillInClosesTheNoticeOnlyWhenTakenOut) {
    pcsc_.InsertCard();
    TSmartCardReaderThread* reader = TSmartCardReaderThread::GetSmartCardReaderThread();
    bool stayed = false;
    ModalDialogDriver<TRemoveSmartCardNoticeForm> officer(
        [&](TRemoveSmartCardNoticeForm& form) {
            // The card is read once more first; the step may be called from inside that read.
            if (!reader->SmartCardRead() || reader->Busy()) {
                return false;
            }
            EXPECT_EQ(form.size(), QSize(851, 348));
            EXPECT_EQ(form.JvNavPanelHeader1->text().toStdString(),
                      " กรุณาดึงบัตรประชาชนออกจากเครื่องอ่านบัตร");
            EXPECT_EQ(form.Memo1->toPlainText().toStdString(),
                      "\nกรุณาดึงบัตรประชาชนออกจากเครื่องอ่านบัตร");
            EXPECT_TRUE(form.Memo1->isEnabled());
            EXPECT_TRUE(form.Memo1->isReadOnly());
            TryToClose(form);
            stayed = form.isVisible();
            pcsc_.RemoveCard();
            return true;
        },
        20s, [](TRemoveSmartCardNoticeForm& form) { form.SmartCardRemoved(); });
    TRemoveSmartCardNoticeForm::DoShowForm();
    EXPECT_FALSE(officer.timedOut);
    EXPECT_TRUE(stayed);
    EXPECT_EQ(TRemoveSmartCardNoticeForm::ShownForm(), nullptr);
    // The notice's handlers went with it.
    EXPECT_FALSE(reader->CardRemoveEvent.Assigned());
    EXPECT_FALSE(reader->CardReadDoneEvent.Assigned());
    EXPECT_TRUE(reader->CanReadPicture);
}

TEST_F(RemoveSmartCardNoticeFormTest, CardAlreadyOutKeepsTheNoticeUntilACardComesAndGoes) {
    TSmartCardReaderThread* reader = TSmartCardReaderThread::GetSmartCardReaderThread();
    int step = 0;
    bool stayedEmpty = false;
    bool stayedWithCard = false;
    ModalDialogDriver<TRemoveSmartCardNoticeForm> officer(
        [&](TRemoveSmartCardNoticeForm& form) {
            if (reader->Busy()) {
                return false;
            }
            if (step == 0) {
                PumpEventsFor(300ms);
                TryToClose(form);
                stayedEmpty = form.isVisible() && !form.CardRemoved();
                pcsc_.InsertCard();
                step = 1;
                return false;
            }
            if (step == 1 && reader->SmartCardRead()) {
                TryToClose(form);
                stayedWithCard = form.isVisible();
                pcsc_.RemoveCard();
                step = 2;
                return true;
            }
            return false;
        },
        20s, [](TRemoveSmartCardNoticeForm& form) { form.SmartCardRemoved(); });
    TRemoveSmartCardNoticeForm::DoShowForm();
    EXPECT_FALSE(officer.timedOut);
    EXPECT_TRUE(stayedEmpty);
    EXPECT_TRUE(stayedWithCard);
    EXPECT_EQ(step, 2);
}

}  // namespace
}  // namespace mirun

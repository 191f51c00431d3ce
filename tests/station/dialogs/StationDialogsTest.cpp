// The PIN entry, the HTML viewer and the remove-card notice.
#include <algorithm>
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
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>

#include "ApplicationSupport/text/BoundedHtml.h"
#include "capture/card/reader/SmartCardReaderThread.h"
#include "station/dialogs/ProviderPinCodeEntryFormUnit.h"
#include "station/dialogs/RemoveSmartCardNoticeFormUnit.h"
#include "station/dialogs/WebViewFormUnit.h"
#include "tests/capture/card/reader/SmartCardReaderTestSupport.h"
#include "tests/support/HostileText.h"
#include "tests/support/LoopbackListener.h"
#include "tests/support/ModalDialogDriver.h"
#include "tests/support/ScriptedPcsc.h"
#include "tools/standin/TempDir.h"
#include "tools/standin/http/HttpsStandIn.h"

namespace mirun {
namespace {

using namespace std::chrono_literals;
using test::ModalDialogDriver;
using test::Nested;
using test::NestedTables;
using test::PumpEventsFor;
using test::PumpEventsUntil;
using test::Repeat;

// Six digits, so the bullet check below expects six "•" characters for every case that types it.
constexpr char kPin[] = "482915";

// ---- PIN entry

enum class PinClose { Button, Enter, WindowClose, Escape };

// One way of closing the PIN form and the text typed before it; the name goes into SCOPED_TRACE so
// a failure says which case it was.
struct PinCase {
    const char* name;
    const char* typed;
    PinClose close;
};

// Every case must hand the typed text back through DoShowForm's out parameter, whether the officer
// confirms, presses Escape or closes the window.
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
        // The step is expected to run once per case (answered == 1); it does everything an officer
        // would do and then returns true.
        ModalDialogDriver<TProviderPinCodeEntryForm> officer([&](TProviderPinCodeEntryForm& form) {
            // Read before typing, so this checks that the form puts the focus on the PIN edit when
            // it opens.
            focused = form.focusWidget() == form.PINCodeEdit;
            test::TypeText(form.PINCodeEdit, c.typed);
            // Captured while the form is still open, because the widget is gone once DoShowForm
            // returns.
            shown = form.PINCodeEdit->displayText();
            switch (c.close) {
                case PinClose::Button:
                    form.CloseButton->click();
                    break;
                case PinClose::Enter:
                    // The key event carries "\r" as its text as well as the key code, as a real
                    // Return key press would.
                    test::PressKey(form.PINCodeEdit, Qt::Key_Return, "\r");
                    break;
                case PinClose::WindowClose:
                    form.close();
                    break;
                case PinClose::Escape:
                    // Escape is expected to return the typed PIN too, not an empty one.
                    test::PressKey(form.PINCodeEdit, Qt::Key_Escape);
                    break;
            }
            return true;
        });
        // A sentinel: it passes only if DoShowForm overwrites it, and in the "nothing typed" case
        // it must end up empty, not "stale".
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

// The form is built but never shown, so only the geometry and texts set at construction are
// checked.
TEST(ProviderPinCodeEntryFormTest, LayoutCarriesItsTexts) {
    TProviderPinCodeEntryForm form;
    EXPECT_EQ(form.size(), QSize(504, 236));
    EXPECT_EQ(form.JvNavPanelHeader1->text().toStdString(), " กรุณาใส่รหัส PIN Code ของเจ้าหน้าที่");
    EXPECT_EQ(form.JvNavPanelHeader1->height(), 40);
    EXPECT_EQ(form.cxGroupBox1->title(), "PIN Code");
    EXPECT_EQ(form.cxLabel1->text(), "PIN Code");
    EXPECT_EQ(form.PINCodeEdit->font().pixelSize(), 19);
    // Password echo mode is what turns each typed character into the "•" that the previous test
    // counts.
    EXPECT_EQ(form.PINCodeEdit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(form.CloseButton->text().toStdString(), "ตกลง");
    EXPECT_EQ(form.CloseButton->width(), 82);
    EXPECT_TRUE(form.CloseButton->isDefault());
    EXPECT_EQ(form.Panel1->height(), 41);
}

// ---- HTML viewer

TEST(WebViewFormTest, ShowsTheGivenHtmlAndNothingFromOutside) {
    // The local server answers any request, so a fetch would succeed, and Accepted() would show
    // it.
    test::LoopbackListener server([](int socket, int) {
        test::ReadHttpRequest(socket);
        test::WriteHttpReply(socket, 200, "body { color: red }");
    });
    test::TempDir folder;
    const auto localPicture = folder / "picture.png";
    std::ofstream(localPicture) << "not really a picture";
    const std::string remote = "http://127.0.0.1:" + std::to_string(server.Port());
    // One page with each kind of outside reference: a style sheet, a script, a remote image, a
    // local image and a link.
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
        // Tab moves the focus onto the only link, and Return then tries to follow it.
        test::PressKey(form.WebBrowser1, Qt::Key_Tab, "\t");
        test::PressKey(form.WebBrowser1, Qt::Key_Return, "\r");
        // Gives any navigation or resource load time to happen before the browser's state is read.
        PumpEventsFor(200ms);
        refused = form.WebBrowser1->RefusedResources();
        source = form.WebBrowser1->source();
        // The text after the key presses is appended behind "|", so "ran" or a followed page in
        // either snapshot fails the checks below.
        text += "|" + form.WebBrowser1->toPlainText().toStdString();
        form.cxButton1->click();
        return true;
    });
    // Blocks until the form closes; ShownForm() being null afterwards shows that nothing still
    // refers to the closed form.
    TWebViewForm::DoShowForm(html);
    EXPECT_FALSE(officer.timedOut);
    EXPECT_EQ(TWebViewForm::ShownForm(), nullptr);
    EXPECT_NE(text.find("Card status"), std::string::npos) << text;
    EXPECT_EQ(text.find("ran"), std::string::npos) << "a script ran: " << text;
    EXPECT_EQ(source, QUrl()) << "the link was followed";
    // The pictures and the style sheet never reach the browser.
    EXPECT_EQ(refused, 0);
    // Zero refusals and zero connections together mean the references were removed before the
    // browser saw the page.
    EXPECT_EQ(server.Accepted(), 0) << "a resource was fetched";
}

// Here the HTML goes straight into the browser with nothing removed first, so its own refusal of
// resources is tested; the two pictures give at least 2.
TEST(WebViewFormTest, TheBrowserItselfRefusesEveryResource) {
    test::LoopbackListener server([](int socket, int) {
        test::ReadHttpRequest(socket);
        test::WriteHttpReply(socket, 200, "not a picture");
    });
    test::TempDir folder;
    const auto localPicture = folder / "picture.png";
    std::ofstream(localPicture) << "not really a picture";
    TIsolatedHtmlBrowser browser;
    browser.setHtml(
        QString::fromStdString("<img src=\"http://127.0.0.1:" + std::to_string(server.Port()) +
                               "/logo.png\"><img src=\"file://" + localPicture.string() + "\">"));
    browser.resize(400, 300);
    // Shown and sized so that layout actually asks for the images; the pump then lets those
    // requests happen.
    browser.show();
    PumpEventsFor(100ms);
    EXPECT_GE(browser.RefusedResources(), 2) << "the pictures were not asked for";
    EXPECT_EQ(server.Accepted(), 0) << "a resource was fetched";
}

// What the viewer's document holds: how deep its frames (tables) and indents go, and its size.
struct DocumentShape {
    // Counts the root frame as 1, so a page with one top-level table has a depth of 2.
    int frameDepth = 0;
    // The largest block indent, list indent included.
    int indent = 0;
    qreal leftMargin = 0;
    // QTextDocument::characterCount, which counts one more than the plain text because of the
    // final paragraph separator.
    int characters = 0;
    std::string text;
};

// Recursive: a frame with no children gives 1, so the root frame holding a table that holds a
// table gives 3.
int FrameDepth(QTextFrame* frame) {
    int deepest = 0;
    for (QTextFrame* child : frame->childFrames()) {
        deepest = std::max(deepest, FrameDepth(child));
    }
    return deepest + 1;
}

// Walks every block once and keeps the largest indent and left margin, so one deeply nested block
// decides the result.
DocumentShape ShapeOf(const QTextDocument& document) {
    DocumentShape shape;
    shape.frameDepth = FrameDepth(document.rootFrame());
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // Nested lists indent through their list format rather than the block format, so both are
        // added up.
        const int listIndent =
            block.textList() != nullptr ? block.textList()->format().indent() : 0;
        shape.indent = std::max(shape.indent, block.blockFormat().indent() + listIndent);
        shape.leftMargin = std::max(shape.leftMargin, block.blockFormat().leftMargin());
    }
    shape.characters = document.characterCount();
    shape.text = document.toPlainText().toStdString();
    return shape;
}

TEST(WebViewFormTest, HostilePagesShowBoundedAndFetchNothing) {
    test::HttpsStandIn standIn;
    // A reply is scripted so that a fetch would succeed and show up in RequestCount.
    standIn.Reply({"GET", ""}, test::ScriptedReply::Text("body { color: red }", 200, "text/css"));
    const std::string remote = "https://127.0.0.1:" + std::to_string(standIn.Port());
    // A data: image carries its bytes inline and needs no fetch; 5000 of them stress the element
    // limit rather than the network.
    const std::string pixel =
        "<img alt=\"\" src=\"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJ"
        "AAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==\">";
    const struct {
        std::string name;
        std::string html;
        // Text the viewer must show, and text it must not.
        std::string shown;
        // Left empty when there is nothing to look for; the check below is then skipped.
        std::string notShown;
    } cases[] = {
        {"tables nested 10", NestedTables(10), "deep", ""},
        {"tables nested 18", NestedTables(18), "deep", ""},
        {"tables nested 22", NestedTables(22), "deep", ""},
        {"tables nested 30", NestedTables(30), "deep", ""},
        {"tables nested 40", NestedTables(40), "deep", ""},
        {"lists nested 10000", Nested("<ul><li>", "</li></ul>", 10000), "deep", ""},
        {"divs nested 10000", Nested("<div>", "</div>", 10000), "deep", ""},
        {"blockquotes nested 10000", Nested("<blockquote>", "</blockquote>", 10000), "deep", ""},
        {"a megabyte word", "<p>" + std::string(1024 * 1024 - 8, 'w') + "</p>", "www", ""},
        {"10000 columns", "<table><tr>" + Repeat("<td>c</td>", 10000) + "</tr></table>", "c", ""},
        {"5000 data: images", "<p>pictures</p>" + Repeat(pixel, 5000), "pictures", ""},
        {"a script", "<p>page</p><script>document.write('ran')</script>", "page", "ran"},
        {"an iframe", "<p>page</p><iframe src=\"" + remote + "/frame\">framed</iframe>", "page",
         "framed"},
        {"a remote image and style sheet",
         "<link rel=\"stylesheet\" href=\"" + remote + "/site.css\"><style>@import url(" + remote +
             "/more.css);</style><p style=\"background:url(" + remote +
             "/bg.png)\">page</p><img src=\"" + remote + "/logo.png\" alt=\"logo\">",
         "logo", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentShape shape;
        // Starts at -1 so that a step that never ran fails the EXPECT_EQ(refused, 0) below.
        int refused = -1;
        ModalDialogDriver<TWebViewForm> officer([&](TWebViewForm& form) {
            // Lets the viewer finish whatever layout it does before its document is measured.
            PumpEventsFor(20ms);
            shape = ShapeOf(*form.WebBrowser1->document());
            refused = form.WebBrowser1->RefusedResources();
            form.close();
            return true;
        });
        TWebViewForm::DoShowForm(c.html);
        EXPECT_FALSE(officer.timedOut);
        // The root frame and one per table, within the limit.
        EXPECT_LE(shape.frameDepth, static_cast<int>(kPageMaxTableDepth) + 1);
        EXPECT_LE(shape.indent, static_cast<int>(kPageMaxDepth));
        // At most 40 of left margin per allowed level, so 10000 nested blockquotes cannot push the
        // text off the page.
        EXPECT_LE(shape.leftMargin, 40.0 * kPageMaxDepth);
        // Every kept element or cell adds at most a separator to the text.
        EXPECT_LE(shape.characters, static_cast<int>(kPageMaxTextCharacters + kPageMaxElements +
                                                     kPageMaxCellWork + 1));
        // Only the first 200 characters go into the failure message, which matters for the
        // megabyte word.
        EXPECT_NE(shape.text.find(c.shown), std::string::npos) << shape.text.substr(0, 200);
        if (!c.notShown.empty()) {
            EXPECT_EQ(shape.text.find(c.notShown), std::string::npos);
        }
        // Nothing was left in the page for the browser to refuse.
        EXPECT_EQ(refused, 0);
    }
    EXPECT_EQ(standIn.RequestCount(), 0u);
    EXPECT_EQ(standIn.FailedHandshakes(), 0u) << "a connection was made";
}

// The bounds must not break a plain page: its table stays a table, its h1 stays a heading and the
// link text stays part of its sentence.
TEST(WebViewFormTest, AnOrdinaryErrorPageStillReadsAsAPage) {
    const std::string html =
        "<!DOCTYPE html><html><head><title>502 Bad Gateway</title></head><body>"
        "<h1>502 Bad Gateway</h1><p>The upstream server returned an invalid response.</p>"
        "<table border=\"0\"><tr><th>Request ID</th><td>7f3a</td></tr>"
        "<tr><th>Time</th><td>06:40</td></tr></table>"
        "<p>See <a href=\"https://status.example/\">the status page</a>.</p></body></html>";
    DocumentShape shape;
    int tables = 0;
    int headingLevel = 0;
    ModalDialogDriver<TWebViewForm> officer([&](TWebViewForm& form) {
        QTextDocument& document = *form.WebBrowser1->document();
        shape = ShapeOf(document);
        // Only direct children of the root are counted, so the page's single table gives 1.
        for (QTextFrame* frame : document.rootFrame()->childFrames()) {
            tables += qobject_cast<QTextTable*>(frame) != nullptr ? 1 : 0;
        }
        // The first block is expected to be the h1, so the head's title does not appear as a block
        // of its own before it.
        headingLevel = document.begin().blockFormat().headingLevel();
        form.close();
        return true;
    });
    TWebViewForm::DoShowForm(html);
    EXPECT_FALSE(officer.timedOut);
    EXPECT_EQ(tables, 1);
    EXPECT_EQ(headingLevel, 1);
    for (const char* text : {"502 Bad Gateway", "The upstream server returned an invalid response.",
                             "Request ID", "7f3a", "See the status page."}) {
        EXPECT_NE(shape.text.find(text), std::string::npos) << text << "\n" << shape.text;
    }
}

TEST(WebViewFormTest, EmptyTextShowsAnEmptyPageAndTheWindowCloses) {
    // A sentinel that an empty page must replace with empty text.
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
    // The reader thread is given the scripted PC/SC API, so cards are inserted and removed by the
    // test instead of real hardware.
    void SetUp() override { TSmartCardReaderThread::SetSmartCardPcscApi(&pcsc_); }
    void TearDown() override {
        // The thread is freed while the scripted API it was given is still installed, and only
        // then is the API cleared.
        TSmartCardReaderThread::FreeSmartCardReaderThread();
        TSmartCardReaderThread::SetSmartCardPcscApi(nullptr);
    }

    // Every way an officer could try to close the notice; none may work.
    static void TryToClose(TRemoveSmartCardNoticeForm& form) {
        // Window close, Escape, reject and accept, then a pump so that any queued close has taken
        // effect before the caller checks visibility.
        form.close();
        test::PressKey(&form, Qt::Key_Escape);
        form.reject();
        form.accept();
        PumpEventsFor(50ms);
    }

    test::ScriptedPcsc pcsc_;
};

// With a card in the reader, the notice must survive every attempt to close it and go away only
// once the card is taken out.
TEST_F(RemoveSmartCardNoticeFormTest, CardStillInClosesTheNoticeOnlyWhenTakenOut) {
    pcsc_.InsertCard();
    TSmartCardReaderThread* reader = TSmartCardReaderThread::GetSmartCardReaderThread();
    bool stayed = false;
    ModalDialogDriver<TRemoveSmartCardNoticeForm> officer(
        [&](TRemoveSmartCardNoticeForm& form) {
            // The card is read once more first; the step may be called from inside that read.
            if (!reader->SmartCardRead() || reader->Busy()) {
                // Returning false leaves the dialog open, so the step is tried again until the
                // repeated read has finished.
                return false;
            }
            EXPECT_EQ(form.size(), QSize(851, 348));
            EXPECT_EQ(form.JvNavPanelHeader1->text().toStdString(),
                      " กรุณาดึงบัตรประชาชนออกจากเครื่องอ่านบัตร");
            EXPECT_EQ(form.Memo1->toPlainText().toStdString(),
                      "\nกรุณาดึงบัตรประชาชนออกจากเครื่องอ่านบัตร");
            EXPECT_TRUE(form.Memo1->isEnabled());
            EXPECT_TRUE(form.Memo1->isReadOnly());
            // Still visible after every close attempt is what stayed records.
            TryToClose(form);
            stayed = form.isVisible();
            pcsc_.RemoveCard();
            return true;
        },
        20s, [](TRemoveSmartCardNoticeForm& form) { form.SmartCardRemoved(); });
    TRemoveSmartCardNoticeForm::DoShowForm();
    EXPECT_FALSE(officer.timedOut);
    EXPECT_TRUE(stayed);
    // The notice closed itself once the card was gone, and nothing still refers to it.
    EXPECT_EQ(TRemoveSmartCardNoticeForm::ShownForm(), nullptr);
    // The notice's handlers went with it.
    EXPECT_FALSE(reader->CardRemoveEvent.Assigned());
    // CanReadPicture being true after the notice closes is part of what is checked here.
    EXPECT_FALSE(reader->CardReadDoneEvent.Assigned());
    EXPECT_TRUE(reader->CanReadPicture);
}

// With the reader empty from the start, neither the empty reader nor a newly inserted card may
// close the notice; only a card that comes and then goes does.
TEST_F(RemoveSmartCardNoticeFormTest, CardAlreadyOutKeepsTheNoticeUntilACardComesAndGoes) {
    TSmartCardReaderThread* reader = TSmartCardReaderThread::GetSmartCardReaderThread();
    int step = 0;
    bool stayedEmpty = false;
    bool stayedWithCard = false;
    ModalDialogDriver<TRemoveSmartCardNoticeForm> officer(
        [&](TRemoveSmartCardNoticeForm& form) {
            // Nothing is done while the reader thread is in the middle of a read.
            if (reader->Busy()) {
                return false;
            }
            if (step == 0) {
                // Gives the reader time to see the empty reader before the first close attempts.
                PumpEventsFor(300ms);
                TryToClose(form);
                // CardRemoved() must still be false here: an empty reader alone does not count as
                // a card taken out.
                stayedEmpty = form.isVisible() && !form.CardRemoved();
                pcsc_.InsertCard();
                step = 1;
                return false;
            }
            // Runs only once the inserted card has been read, so the second close attempts happen
            // while a card is in the reader.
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
    // Step 2 proves that both stages ran, not just that the dialog closed.
    EXPECT_EQ(step, 2);
}

}  // namespace
}  // namespace mirun

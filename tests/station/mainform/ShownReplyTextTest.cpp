// Every place that shows a server's text, through its real routine against the HTTPS stand-in,
// with a text of a megabyte on one line and one of 500,000 line breaks: the place shows what
// an officer reads (its own text first, then the reply cut with "…") and the log keeps more.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTimer>

#include "ApplicationSupport/settings/SettingsStore.h"
#include "ApplicationSupport/settings/WekApplicationConstUnit.h"
#include "ApplicationSupport/text/JsonLimits.h"
#include "ApplicationSupport/text/ShownText.h"
#include "ApplicationSupport/ui/MessageBox.h"
#include "capture/card/thaiid/SmartCardReaderResult.h"
#include "services/accountcentre/MophAccountCenterLogin.h"
#include "station/identityservice/IdentityService.h"
#include "station/mainform/MainFormUnit.h"
#include "station/result/AALQRCodeNotifyFormUnit.h"
#include "tests/station/mainform/RegistrationPerson.h"
#include "tests/support/HostileText.h"
#include "tests/support/StandInFixture.h"
#include "tests/support/StationFolder.h"
#include "tests/support/TestClock.h"

namespace mirun {
namespace {

using namespace std::chrono_literals;
using test::ScriptedReply;

using test::RegistrationPerson;
using test::WebcamPicture;

// In a JSON text as "\n": two bytes each, so the reply stays within the reply limit.
std::string JsonEscaped(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return escaped;
}

struct ShapeCase {
    const char* name;
    std::string text;
};

std::vector<ShapeCase> Shapes() {
    return {
        {"a megabyte unbroken", std::string(kMaxJsonTextBytes - 128, 'x')},
        {"500000 line breaks", std::string(500000, '\n')},
    };
}

class ShownReplyTextTest : public test::StandInFixture {
protected:
    ShownReplyTextTest() {
        HospitalCode.Set("12345");
        IDPDeviceID.Set("IDP-9");
        MophAccessToken.Set("account-centre-jwt.payload.signature");
        previousPresenter_ = SetMessageBoxPresenter(
            [this](const std::string&, const std::string& text) { boxes_.push_back(text); });
        TAALQRCodeNotifyForm::SetResetConfirmation([](const std::string&) { return true; });
    }
    ~ShownReplyTextTest() override {
        SetMessageBoxPresenter(previousPresenter_);
        TAALQRCodeNotifyForm::SetResetConfirmation({});
        MophAccessToken.Set({});
    }

    std::string OnlyBox() {
        EXPECT_EQ(boxes_.size(), 1u);
        const std::string shown = boxes_.empty() ? "" : boxes_.back();
        boxes_.clear();
        return shown;
    }

    test::StationFolder station_;
    test::TestClock clock_;
    std::vector<std::string> boxes_;
    MessageBoxPresenter previousPresenter_;
};

// What a place that shows the text alone shows of each of Shapes(): 2,000 characters, or the
// first 40 lines (their 39 line breaks), then the cut.
const std::vector<std::string> kTextShown = {std::string(2000, 'x') + "…",
                                             std::string(39, '\n') + "…"};

struct Place {
    const char* name;
    // The reply that carries the text, whose start the log must keep.
    std::function<std::string(const std::string& text)> reply;
    // What the place shows of each of Shapes(), in order: its own text first, then the cut text.
    std::vector<std::string> shown;
    // Serves the reply, runs the routine and gives what the place shows.
    std::function<std::string(const std::string& reply)> show;
    // The routine logs the reply as it came.
    bool logsReply = true;
};

TEST_F(ShownReplyTextTest, EveryPlaceShowsACutTextAndTheLogKeepsMore) {
    const auto json = [](const char* open, const char* close) {
        return [open, close](const std::string& text) {
            return std::string(open) + JsonEscaped(text) + close;
        };
    };
    const auto plain = [](const std::string& text) { return text; };
    const auto servePost = [this](const std::string& reply) {
        standIn.Reply({"POST", ""}, ScriptedReply::Text(reply));
    };
    const std::vector<Place> places = {
        // The whole reply is the text here: its JSON escapes are shown as they came.
        {"eKYC error box, the whole reply",
         json(R"({"Message":")", R"("})"),
         {R"({"Message":")" + std::string(1988, 'x') + "…",
          R"({"Message":")" + test::Repeat("\\n", 994) + "…"},
         [&](const std::string& reply) {
             servePost(reply);
             TMainForm form(nullptr, clock_);
             form.CheckEKYCStatus("3100500123457");
             return form.ErrorMemo->toPlainText().toStdString();
         }},
        {"device token error box", json(R"({"MessageCode":401,"result":{},"Message":")", R"("})"),
         kTextShown,
         [&](const std::string& reply) {
             servePost(reply);
             TMainForm form(nullptr, clock_);
             form.CheckDeviceAccessToken();
             return form.ErrorMemo->toPlainText().toStdString();
         }},
        {"registration error box", json(R"({"MessageCode":500,"Message":")", R"("})"), kTextShown,
         [&](const std::string& reply) {
             standIn.Reply({"POST", "/idp/api/check_ekyc"},
                           ScriptedReply::Json(R"({"MessageCode":200,"result":0})"));
             standIn.Reply({"POST", "/api/process_images"},
                           ScriptedReply::Json(R"({"image_quality":"85.5"})"));
             standIn.Reply({"POST", "/idp/api/register_identity"}, ScriptedReply::Text(reply));
             TMainForm form(nullptr, clock_);
             form.SetTerminateCall([] {});
             TMainFormDialogs& dialogs = form.Dialogs();
             dialogs.ShowMessage = [](const std::string&) {};
             dialogs.CaptureWebcam = [](const std::string&) { return WebcamPicture(); };
             dialogs.ShowResult = [](const std::string&, const std::string&, const std::string&,
                                     double) {};
             form.UpdateMOPHICCheck->setChecked(false);
             form.PersonCardReadDone(RegistrationPerson());
             form.ValidateWebCamButtonClick();
             clock_.Advance(3100ms);
             form.RegisterButtonClick();
             return form.ErrorMemo->toPlainText().toStdString();
         },
         // Its log keeps the first 50 characters of the reply.
         false},
        {"laser status label", json(R"({"status":"fail","message":")", R"("})"), kTextShown,
         [&](const std::string& reply) {
             servePost(reply);
             TMainForm form(nullptr, clock_);
             form.PersonLaserCodeEdit->setText("JT1234567890");
             form.VerifyCardStatus();
             return form.LaserStatusLabel->text().toStdString();
         }},
        {"identity service label", json(R"({"message":")", R"("})"), kTextShown,
         [&](const std::string& reply) {
             servePost(reply);
             TAALQRCodeNotifyForm result;
             result.Fill("3100500123457", "R", "123456", 0.9);
             result.Timer1Timer();
             return result.MophIDMessageLabel->text().toStdString();
         }},
        {"IAL reset box",
         plain,
         {"Invalid response : " + std::string(1981, 'x') + "…",
          "Invalid response : " + std::string(39, '\n') + "…"},
         [&](const std::string& reply) {
             standIn.Reply({"PUT", ""}, ScriptedReply::Text(reply));
             TAALQRCodeNotifyForm result;
             result.Fill("3100500123457", "R", "123456", 0.9);
             result.cxButton1Click();
             return OnlyBox();
         },
         // A bare run this long is masked in the log as a possible secret.
         false},
        {"account-centre login box", json(R"({"code":1,"message":")", R"("})"), kTextShown,
         [&](const std::string& reply) {
             servePost(reply);
             RequestAccessTokenSilently();
             return OnlyBox();
         },
         // The account centre's POST logs no reply.
         false},
    };
    const std::vector<ShapeCase> shapes = Shapes();
    for (const Place& place : places) {
        ASSERT_EQ(place.shown.size(), shapes.size()) << place.name;
        for (std::size_t s = 0; s < shapes.size(); ++s) {
            const ShapeCase& shape = shapes[s];
            SCOPED_TRACE(std::string(place.name) + ", " + shape.name);
            const std::string reply = place.reply(shape.text);
            ASSERT_LE(reply.size(), kMaxJsonTextBytes);
            const test::CapturedLog captured;
            EXPECT_EQ(place.show(reply), place.shown[s]);
            if (place.logsReply) {
                EXPECT_TRUE(captured.Contains(reply.substr(0, 3 * kShownTextCharacters)));
            }
        }
    }
}

TEST_F(ShownReplyTextTest, TheLoginFormsTokenErrorShowsItsTextThenTheCutReply) {
    const std::vector<ShapeCase> shapes = Shapes();
    // The text's CR LF ends its first line.
    const std::vector<std::string> shown = {
        "Error get access token ! : \r\n" + std::string(1971, 'x') + "…",
        "Error get access token ! : \r\n" + std::string(38, '\n') + "…"};
    ASSERT_EQ(shown.size(), shapes.size());
    for (std::size_t s = 0; s < shapes.size(); ++s) {
        SCOPED_TRACE(shapes[s].name);
        AcceptMophAccessTokenReply(shapes[s].text, TokenReplyReport::Form);
        EXPECT_EQ(OnlyBox(), shown[s]);
    }
}

TEST_F(ShownReplyTextTest, AFormHandlersFailureIsLoggedWholeAndShownCut) {
    const std::vector<ShapeCase> shapes = Shapes();
    const std::vector<std::string> shown = {"write failed " + std::string(1987, 'x') + "…",
                                            "write failed " + std::string(39, '\n') + "…"};
    ASSERT_EQ(shown.size(), shapes.size());
    for (std::size_t s = 0; s < shapes.size(); ++s) {
        SCOPED_TRACE(shapes[s].name);
        const test::CapturedLog captured;
        try {
            throw std::runtime_error("write failed " + shapes[s].text);
        } catch (...) {
            ReportHandlerFailure("TSystemSettingForm.cxButton2Click");
        }
        EXPECT_EQ(OnlyBox(), shown[s]);
        ASSERT_EQ(captured.Errors().size(), 1u);
        const std::string error = captured.Errors()[0];
        EXPECT_EQ(error.rfind("TSystemSettingForm.cxButton2Click : write failed ", 0), 0u);
        EXPECT_GT(error.size(), 3 * kShownTextCharacters);
    }
}

// Watches a folder holding a picture and a named pipe for any open of them. Qt would read a
// picture that rich text names on the UI thread, and an open of the pipe for reading would
// block there for good: while watching, a writer opens the pipe whenever a reader waits on it,
// so that such a fault ends and is seen.
class PictureFiles {
public:
    PictureFiles() {
        folder_ = std::filesystem::temp_directory_path() /
                  ("mirun-pictures-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        QImage picture(8, 8, QImage::Format_RGB32);
        picture.fill(Qt::red);
        picture.save(QString::fromStdString(Picture()), "PNG");
        ::mkfifo(Pipe().c_str(), 0600);
        inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ::inotify_add_watch(inotify_, folder_.c_str(), IN_OPEN);
        unblocker_ = std::thread([this] {
            // Bounded by the test's own length: the test stops it.
            while (!stop_) {
                const int fd = ::open(Pipe().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~PictureFiles() {
        stop_ = true;
        unblocker_.join();
        ::close(inotify_);
        std::filesystem::remove_all(folder_);
    }

    std::string Picture() const { return (folder_ / "picture.png").string(); }
    std::string Pipe() const { return (folder_ / "pipe").string(); }

    // Whether anything opened either file since the last call.
    bool Opened() {
        alignas(inotify_event) char events[4096];
        bool opened = false;
        while (::read(inotify_, events, sizeof events) > 0) {
            opened = true;
        }
        return opened;
    }

private:
    std::filesystem::path folder_;
    int inotify_ = -1;
    std::atomic<bool> stop_{false};
    std::thread unblocker_;
};

// Lays a widget out and paints its window, as showing it would (the forms are not shown: their
// timers would start the officer identification and the kiosk registration).
void Paint(QWidget* widget) {
    widget->sizeHint();
    widget->window()->grab();
}

TEST_F(ShownReplyTextTest, CardAndReplyTextThatLooksLikeHtmlShowsAsWritten) {
    PictureFiles files;
    const std::string html =
        test::PictureTag(files.Picture()) + test::PictureTag(files.Pipe()) + test::kBoldTag;
    ASSERT_FALSE(files.Opened());
    const auto card = [&] {
        SmartCardResultRecord record;
        record.CID = html;
        record.Pname_Thai = html;
        record.FName_Thai = html;
        record.LName_Thai = html;
        return record;
    };
    const auto json = [](const char* open, const std::string& text, const char* close) {
        std::string escaped;
        for (const char c : text) {
            escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
        }
        return open + escaped + close;
    };
    // What a widget shows once laid out and painted; a label that would take its text as rich
    // text shows "(not plain)".
    const auto labelText = [](QLabel* label) {
        Paint(label);
        return label->textFormat() == Qt::PlainText ? label->text() : QString("(not plain)");
    };
    const auto editText = [](QLineEdit* edit) {
        Paint(edit);
        return edit->text();
    };
    const auto memoText = [](QPlainTextEdit* memo) {
        Paint(memo);
        return memo->toPlainText();
    };
    struct HtmlPlace {
        const char* name;
        // Shows the text through the place's routine and gives what shows.
        std::function<QString()> show;
        QString expected;
    };
    const QString written = QString::fromStdString(html);
    TMainForm form(nullptr, clock_);
    form.SetTerminateCall([] {});
    TMainForm laserForm(nullptr, clock_);
    laserForm.SetTerminateCall([] {});
    TAALQRCodeNotifyForm result;
    const std::vector<HtmlPlace> places = {
        {"officer label",
         [&] {
             auto officer = std::make_unique<TSmartCardReaderResult>();
             officer->CopyFromRecord(card());
             form.SetOfficerCredentials(std::move(officer), "");
             form.UpdateOfficerInformation();
             return labelText(form.OfficerLabel);
         },
         written + written + " " + written + "  [12345]"},
        {"person's citizen ID",
         [&] {
             form.PersonCardReadDone(card());
             return editText(form.PersonCIDEdit);
         },
         written},
        {"person's title", [&] { return editText(form.PersonPNameEdit); }, written},
        {"person's first name", [&] { return editText(form.PersonFNameEdit); }, written},
        {"person's last name", [&] { return editText(form.PersonLNameEdit); }, written},
        {"card reader's log",
         [&] {
             form.StatusMemo->clear();
             form.CardReaderLog(html);
             return memoText(form.StatusMemo);
         },
         written},
        {"device token error box",
         [&] {
             standIn.Reply({"POST", ""},
                           ScriptedReply::Text(json(R"({"MessageCode":401,"result":{},"Message":")",
                                                    html, R"("})")));
             form.CheckDeviceAccessToken();
             return memoText(form.ErrorMemo);
         },
         written},
        {"laser status label",
         [&] {
             standIn.Reply({"POST", ""}, ScriptedReply::Text(json(R"({"status":"fail","message":")",
                                                                  html, R"("})")));
             // A form with no person's card: the check asks for the status all the same.
             laserForm.PersonLaserCodeEdit->setText("JT1234567890");
             laserForm.VerifyCardStatus();
             return labelText(laserForm.LaserStatusLabel);
         },
         written},
        {"result form's token code",
         [&] {
             result.Fill("3100500123457", "R", html, 0.9);
             return editText(result.TokenCodeEdit);
         },
         written},
        {"identity service label",
         [&] {
             standIn.Reply({"POST", ""},
                           ScriptedReply::Text(json(R"({"message":")", html, R"("})")));
             result.Timer1Timer();
             return labelText(result.MophIDMessageLabel);
         },
         written},
        {"IAL reset box, Qt's own",
         [&] {
             standIn.Reply({"PUT", ""}, ScriptedReply::Text(html));
             QString shown = "(no box)";
             QTimer::singleShot(0, [&] {
                 if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                     shown = labelText(box->findChild<QLabel*>("qt_msgbox_label"));
                     box->done(0);
                 }
             });
             const MessageBoxPresenter fixtures = SetMessageBoxPresenter({});
             result.cxButton1Click();
             SetMessageBoxPresenter(fixtures);
             return shown;
         },
         "Invalid response : " + written},
    };
    for (const HtmlPlace& place : places) {
        SCOPED_TRACE(place.name);
        EXPECT_EQ(place.show().toStdString(), place.expected.toStdString());
        EXPECT_FALSE(files.Opened());
    }
}

}  // namespace
}  // namespace mirun

// The main form's shell around the officer identification: the sibling program, the window's
// own task-bar entry, the officer label, the hidden login entry, and the identification's
// behaviour when the account centre refuses, a step fails or the window is closed.
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QAction>
#include <QLabel>
#include <QTimer>
#include <QWindow>

#include "ApplicationSupport/settings/SettingsStore.h"
#include "ApplicationSupport/settings/WekApplicationConstUnit.h"
#include "capture/card/reader/SmartCardReaderThread.h"
#include "services/accountcentre/MophAccountCenterLoginFormUnit.h"
#include "station/mainform/MainFormUnit.h"
#include "tests/capture/card/reader/SmartCardReaderTestSupport.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ModalDialogDriver.h"
#include "tests/support/ScriptedPcsc.h"
#include "tests/support/StationFolder.h"
#include "tests/support/TestClock.h"

namespace mirun {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::PumpEventsUntil;

// Every test runs in a temporary station folder with a captured log, a scripted PC/SC layer and a
// test clock; terminated_ counts calls to the form's terminate hook, which the tests use as the
// sign that closing took effect.
class MainFormShellTest : public testing::Test {
protected:
    void SetUp() override {
        // Installed before any form exists, so every reader thread made during the test talks to
        // pcsc_.
        TSmartCardReaderThread::SetSmartCardPcscApi(&pcsc_);
        // Both station values are present so that showing the form, which reloads them, finds a
        // hospital code and a device id.
        SetHosVariable("hospital_code", "12345");
        SetHosVariable("idp_device_id", "IDP-9");
    }
    void TearDown() override {
        // The reverse of SetUp: the shared reader thread is freed before its PC/SC layer is taken
        // away.
        TSmartCardReaderThread::FreeSmartCardReaderThread();
        TSmartCardReaderThread::SetSmartCardPcscApi(nullptr);
    }

    // A form whose steps all fail loudly unless a test answers them; closing it ends nothing.
    std::unique_ptr<TMainForm> QuietForm() {
        // Built on clock_, so pauses between login passes are recorded in clock_.waits instead of
        // being slept.
        auto form = std::make_unique<TMainForm>(nullptr, clock_);
        form->SetTerminateCall([this] { ++terminated_; });
        TMainFormDialogs& dialogs = form->Dialogs();
        // A test that reaches an unanswered step gets a logic_error out of that step instead of a
        // real dialog.
        dialogs.ShowSystemSettings = [] { throw std::logic_error("settings form not expected"); };
        dialogs.ReadSmartCard = [](const std::string&,
                                   bool) -> std::unique_ptr<TSmartCardReaderResult> {
            throw std::logic_error("card dialog not expected");
        };
        return form;
    }

    test::StationFolder station_;
    test::CapturedLog log_;
    test::ScriptedPcsc pcsc_;
    test::TestClock clock_;
    int terminated_ = 0;
};

TEST_F(MainFormShellTest, ShowingEndsTheSiblingCardReaderProgramWithOrWithoutExe) {
    test::TempDir folder;
    // Copies of sleep under the sibling's two names, so those processes carry the names; the third
    // child is plain sleep and must survive.
    fs::copy_file("/bin/sleep", folder / "Tessvor");
    fs::copy_file("/bin/sleep", folder / "Tessvor.exe");
    test::ChildProcess plain({(folder / "Tessvor").string(), "30"});
    test::ChildProcess withExe({(folder / "Tessvor.exe").string(), "30"});
    test::ChildProcess unrelated({"/bin/sleep", "30"});
    ASSERT_GT(plain.Pid(), 0);
    ASSERT_GT(withExe.Pid(), 0);

    auto form = QuietForm();
    form->show();
    // Showing starts the identification timer; stopping it leaves only the ending of the siblings
    // under test.
    form->Timer1->stop();
    for (test::ChildProcess* sibling : {&plain, &withExe}) {
        const auto status = sibling->Wait(5s);
        ASSERT_TRUE(status.has_value());
        // Sleeping 30 seconds cannot end on its own within the 5-second wait, so ending by a
        // signal means the form killed it.
        EXPECT_TRUE(WIFSIGNALED(*status));
    }
    EXPECT_TRUE(unrelated.Running());
}

TEST_F(MainFormShellTest, MainWindowKeepsATaskBarEntryOfItsOwn) {
    QWidget owner;
    // A parent widget is given, yet the form must stay a top-level, non-tool window with no
    // transient parent, which is what keeps its own task-bar entry.
    TMainForm form(&owner);
    form.SetTerminateCall([] {});
    EXPECT_TRUE(form.isWindow());
    EXPECT_FALSE(form.windowFlags().testFlag(Qt::Tool));
    owner.show();
    form.show();
    form.Timer1->stop();
    ASSERT_NE(form.windowHandle(), nullptr);
    EXPECT_EQ(form.windowHandle()->transientParent(), nullptr);
    EXPECT_EQ(form.windowHandle()->type(), Qt::Window);
}

TEST_F(MainFormShellTest, OfficerLabelJoinsTitleAndFirstNameThenLastNameAndHospital) {
    // The form is never shown here, so the hospital code it prints is set directly rather than
    // reloaded.
    HospitalCode.Set("12345");
    auto form = QuietForm();
    auto officer = std::make_unique<TSmartCardReaderResult>();
    SmartCardResultRecord record = test::ExpectedFixtureRecord();
    // One-letter name parts make the joining visible: title and first name touch, one space comes
    // before the last name, then two spaces and the code in brackets, giving "TA B  [12345]".
    record.Pname_Thai = "T";
    record.FName_Thai = "A";
    record.LName_Thai = "B";
    officer->CopyFromRecord(record);
    officer->SetPicture(record.PersonPictureJPEGString);
    form->SetOfficerCredentials(std::move(officer), "");
    form->UpdateOfficerInformation();
    EXPECT_EQ(form->OfficerLabel->text(), "TA B  [12345]");
    EXPECT_FALSE(form->OfficerImage->pixmap().isNull());
}

TEST_F(MainFormShellTest, HiddenLoginEntryOpensTheLoginFormForTheOperator) {
    auto form = QuietForm();
    bool manual = false;
    test::ModalDialogDriver<TMophAccountCenterLoginForm> operatorAtLogin(
        [&](TMophAccountCenterLoginForm& login) {
            manual = MophAccountManualLogin;
            login.close();
            return true;
        });
    form->MOPHAccountLogin1Click();
    EXPECT_EQ(operatorAtLogin.answered, 1);
    EXPECT_TRUE(manual);
    EXPECT_FALSE(MophAccountManualLogin);
}

TEST_F(MainFormShellTest, RefusedLoginIsTriedAgainWhileTheWindowStaysResponsive) {
    auto form = QuietForm();
    // A window event that arrives during each pause between two login passes.
    int handled = 0;
    // Each pause posts a zero-delay event; if the count grows between login passes, events were
    // processed during the pause.
    clock_.onWait = [&] { QTimer::singleShot(0ms, [&] { ++handled; }); };
    std::vector<int> handledAtLogin;
    form->Dialogs().AutoSystemLogin = [&] {
        handledAtLogin.push_back(handled);
        if (handledAtLogin.size() == 3) {
            form->close();  // the officer gives up
        }
        // false stands for a refused login, so the form waits and tries again.
        return false;
    };
    form->show();
    ASSERT_TRUE(PumpEventsUntil([&] { return terminated_ > 0; }, 30s));
    ASSERT_EQ(handledAtLogin.size(), 3u);
    EXPECT_GT(handledAtLogin[1], handledAtLogin[0]);
    EXPECT_GT(handledAtLogin[2], handledAtLogin[1]);
    // A second apart, on the form's clock.
    EXPECT_EQ(clock_.waits, (std::vector<std::chrono::milliseconds>{1000ms, 1000ms}));
    // Closing stopped the identification where it was.
    PumpEventsUntil([] { return false; }, 200ms);
    EXPECT_EQ(handledAtLogin.size(), 3u);
    EXPECT_TRUE(form->Panel1->isHidden());
}

TEST_F(MainFormShellTest, FailingStepIsLoggedAndTheIdentificationStartsOver) {
    auto form = QuietForm();
    int logins = 0;
    form->Dialogs().AutoSystemLogin = [&] {
        ++logins;
        return true;
    };
    int reads = 0;
    form->Dialogs().ReadSmartCard = [&](const std::string&,
                                        bool) -> std::unique_ptr<TSmartCardReaderResult> {
        if (++reads == 1) {
            throw std::runtime_error("reader gone");
        }
        form->close();
        return nullptr;
    };
    form->show();
    ASSERT_TRUE(PumpEventsUntil([&] { return terminated_ > 0; }, 30s));
    EXPECT_EQ(reads, 2);
    // Two logins for two reads: after the failure the identification started over from the login,
    // not from the card read.
    EXPECT_EQ(logins, 2);
    bool logged = false;
    for (const std::string& line : log_.Errors()) {
        // The error is logged with the handler's name before the message.
        logged = logged || line == "TMainForm.Timer1Timer : reader gone";
    }
    EXPECT_TRUE(logged);
}

TEST(MainFormCloseDeathTest, ClosingTheWindowDuringTheLoginEndsTheProcess) {
    // The threadsafe style re-runs the test binary for the child, so the child starts without
    // threads left over from earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            test::StationFolder station;
            SetHosVariable("hospital_code", "12345");
            SetHosVariable("idp_device_id", "IDP-9");
            TMainForm form;
            form.Dialogs().AutoSystemLogin = [] { return false; };
            QTimer::singleShot(300, &form, [&form] { form.close(); });
            form.show();
            PumpEventsUntil([] { return false; }, 20s);
            std::exit(3);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace mirun

/*
 * Tests the splash form. When constructed, it has a fixed borderless layout, a version label and
 * an idle three-second timer. ShowSplashForm shows it and makes it the application's main form;
 * the timer's tick then hides the splash, creates the single MainForm and hands the main-form role
 * over. An optional callback passed to ShowSplashForm is asked before the main form exists and can
 * refuse it. Each test gets its own station folder for settings and a CapturedLog that records
 * what the forms log.
 */
#include "station/startup/SplashFormUnit.h"

#include <chrono>

#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QTimer>

#include "ApplicationSupport/settings/SettingsStore.h"
#include "BuildInfo.h"
#include "station/mainform/MainFormUnit.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/StationFolder.h"

namespace mirun {
namespace {

using namespace std::chrono_literals;

// Like the single-instance helper, but with a caller-chosen limit, since the hand-over needs three
// seconds plus form creation.
template <typename Done>
bool ProcessEventsUntil(Done done, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class SplashFormTest : public testing::Test {
protected:
    test::StationFolder station_;
    test::CapturedLog log_;
};

TEST_F(SplashFormTest, CreatedBorderlessWithTheFileVersionAndAStoppedTimer) {
    TSplashForm splash;
    EXPECT_TRUE(splash.windowFlags().testFlag(Qt::FramelessWindowHint));
    // With the image label covering the whole rect, the picture fills the 752 by 350 frameless
    // window.
    EXPECT_EQ(splash.size(), QSize(752, 350));
    EXPECT_EQ(splash.findChild<QLabel*>("VersionLabel")->text(),
              QString("Version : ") + MIRUN_FILE_VERSION);
    EXPECT_EQ(splash.findChild<QLabel*>("JvLabel1")->text(), "Mirun ID eKYC Register System");
    EXPECT_EQ(splash.findChild<QLabel*>("JvLabel3")->text(), "ระบบพิสูจน์และยืนยันตัวตน กระทรวงสาธารณสุข");
    EXPECT_EQ(splash.findChild<QLabel*>("Image1")->geometry(), splash.rect());
    const auto* timer = splash.findChild<QTimer*>("Timer1");
    ASSERT_NE(timer, nullptr);
    // Constructing the form must not start the timer; only showing it does.
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(timer->interval(), 3000);
}

TEST_F(SplashFormTest, HandsOverToTheMainFormAfterThreeSecondsAndStaysHidden) {
    // These settings are read during the hand-over and checked against HospitalCode and
    // IDPDeviceID afterwards.
    SetHosVariable("hospital_code", "11111");
    SetHosVariable("idp_device_id", "DEVICE-1");
    bool lastWindowClosed = false;
    // Owns the connections below, so they are dropped when the test ends.
    QObject watch;
    QObject::connect(qApp, &QGuiApplication::lastWindowClosed, &watch,
                     [&lastWindowClosed] { lastWindowClosed = true; });

    // Until the hand-over, the global SplashForm and the application main form both point at the
    // returned form.
    auto splash = ShowSplashForm();
    EXPECT_EQ(SplashForm, splash.get());
    EXPECT_EQ(ApplicationMainForm(), splash.get());
    const auto* timer = splash->findChild<QTimer*>("Timer1");
    // The main form's first tick (100 ms) starts the officer identification, whose login
    // fails here with a modal message: on a busy machine the tick comes before the checks.
    // Stopped in the same timer event that shows the main form, before any other event.
    QObject::connect(timer, &QTimer::timeout, &watch, [] {
        if (!MainForm.isNull()) {
            MainForm->Timer1->stop();
        }
    });
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 3000);
    EXPECT_TRUE(log_.Contains("TSplashForm.FormShow"));
    EXPECT_TRUE(MainForm.isNull());

    // The timer closes the splash by itself.
    ASSERT_TRUE(ProcessEventsUntil([] { return !MainForm.isNull(); }, 15s));
    // One more pass handles the events queued by the hand-over before the checks.
    QCoreApplication::processEvents();

    EXPECT_FALSE(timer->isActive());
    EXPECT_FALSE(splash->isVisible());
    EXPECT_EQ(SplashForm, splash.get());  // hidden, not destroyed
    EXPECT_EQ(ApplicationMainForm(), MainForm.data());
    EXPECT_TRUE(MainForm->isVisible());
    EXPECT_TRUE(log_.Contains("TMainForm.FormShow"));
    EXPECT_EQ(HospitalCode.Get(), "11111");
    EXPECT_EQ(IDPDeviceID.Get(), "DEVICE-1");
    // The main form is visible before the splash hides, so the application never sees its last
    // window close.
    EXPECT_FALSE(lastWindowClosed);
}

TEST_F(SplashFormTest, TimerTickClosesOnceAndMakesOneMainForm) {
    auto splash = ShowSplashForm();
    // Calls the tick directly instead of waiting three seconds for the timer.
    splash->Timer1Timer();
    ASSERT_FALSE(MainForm.isNull());
    TMainForm* first = MainForm;
    EXPECT_FALSE(splash->findChild<QTimer*>("Timer1")->isActive());
    EXPECT_FALSE(splash->isVisible());

    // Closing the splash after the hand-over must neither make a second main form nor change the
    // application main form.
    splash->close();
    EXPECT_EQ(MainForm.data(), first);
    EXPECT_EQ(ApplicationMainForm(), first);

    int terminated = 0;
    // Closing the main form runs this call once instead of ending the process.
    first->SetTerminateCall([&terminated] { ++terminated; });
    first->close();
    EXPECT_EQ(terminated, 1);
}

TEST_F(SplashFormTest, AsksBeforeMakingTheMainFormAndMakesNoneWhenRefused) {
    int asked = 0;
    auto refused = ShowSplashForm([&asked] {
        ++asked;
        return false;
    });
    // A refusal still hides the splash, but no main form is made.
    refused->Timer1Timer();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(MainForm.isNull());
    EXPECT_FALSE(refused->isVisible());

    auto splash = ShowSplashForm([&asked] {
        ++asked;
        EXPECT_TRUE(MainForm.isNull()) << "asked before the main form exists";
        return true;
    });
    splash->Timer1Timer();
    EXPECT_EQ(asked, 2);
    ASSERT_FALSE(MainForm.isNull());
    // Gives the remaining main form a terminate call that does nothing, so anything that later
    // ends it only runs this.
    MainForm->SetTerminateCall([] {});
}

}  // namespace
}  // namespace mirun

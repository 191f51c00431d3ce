// The built station started as a real process from temporary program folders.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <QLocalSocket>

#include "ApplicationSupport/system/ProcessControl.h"
#include "station/startup/SingleInstanceGuard.h"
#include "tools/standin/StationProcess.h"
#include "tools/standin/TempDir.h"

namespace mirun {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* thai = "th_TH.UTF-8";
constexpr const char* splashShown = "TSplashForm.FormShow";
constexpr const char* mainFormShown = "TMainForm.FormShow";
// Generous: the tests run in parallel with everything else.
constexpr auto startWait = 30s;

class StationEndToEndTest : public testing::Test {
protected:
    // The children's lock folder; set here too, so that the test finds their names.
    void SetUp() override { ::setenv("XDG_RUNTIME_DIR", runtime_.Path().c_str(), 1); }

    fs::path Install(const char* folderName) {
        const auto folder = programs_ / folderName;
        fs::create_directories(folder);
        return test::InstallStationCopy(folder);
    }
    static fs::path Log(const fs::path& executable) {
        return executable.parent_path() / "Pravelo.log.txt";
    }

    test::TempDir programs_;
    test::TempDir runtime_;
};

TEST_F(StationEndToEndTest, ComesUpWithSplashThenMainForm) {
    const auto executable = Install("Station");
    test::StationProcess station(executable, thai, runtime_.Path());

    ASSERT_TRUE(test::WaitForFileText(Log(executable), splashShown, startWait));
    EXPECT_TRUE(test::WaitForFileText(Log(executable), "Enter process", 0ms));
    EXPECT_TRUE(fs::exists(executable.parent_path() / "libcurl.so.4"));
    EXPECT_TRUE(fs::exists(executable.parent_path() / "curl"));
    EXPECT_EQ(fs::status(Log(executable)).permissions(), fs::perms(0600));

    // The face engine loaded meanwhile; the main form came only once it was ready.
    ASSERT_TRUE(test::WaitForFileText(Log(executable), mainFormShown, startWait));
    EXPECT_TRUE(test::WaitForFileText(Log(executable), "face engine ready", 0ms));
    EXPECT_TRUE(station.Running());
}

// Their two hundred libraries took most of the start: the camera module loads them later.
TEST(StationBinary, StartsWithoutTheVideoAndPictureCodecs) {
    std::string dynamicSection;
    ASSERT_EQ(SpawnAndWait({"/usr/bin/readelf", "-d", test::BuiltStationExecutable().string()}, "/",
                           &dynamicSection),
              0);
    EXPECT_NE(dynamicSection.find("libopencv_core"), std::string::npos);
    EXPECT_EQ(dynamicSection.find("libopencv_videoio"), std::string::npos);
    EXPECT_EQ(dynamicSection.find("libopencv_imgcodecs"), std::string::npos);
}

TEST_F(StationEndToEndTest, UnreadableSettingsFileStopsWithAMessage) {
    const auto executable = Install("Station");
    fs::create_directories(executable.parent_path() / "Pravelo.ini");
    test::StationProcess station(executable, thai, runtime_.Path());

    // Logged, then the message box waits for the operator; no splash meanwhile.
    ASSERT_TRUE(test::WaitForFileText(Log(executable), "Cannot read the settings", startWait));
    EXPECT_FALSE(test::WaitForFileText(Log(executable), splashShown, 1s));
    EXPECT_TRUE(station.Running());
}

TEST_F(StationEndToEndTest, SecondStartInTheSameFolderEndsAndRaisesTheFirst) {
    const auto executable = Install("Station");
    test::StationProcess first(executable, thai, runtime_.Path());
    ASSERT_TRUE(test::WaitForFileText(Log(executable), splashShown, startWait));

    test::StationProcess second(executable, thai, runtime_.Path());
    EXPECT_EQ(second.WaitForExit(startWait), 0);

    // The first one heard of it, and its log survived the second start.
    EXPECT_TRUE(
        test::WaitForFileText(Log(executable), "bringing the window to the front", startWait));
    EXPECT_TRUE(test::WaitForFileText(Log(executable), splashShown, 0ms));
    EXPECT_TRUE(first.Running());
}

TEST_F(StationEndToEndTest, CopiesInOtherFoldersRunSideBySide) {
    const auto one = Install("One");
    const auto two = Install("Two");
    test::StationProcess first(one, thai, runtime_.Path());
    test::StationProcess second(two, thai, runtime_.Path());

    EXPECT_TRUE(test::WaitForFileText(Log(one), splashShown, startWait));
    EXPECT_TRUE(test::WaitForFileText(Log(two), splashShown, startWait));
    EXPECT_TRUE(first.Running());
    EXPECT_TRUE(second.Running());
}

TEST_F(StationEndToEndTest, KilledInstanceDoesNotBlockTheNextStart) {
    const auto executable = Install("Station");
    {
        test::StationProcess killed(executable, thai, runtime_.Path());
        ASSERT_TRUE(test::WaitForFileText(Log(executable), splashShown, startWait));
        killed.Kill();
    }
    fs::remove(Log(executable));

    test::StationProcess next(executable, thai, runtime_.Path());
    EXPECT_TRUE(test::WaitForFileText(Log(executable), splashShown, startWait));
    EXPECT_TRUE(next.Running());
}

TEST_F(StationEndToEndTest, NonThaiLocaleStopsBeforeTouchingAnyFile) {
    const auto executable = Install("Station");
    test::StationProcess station(executable, "C", runtime_.Path());

    // Once it listens for later instances it is past the guard and at the code-page check.
    const QString server =
        QString::fromStdString(SingleInstanceGuard::ServerNameFor(executable).string());
    bool listening = false;
    const auto deadline = std::chrono::steady_clock::now() + startWait;
    while (!listening && std::chrono::steady_clock::now() < deadline && station.Running()) {
        QLocalSocket probe;
        probe.connectToServer(server);
        listening = probe.waitForConnected(100);
        if (!listening) {
            std::this_thread::sleep_for(50ms);
        }
    }
    ASSERT_TRUE(listening);

    // It now waits in the message box; nothing of the later steps may appear meanwhile.
    EXPECT_FALSE(test::WaitForFileText(Log(executable), "", 2s));
    EXPECT_FALSE(fs::exists(executable.parent_path() / "libcurl.so.4"));
    EXPECT_FALSE(fs::exists(executable.parent_path() / "curl"));
    EXPECT_TRUE(station.Running());
}

}  // namespace
}  // namespace mirun

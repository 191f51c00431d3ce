/*
 * Tests RunStartup, which runs start-up from a StartupSteps table of callbacks, along with the
 * real steps it is built from. RecordedStartup supplies fake steps that record each call and
 * return configurable outcomes. Its fake event loop delivers the face engine's load end and the
 * splash's close in either order. The parameterised cases compare the recorded call list and the
 * exit code. Other tests check the messages shown to the operator and each real step on its own:
 * log deletion, opening the log session with owner-only permissions, reading the hospital code,
 * and taking the file camera from the environment.
 */
#include "station/startup/StartupSequence.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ApplicationSupport/log/LogSession.h"
#include "ApplicationSupport/settings/SettingsStore.h"
#include "capture/face/camera/FaceSDKCameras.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/StationFolder.h"

namespace mirun {
namespace {

using testing::ElementsAreArray;

// Fake steps that record the order in which start-up calls them. The fake event loop plays
// what the real one delivers: the end of the face engine load, then the splash's close.
struct RecordedStartup {
    // Each of these flags sets what one fake step reports: the claim, the locale check, opening
    // the log, the engine's readiness and whether settings can be read.
    bool firstInstance = true;
    bool thai = true;
    bool logFileOpen = true;
    bool faceEngineReady = true;
    bool settingsReadable = true;
    // Chooses whether the fake loop delivers the splash's close before or after the load's end.
    bool splashClosesBeforeTheLoadEnds = false;
    bool ended = false;  // terminate was called
    std::vector<std::string> calls;
    // Every title and text passed to showMessage, in order.
    std::vector<std::pair<std::string, std::string>> messages;
    // The completion handed to beginFaceEngine; runEventLoop calls it as the end of the load.
    std::function<void()> loadEnded;
    // The check handed to showSplash; a true answer lets the main form be made.
    std::function<bool()> beforeMainForm;

    StartupSteps Steps() {
        StartupSteps steps;
        // Builds a step that only records its name; the name pointer must outlive the step, which
        // holds for the string literals used.
        auto record = [this](const char* name) { return [this, name] { calls.push_back(name); }; };
        steps.claimSingleInstance = [this] {
            calls.push_back("claimSingleInstance");
            return firstInstance;
        };
        steps.deleteLogFile = record("deleteLogFile");
        steps.isThaiCodePage = [this] {
            calls.push_back("isThaiCodePage");
            return thai;
        };
        steps.showMessage = [this](const std::string& title, const std::string& text) {
            calls.push_back("showMessage");
            messages.emplace_back(title, text);
        };
        steps.terminate = [this] {
            calls.push_back("terminate");
            ended = true;
        };
        steps.provisionCurl = record("provisionCurl");
        steps.openLogSession = [this] {
            calls.push_back("openLogSession");
            return logFileOpen;
        };
        steps.beginFaceEngine = [this](std::function<void()> whenDone) {
            calls.push_back("beginFaceEngine");
            // Keeps the completion instead of running it, so the load ends only inside
            // runEventLoop.
            loadEnded = std::move(whenDone);
        };
        steps.startFaceEngine = [this] {
            calls.push_back("startFaceEngine");
            return faceEngineReady;
        };
        steps.readHospitalCode = [this] {
            calls.push_back("readHospitalCode");
            if (!settingsReadable) {
                // The system_error lets the test check how RunStartup handles the failure and the
                // EISDIR text in its message.
                throw std::system_error(EISDIR, std::generic_category(), "cannot read Pravelo.ini");
            }
        };
        steps.showSplash = [this](std::function<bool()> beforeMain) {
            calls.push_back("showSplash");
            beforeMainForm = std::move(beforeMain);
        };
        steps.runEventLoop = [this] {
            calls.push_back("runEventLoop");
            const auto closeSplash = [this] {
                // After a terminate nothing more happens here. Otherwise the sequence's check
                // decides, and a true answer is recorded as mainForm.
                if (!ended && beforeMainForm()) {
                    calls.push_back("mainForm");
                }
            };
            if (splashClosesBeforeTheLoadEnds) {
                closeSplash();
            }
            // Once terminate has run, the load's end is not delivered.
            if (!ended) {
                loadEnded();
            }
            if (!splashClosesBeforeTheLoadEnds) {
                closeSplash();
            }
            // RunStartup returns this as the exit code whenever the loop was reached, which tells
            // such runs (7) apart from early endings (0 or 1).
            return 7;
        };
        return steps;
    }
};

struct OutcomeCase {
    const char* name;
    std::function<void(RecordedStartup&)> arrange;
    std::vector<std::string> calls;
    // What RunStartup must return for the case.
    int exitCode;
};

// Names the case in test output.
void PrintTo(const OutcomeCase& c, std::ostream* out) {
    *out << c.name;
}

class StartupOrderTest : public testing::TestWithParam<OutcomeCase> {};

TEST_P(StartupOrderTest, RunsEachStepOnlyWhenTheOneBeforeLetItGoOn) {
    const auto& c = GetParam();
    RecordedStartup startup;
    c.arrange(startup);

    // The exit code and the exact order of every step are both part of the contract.
    EXPECT_EQ(RunStartup(startup.Steps()), c.exitCode);
    EXPECT_THAT(startup.calls, ElementsAreArray(c.calls));
}

// The steps every case that passes the locale check runs first; a failed log open still runs all
// of them.
const std::vector<std::string> upToTheLog{"claimSingleInstance", "deleteLogFile", "isThaiCodePage",
                                          "provisionCurl", "openLogSession"};

// The first list is taken by value, so the shared prefix it is given stays unchanged.
std::vector<std::string> Then(std::vector<std::string> first, std::vector<std::string> more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

// In FullStart, the load's end calls startFaceEngine, the splash's check calls it again before
// mainForm, and RunStartup calls it once more after the loop returns. With the engine not ready,
// whichever of the two comes first calls terminate, the other is skipped, and the call after the
// loop remains. Unreadable settings end with 1 before the splash; a failed locale or instance
// check ends with 0 before the log opens.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, StartupOrderTest,
    testing::Values(
        // The engine loads while the splash shows; its end is checked on the event loop, the
        // splash waits for it before the main form, and nothing outlives the loop.
        OutcomeCase{
            "FullStart", [](RecordedStartup&) {},
            Then(upToTheLog, {"beginFaceEngine", "readHospitalCode", "showSplash", "runEventLoop",
                              "startFaceEngine", "startFaceEngine", "mainForm", "startFaceEngine"}),
            7},
        OutcomeCase{
            "SplashClosesBeforeTheLoadEnds",
            [](RecordedStartup& s) { s.splashClosesBeforeTheLoadEnds = true; },
            Then(upToTheLog, {"beginFaceEngine", "readHospitalCode", "showSplash", "runEventLoop",
                              "startFaceEngine", "mainForm", "startFaceEngine", "startFaceEngine"}),
            7},
        // The first instance was asked to come forward inside the claim; nothing else runs,
        // not even the log file deletion, which would take the running instance's log.
        OutcomeCase{"SecondInstance",
                    [](RecordedStartup& s) { s.firstInstance = false; },
                    {"claimSingleInstance"},
                    0},
        OutcomeCase{
            "NotThai",
            [](RecordedStartup& s) { s.thai = false; },
            {"claimSingleInstance", "deleteLogFile", "isThaiCodePage", "showMessage", "terminate"},
            0},
        OutcomeCase{"LogFileNotWritable", [](RecordedStartup& s) { s.logFileOpen = false; },
                    Then(upToTheLog, {"showMessage", "beginFaceEngine", "readHospitalCode",
                                      "showSplash", "runEventLoop", "startFaceEngine",
                                      "startFaceEngine", "mainForm", "startFaceEngine"}),
                    7},
        OutcomeCase{
            "SettingsUnreadable", [](RecordedStartup& s) { s.settingsReadable = false; },
            Then(upToTheLog, {"beginFaceEngine", "readHospitalCode", "showMessage", "terminate"}),
            1},
        OutcomeCase{
            "FaceEngineNotReady", [](RecordedStartup& s) { s.faceEngineReady = false; },
            Then(upToTheLog, {"beginFaceEngine", "readHospitalCode", "showSplash", "runEventLoop",
                              "startFaceEngine", "terminate", "startFaceEngine"}),
            7},
        OutcomeCase{
            "FaceEngineNotReadyWhenTheSplashCloses",
            [](RecordedStartup& s) {
                // Here the splash's check finds the engine not ready first, yet the recorded list
                // equals the one where the load's end finds it first.
                s.faceEngineReady = false;
                s.splashClosesBeforeTheLoadEnds = true;
            },
            Then(upToTheLog, {"beginFaceEngine", "readHospitalCode", "showSplash", "runEventLoop",
                              "startFaceEngine", "terminate", "startFaceEngine"}),
            7}),
    [](const testing::TestParamInfo<OutcomeCase>& info) { return info.param.name; });

TEST(StartupSequenceTest, NonThaiLocaleShowsTheThaiMessageBeforeEnding) {
    RecordedStartup startup;
    startup.thai = false;
    RunStartup(startup.Steps());
    // Exactly one message is shown; the run ends right after it.
    ASSERT_EQ(startup.messages.size(), 1u);
    EXPECT_EQ(startup.messages[0].first, "Error");
    EXPECT_EQ(startup.messages[0].second,
              "กรุณากำหนดค่า Regional Setting -> Current system locale ให้เป็น Thai");
}

TEST(StartupSequenceTest, FaceEngineNotReadyEndsWithoutAMessage) {
    RecordedStartup startup;
    startup.faceEngineReady = false;
    // Ending for an unready engine is silent, so no showMessage is recorded.
    RunStartup(startup.Steps());
    EXPECT_TRUE(startup.messages.empty());
}

TEST(StartupSequenceTest, TheOperatorHearsOfAnUnwritableLogAndOfUnreadableSettings) {
    // The station folder fixes the path that the log message names.
    test::StationFolder station;
    RecordedStartup startup;
    startup.logFileOpen = false;
    startup.settingsReadable = false;
    // Catches what RunStartup logs even though the log file could not be opened.
    test::CapturedLog log;
    RunStartup(startup.Steps());
    ASSERT_EQ(startup.messages.size(), 2u);
    EXPECT_EQ(startup.messages[0].first, "Error");
    EXPECT_EQ(startup.messages[0].second, "Cannot write the log file " +
                                              (station / "Pravelo.log.txt").string() +
                                              "\nThe station runs without a log.");
    EXPECT_EQ(startup.messages[1].first, "Error");
    // The system_error's text sits between a fixed first line and the line saying the station
    // stops.
    EXPECT_EQ(startup.messages[1].second,
              "Cannot read the settings file.\ncannot read Pravelo.ini: Is a directory\n"
              "The station stops.");
    EXPECT_TRUE(log.Contains("Cannot read the settings : cannot read Pravelo.ini"));
}

TEST(StartupStepsTest, DeleteLogFileRemovesTheOldLogAndIgnoresFailures) {
    test::StationFolder station;
    const auto log = station / "Pravelo.log.txt";
    test::WriteFileBytes(log, "old run\n");
    // DeleteLogFile finds the log in the station folder set up above.
    DeleteLogFile();
    EXPECT_FALSE(std::filesystem::exists(log));

    EXPECT_NO_THROW(DeleteLogFile());  // nothing there

    // Something that cannot be removed: a folder with content under the log's name.
    std::filesystem::create_directories(log / "inside");
    // The failure is swallowed, and the folder stays where it is.
    EXPECT_NO_THROW(DeleteLogFile());
    EXPECT_TRUE(std::filesystem::exists(log));
}

TEST(StartupStepsTest, OpenLogSessionWritesTheEntryToTheLogFile) {
    test::StationFolder station;
    test::CapturedLog captured;
    EXPECT_TRUE(OpenLogSession());
    // Flushes, so the file's contents can be read right away.
    MainLog().Flush();
    EXPECT_TRUE(captured.Contains("Enter process"));
    EXPECT_NE(test::ReadFileBytes(station / "Pravelo.log.txt").find("Enter process"),
              std::string::npos);
    // Like the settings and the tokens: for this user only.
    EXPECT_EQ(std::filesystem::status(station / "Pravelo.log.txt").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(StartupStepsTest, OpenLogSessionNarrowsALogLeftReadableByOthers) {
    test::StationFolder station;
    const auto log = station / "Pravelo.log.txt";
    test::WriteFileBytes(log, "");
    // A log left at 0644 from an earlier run must be narrowed to 0600 when the session opens it.
    std::filesystem::permissions(log, std::filesystem::perms(0644));
    EXPECT_TRUE(OpenLogSession());
    EXPECT_EQ(std::filesystem::status(log).permissions(), std::filesystem::perms(0600));
}

TEST(StartupStepsTest, OpenLogSessionReportsALogThatCannotBeWrittenAndLogsOnElsewhere) {
    test::StationFolder station;
    // A non-empty folder at the log's path makes opening fail. The session still logs through its
    // other sinks, as the captured line shows.
    std::filesystem::create_directories(station / "Pravelo.log.txt" / "inside");
    test::CapturedLog captured;
    EXPECT_FALSE(OpenLogSession());
    EXPECT_TRUE(captured.Contains("Enter process"));
}

TEST(StartupStepsTest, ReadHospitalCodeRaisesForASettingsFileThatCannotBeRead) {
    test::StationFolder station;
    std::filesystem::create_directories(station / "Pravelo.ini");
    // A folder in place of the settings file makes the read throw instead of returning defaults.
    EXPECT_THROW(ReadHospitalCode(), std::system_error);
}

TEST(StartupStepsTest, ReadHospitalCodeTakesTheSettingEvenWhenEmpty) {
    test::StationFolder station;
    // A stale value proves the read overwrites, even with an empty setting, instead of keeping the
    // old code.
    HospitalCode.Set("stale");
    ReadHospitalCode();
    EXPECT_EQ(HospitalCode.Get(), "");

    SetHosVariable("hospital_code", "12345");
    ReadHospitalCode();
    EXPECT_EQ(HospitalCode.Get(), "12345");
}

TEST(StartupStepsTest, UseFileCameraFromEnvironmentHandsTheNamedCameraToTheFaceLibrary) {
    // SetFileCamera returns the previous camera, which is put back at the end for the tests that
    // follow.
    const std::filesystem::path before = facesdk::SetFileCamera({});
    ::unsetenv("MIRUN_FILE_CAMERA");
    UseFileCameraFromEnvironment();
    // With the variable unset, the library gets an empty path.
    EXPECT_EQ(facesdk::CurrentFileCamera(), std::filesystem::path());

    ::setenv("MIRUN_FILE_CAMERA", "/demo/camera", 1);
    UseFileCameraFromEnvironment();
    EXPECT_EQ(facesdk::CurrentFileCamera(), std::filesystem::path("/demo/camera"));
    // Read at start-up only: the library does not see a later change.
    ::setenv("MIRUN_FILE_CAMERA", "/elsewhere", 1);
    EXPECT_EQ(facesdk::CurrentFileCamera(), std::filesystem::path("/demo/camera"));

    ::unsetenv("MIRUN_FILE_CAMERA");
    facesdk::SetFileCamera(before);
}

}  // namespace
}  // namespace mirun

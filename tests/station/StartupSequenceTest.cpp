/*
 * Tests RunStartup, which calls the steps of a StartupSteps record in a fixed order and ends early
 * when a step's answer says not to go on, and then three real steps: deleting the old log, opening
 * the log session and reading the hospital code. RecordedStartup fills every step with a lambda
 * that appends its name to calls, and its three flags choose the answers of the deciding steps.
 * The parameterized cases compare the recorded call list and the exit code for a full start and
 * for each early end. A full start returns the event loop's code; each early end returns 0.
 */
#include "station/StartupSequence.h"

#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ApplicationSupport/LogSession.h"
#include "ApplicationSupport/SettingsStore.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/StationFolder.h"

namespace mirun {
namespace {

using testing::ElementsAreArray;

// Fake steps that record the order in which start-up calls them.
struct RecordedStartup {
    bool firstInstance = true;
    bool thai = true;
    bool faceEngineReady = true;
    std::vector<std::string> calls;
    std::vector<std::pair<std::string, std::string>> messages;

    StartupSteps Steps() {
        StartupSteps steps;
        // Builds a step that only records its name; the names are string literals, so the pointers
        // stay valid.
        auto record = [this](const char* name) { return [this, name] { calls.push_back(name); }; };
        // The three answering steps return the flags, so each case picks which branch RunStartup
        // takes.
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
        steps.terminate = record("terminate");
        steps.provisionCurl = record("provisionCurl");
        steps.openLogSession = record("openLogSession");
        steps.startFaceEngine = [this] {
            calls.push_back("startFaceEngine");
            return faceEngineReady;
        };
        steps.readHospitalCode = record("readHospitalCode");
        steps.showSplash = record("showSplash");
        steps.runEventLoop = [this] {
            calls.push_back("runEventLoop");
            // A value other than 0 shows the exit code comes from the event loop, not from an
            // early end.
            return 7;
        };
        return steps;
    }
};

struct OutcomeCase {
    const char* name;
    bool firstInstance;
    bool thai;
    bool faceEngineReady;
    std::vector<std::string> calls;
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
    startup.firstInstance = c.firstInstance;
    startup.thai = c.thai;
    startup.faceEngineReady = c.faceEngineReady;

    EXPECT_EQ(RunStartup(startup.Steps()), c.exitCode);
    EXPECT_THAT(startup.calls, ElementsAreArray(c.calls));
}

// Each instance takes its test name from the case's name.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, StartupOrderTest,
    testing::Values(
        OutcomeCase{
            "FullStart",
            true,
            true,
            true,
            {"claimSingleInstance", "deleteLogFile", "isThaiCodePage", "provisionCurl",
             "openLogSession", "startFaceEngine", "readHospitalCode", "showSplash", "runEventLoop"},
            7},
        // The first instance was asked to come forward inside the claim; nothing else runs,
        // not even the log file deletion, which would take the running instance's log.
        OutcomeCase{"SecondInstance", false, true, true, {"claimSingleInstance"}, 0},
        OutcomeCase{
            "NotThai",
            true,
            false,
            true,
            {"claimSingleInstance", "deleteLogFile", "isThaiCodePage", "showMessage", "terminate"},
            0},
        OutcomeCase{"FaceEngineNotReady",
                    true,
                    true,
                    false,
                    {"claimSingleInstance", "deleteLogFile", "isThaiCodePage", "provisionCurl",
                     "openLogSession", "startFaceEngine", "terminate"},
                    0}),
    [](const testing::TestParamInfo<OutcomeCase>& info) { return info.param.name; });

TEST(StartupSequenceTest, NonThaiLocaleShowsTheThaiMessageBeforeEnding) {
    RecordedStartup startup;
    startup.thai = false;
    RunStartup(startup.Steps());
    ASSERT_EQ(startup.messages.size(), 1u);
    EXPECT_EQ(startup.messages[0].first, "Error");
    // The message is titled Error and asks for the Thai system locale; in the NotThai case it is
    // shown before terminate.
    EXPECT_EQ(startup.messages[0].second,
              "กรุณากำหนดค่า Regional Setting -> Current system locale ให้เป็น Thai");
}

TEST(StartupSequenceTest, FaceEngineNotReadyEndsWithoutAMessage) {
    RecordedStartup startup;
    startup.faceEngineReady = false;
    RunStartup(startup.Steps());
    EXPECT_TRUE(startup.messages.empty());
}

TEST(StartupStepsTest, DeleteLogFileRemovesTheOldLogAndIgnoresFailures) {
    test::StationFolder station;
    const auto log = station / "Pravelo.log.txt";
    test::WriteFileBytes(log, "old run\n");
    // Runs inside the station folder, so only this folder's Pravelo.log.txt is removed.
    DeleteLogFile();
    EXPECT_FALSE(std::filesystem::exists(log));

    EXPECT_NO_THROW(DeleteLogFile());  // nothing there

    // Something that cannot be removed: a folder with content under the log's name.
    std::filesystem::create_directories(log / "inside");
    EXPECT_NO_THROW(DeleteLogFile());
    EXPECT_TRUE(std::filesystem::exists(log));
}

TEST(StartupStepsTest, OpenLogSessionWritesTheEntryToTheLogFile) {
    test::StationFolder station;
    test::CapturedLog captured;
    OpenLogSession();
    // The entry is flushed before the file is read, so the check does not depend on when the log
    // writes.
    MainLog().Flush();
    EXPECT_TRUE(captured.Contains("Enter process"));
    EXPECT_NE(test::ReadFileBytes(station / "Pravelo.log.txt").find("Enter process"),
              std::string::npos);
}

TEST(StartupStepsTest, ReadHospitalCodeTakesTheSettingEvenWhenEmpty) {
    test::StationFolder station;
    HospitalCode.Set("stale");
    // With no stored setting the code becomes empty, replacing the stale value instead of keeping
    // it.
    ReadHospitalCode();
    EXPECT_EQ(HospitalCode.Get(), "");

    SetHosVariable("hospital_code", "12345");
    ReadHospitalCode();
    EXPECT_EQ(HospitalCode.Get(), "12345");
}

}  // namespace
}  // namespace mirun

/*
 * Tests the install step of the auto update: ReplaceExecutable swapping the station executable for
 * a downloaded file, InstallUpdate choosing by update type between replacing, unpacking a zip and
 * running an installer, and StartDetachedProgram launching a program. The fixture builds a
 * temporary program folder holding an old script of mode 0755, plus a download of mode 0644. It
 * wires UpdateInstallCalls so that releasing the single instance, starting a program and
 * terminating only append to steps. Tests then check file bytes and modes, the sibling files named
 * by OldExecutableFile and IncomingExecutableFile, and the order of steps. One test kills forked
 * replaces at spread moments to show the path always holds a whole, runnable script.
 */
#include "services/autoupdate/KavixNewVersionAutoUpdateInstall.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/CapturedLog.h"
#include "tests/support/ZipMaker.h"
#include "tools/standin/TempDir.h"

namespace mirun {
namespace {

namespace fs = std::filesystem;
using test::MakeZip;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// The two scripts print different lines, so RunOutput can tell which one sits at the executable's
// path.
constexpr char kOldBytes[] = "#!/bin/sh\necho old\n";
constexpr char kNewBytes[] = "#!/bin/sh\necho new\n";

// Masking drops the file-type bits, so the result compares equal to a plain fs::perms(0755).
fs::perms Mode(const fs::path& file) {
    return fs::status(file).permissions() & fs::perms::mask;
}

// A station executable with mode 0755 and a verified download beside it.
class AutoUpdateInstallTest : public testing::Test {
protected:
    // The download gets 0644 while the executable has 0755. A replaced executable ending at 0755
    // therefore shows that the mode comes from the old file and not from the download.
    void SetUp() override {
        fs::create_directories(program);
        fs::create_directories(downloads);
        WriteFileBytes(executable, kOldBytes);
        fs::permissions(executable, fs::perms(0755));
        WriteFileBytes(download, kNewBytes);
        fs::permissions(download, fs::perms(0644));

        // The download's name and folder are set to match the fixture's files, so InstallUpdate
        // finds them without a catalogue.
        update.updateTypeId = kUpdateReplaceExecutable;
        update.downloadExt = "bin";
        update.downloadFile = download;
        update.downloadFolder = downloads;
        update.executable = executable;
        // Each hook only records its step. startProgram returns startResult, so a test can make
        // the start fail.
        calls.releaseSingleInstance = [this] { steps.push_back("release"); };
        calls.startProgram = [this](const std::vector<std::string>& commandLine) {
            steps.push_back("start " + commandLine.at(0));
            return startResult;
        };
        calls.terminate = [this] { steps.push_back("terminate"); };
    }

    // Besides bytes and mode, the check requires that no incoming copy is left beside the
    // executable.
    void ExpectUnchanged() {
        EXPECT_EQ(ReadFileBytes(executable), kOldBytes);
        EXPECT_EQ(Mode(executable), fs::perms(0755));
        EXPECT_FALSE(fs::exists(IncomingExecutableFile(executable)));
    }

    // dir must be declared first: the paths below are initialised from it in declaration order.
    TempDir dir;
    fs::path program = dir / "station";
    fs::path downloads = dir / "Wek";
    fs::path executable = program / "Pravelo";
    // The name has the form executable.newversion.version.extension, as UpdateDownloadFile builds
    // it.
    fs::path download = downloads / "Pravelo.newversion.4.68.5.31.bin";
    UpdateInstall update;
    UpdateInstallCalls calls;
    std::vector<std::string> steps;
    // Zero stands for a successful start. A test sets ENOEXEC to make the start fail.
    int startResult = 0;
    test::CapturedLog log;
};

// A stale ".old" with other bytes is overwritten by the current executable. The download must
// still be there afterwards, so it is copied and not moved.
TEST_F(AutoUpdateInstallTest, ReplacesTheExecutableKeepingTheOldOneAndItsMode) {
    WriteFileBytes(OldExecutableFile(executable), "an earlier version");

    const ExecutableReplacement result = ReplaceExecutable(executable, download);

    EXPECT_TRUE(result.installed) << result.error;
    EXPECT_EQ(ReadFileBytes(executable), kNewBytes);
    EXPECT_EQ(Mode(executable), fs::perms(0755));
    EXPECT_EQ(ReadFileBytes(OldExecutableFile(executable)), kOldBytes);
    EXPECT_FALSE(fs::exists(IncomingExecutableFile(executable)));
    EXPECT_EQ(ReadFileBytes(download), kNewBytes);
}

// The failure message must name the blocked ".old" file, and the executable must not have been
// touched.
TEST_F(AutoUpdateInstallTest, AnOldFileThatCannotGoLeavesEverythingAsItWas) {
    // A folder with content under the ".old" name can be neither deleted nor replaced.
    fs::create_directories(OldExecutableFile(executable) / "kept");

    const ExecutableReplacement result = ReplaceExecutable(executable, download);

    EXPECT_FALSE(result.installed);
    EXPECT_THAT(result.error, HasSubstr("Pravelo.old"));
    ExpectUnchanged();
}

// Here the move of the old file succeeds but the copy cannot take the incoming name. The old file
// must come back under the executable's name with its mode, leaving no ".old".
TEST_F(AutoUpdateInstallTest, ACopyThatCannotBePutInPlaceRestoresTheOldExecutable) {
    fs::create_directories(IncomingExecutableFile(executable) / "kept");

    const ExecutableReplacement result = ReplaceExecutable(executable, download);

    EXPECT_FALSE(result.installed);
    EXPECT_EQ(ReadFileBytes(executable), kOldBytes);
    EXPECT_EQ(Mode(executable), fs::perms(0755));
    EXPECT_FALSE(fs::exists(OldExecutableFile(executable)));
}

// What the executable's path gives when run: its first line of output, or why not.
std::string RunOutput(const fs::path& program) {
    // Single quotes keep spaces in the temporary path intact. 2>&1 makes a shell error the line
    // that is read.
    FILE* pipe = ::popen(("'" + program.string() + "' 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return "cannot run";
    }
    // 64 bytes holds "old\n" or "new\n". Zero-filling leaves the line empty when nothing is read,
    // so the failure text still forms.
    char line[64] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    const int status = ::pclose(pipe);
    // Both a line and a zero exit status are needed. Otherwise the output is prefixed with
    // "failed: ".
    return read && status == 0 ? std::string(line) : "failed: " + std::string(line);
}

// A replace killed at any moment, from before it starts to after it ended, leaves the path
// holding the old or the new executable, whole, and it runs. The new one is a script of 16 MB
// (its long tail never reached), so that the copy and its flush take a while.
TEST_F(AutoUpdateInstallTest, AReplaceKilledAtAnyMomentLeavesAWholeExecutable) {
    // "exit 0" ends the script right after "echo new", so the 16 << 20 = 16,777,216 '#' characters
    // only make the copy long.
    const std::string newBytes =
        kNewBytes + std::string("exit 0\n") + std::string(16 << 20, '#') + "\n";
    WriteFileBytes(download, newBytes);
    // The child uses _exit so that no atexit handlers or static destructors run in it. Test
    // cleanup such as removing the temporary folder stays with the parent.
    const auto replaceInChild = [&] {
        const pid_t child = ::fork();
        if (child == 0) {
            ::_exit(ReplaceExecutable(executable, download).installed ? 0 : 1);
        }
        return child;
    };
    // Each moment starts again from the old script at 0755, whatever the previous killed child
    // left.
    const auto reset = [&] {
        fs::remove(executable);
        WriteFileBytes(executable, kOldBytes);
        fs::permissions(executable, fs::perms(0755));
    };

    // One whole replace, to spread the moments over its length (bounded: a child that hangs
    // is killed and fails the test).
    const auto started = std::chrono::steady_clock::now();
    // This uninterrupted run gives the duration over which the kill moments are spread.
    const pid_t measured = replaceInChild();
    int status = 0;
    // WNOHANG polls every 2 ms, so the loop ends as soon as the child exits or 60 s pass.
    while (::waitpid(measured, &status, WNOHANG) == 0 &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(60)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const auto whole = std::chrono::steady_clock::now() - started;
    // After a timeout the child is killed, so its status shows a signal and the assertion below
    // fails.
    if (whole >= std::chrono::seconds(60)) {
        ::kill(measured, SIGKILL);
        ::waitpid(measured, &status, 0);
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Moments 0 to 40 give 41 kills.
    constexpr int kMoments = 40;
    int oldSeen = 0;
    int newSeen = 0;
    for (int moment = 0; moment <= kMoments; ++moment) {
        reset();
        const pid_t child = replaceInChild();
        ASSERT_GT(child, 0);
        // The wait is whole × moment × 1.2 / 40. For example, whole = 500 ms and moment = 10 gives
        // 150 ms. Moment 0 kills at once, and moment 40 kills at 1.2 × whole, after the replace
        // has ended. Multiplying before dividing keeps the duration's precision.
        std::this_thread::sleep_for(whole * moment * 12 / 10 / kMoments);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);

        // Any partial file fails here, with the moment and the size in the message.
        const std::string bytes = ReadFileBytes(executable);
        ASSERT_TRUE(bytes == kOldBytes || bytes == newBytes)
            << "moment " << moment << ": " << bytes.size() << " bytes";
        EXPECT_EQ(Mode(executable), fs::perms(0755)) << moment;
        // The mode and a real run must both match whichever script is now in place.
        EXPECT_EQ(RunOutput(executable), bytes == kOldBytes ? "old\n" : "new\n") << moment;
        (bytes == kOldBytes ? oldSeen : newSeen) += 1;
        // What a killed replace leaves does not stand in the way of the next.
        if (moment % 8 == 0) {
            // This runs at moments 0, 8, 16, 24, 32 and 40. The reset at the top of the next
            // moment puts the old script back.
            EXPECT_TRUE(ReplaceExecutable(executable, download).installed) << moment;
            EXPECT_EQ(ReadFileBytes(executable), newBytes);
        }
    }
    // Both outcomes must occur, or the kill moments did not span the replace.
    EXPECT_GT(oldSeen, 0);
    EXPECT_GT(newSeen, 0);
}

// An archive without the executable installs nothing, whatever an earlier archive left in the
// download folder, and starts nothing.
TEST_F(AutoUpdateInstallTest, AnArchiveWithoutTheExecutableInstallsNothing) {
    // The archive's only Pravelo sits under "sub/", and an unrelated Pravelo already lies in the
    // download folder. Neither counts as the executable's entry.
    update.downloadExt = "zip";
    WriteFileBytes(downloads / "Pravelo", "#!/bin/sh\necho left by an earlier archive\n");
    WriteFileBytes(download, MakeZip({{"readme.txt", "notes"}, {"sub/Pravelo", kNewBytes}}));

    // The error is caught so that its message can be checked; reaching the next line means a
    // wrongful install.
    try {
        InstallUpdate(update, calls);
        ADD_FAILURE() << "installed";
    } catch (const std::runtime_error& error) {
        EXPECT_THAT(error.what(), HasSubstr("holds no Pravelo"));
    }

    ExpectUnchanged();
    EXPECT_FALSE(fs::exists(OldExecutableFile(executable)));
    // No step at all: the instance is not released, nothing is started and the station is not
    // ended.
    EXPECT_THAT(steps, IsEmpty());
}

// The order is release, start, terminate. The log reports startResult as "execResult = 0".
TEST_F(AutoUpdateInstallTest, ReplacedExecutableRestartsAfterTheInstanceIsReleased) {
    InstallUpdate(update, calls);

    EXPECT_EQ(ReadFileBytes(executable), kNewBytes);
    EXPECT_THAT(steps, ElementsAre("release", "start " + executable.string(), "terminate"));
    EXPECT_TRUE(log.Contains("execResult = 0"));
}

// The archive is unpacked into the download folder, as readme.txt there shows. Only the entry
// named exactly like the executable is installed, at 0755.
TEST_F(AutoUpdateInstallTest, AnArchiveInstallsTheEntryNamedLikeTheExecutable) {
    update.downloadExt = "zip";
    WriteFileBytes(download, MakeZip({{"readme.txt", "notes"}, {"Pravelo", kNewBytes}}));

    InstallUpdate(update, calls);

    EXPECT_EQ(ReadFileBytes(executable), kNewBytes);
    EXPECT_EQ(Mode(executable), fs::perms(0755));
    EXPECT_EQ(ReadFileBytes(downloads / "readme.txt"), "notes");
    EXPECT_EQ(steps.back(), "terminate");
}

// The upper-case "ZIP" is still taken as an archive. One entry that climbs out of the folder
// refuses the whole archive, even with a valid Pravelo entry beside it.
TEST_F(AutoUpdateInstallTest, AnArchiveWithAnEntryLeavingTheFolderInstallsNothing) {
    update.downloadExt = "ZIP";
    WriteFileBytes(download, MakeZip({{"../station/Pravelo", "planted"}, {"Pravelo", kNewBytes}}));

    EXPECT_THROW(InstallUpdate(update, calls), std::runtime_error);

    ExpectUnchanged();
    EXPECT_THAT(steps, IsEmpty());
}

// The executable is still replaced when confirmation is refused; only the restart steps are
// skipped.
TEST_F(AutoUpdateInstallTest, ARefusedConfirmationKeepsTheStationRunning) {
    calls.confirm = [] { return false; };

    InstallUpdate(update, calls);

    EXPECT_EQ(ReadFileBytes(executable), kNewBytes);
    EXPECT_THAT(steps, IsEmpty());
}

// A replace that fails throws before any step, so the running station is neither released nor
// ended.
TEST_F(AutoUpdateInstallTest, AFailedInstallDoesNotEndTheStation) {
    fs::create_directories(OldExecutableFile(executable) / "kept");

    EXPECT_THROW(InstallUpdate(update, calls), std::runtime_error);

    ExpectUnchanged();
    EXPECT_THAT(steps, IsEmpty());
}

// For the installer type, the download itself is made 0755 and started, while the station
// executable is left alone.
TEST_F(AutoUpdateInstallTest, AnInstallerEndsTheStationOnlyWhenItStarted) {
    update.updateTypeId = kUpdateRunInstaller;

    InstallUpdate(update, calls);

    EXPECT_THAT(steps, ElementsAre("start " + download.string(), "terminate"));
    EXPECT_TRUE(log.Contains("Execute new version upgrade : " + download.string()));
    EXPECT_EQ(Mode(download), fs::perms(0755));
    ExpectUnchanged();

    steps.clear();
    startResult = ENOEXEC;
    // When the start reports ENOEXEC, InstallUpdate throws after the start step and never
    // terminates.
    EXPECT_THROW(InstallUpdate(update, calls), std::runtime_error);
    EXPECT_THAT(steps, ElementsAre("start " + download.string()));
}

// Type 2 is neither replace nor installer, so the call returns without changing or starting
// anything.
TEST_F(AutoUpdateInstallTest, OtherUpdateTypesInstallNothing) {
    update.updateTypeId = 2;

    InstallUpdate(update, calls);

    ExpectUnchanged();
    EXPECT_THAT(steps, IsEmpty());
}

// The script writes its first argument to a marker beside itself. The loop allows up to 100 × 50
// ms = 5 s for the detached process to run.
TEST(AutoUpdateStart, StartsAProgramDetachedOrReportsWhyNot) {
    TempDir dir;
    const fs::path script = dir / "run.sh";
    WriteFileBytes(script, "#!/bin/sh\necho \"$1\" > \"$(dirname \"$0\")/marker\"\n");
    fs::permissions(script, fs::perms(0755));

    ASSERT_EQ(StartDetachedProgram({script.string(), "ran"}), 0);
    const fs::path marker = dir / "marker";
    for (int i = 0; i < 100 && !(fs::exists(marker) && ReadFileBytes(marker) == "ran\n"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(fs::exists(marker) && ReadFileBytes(marker) == "ran\n");

    // A missing program gives ENOENT from the start, and ExecuteProgram reports false.
    EXPECT_EQ(StartDetachedProgram({(dir / "missing").string()}), ENOENT);
    EXPECT_FALSE(ExecuteProgram({(dir / "missing").string()}));
}

}  // namespace
}  // namespace mirun

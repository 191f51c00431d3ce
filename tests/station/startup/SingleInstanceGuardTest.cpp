/*
 * Tests the guard that lets only one process run per executable file. The guard's key follows the
 * file's real path, ignoring case and symlinks, and its lock file sits in XDG_RUNTIME_DIR. A
 * second guard cannot take that lock until the first releases it or the holding process dies. A
 * later instance asks the first, through a local server, to run its raise callback. The fixture
 * points XDG_RUNTIME_DIR at a temporary folder before each test. BringWindowToFront is also
 * checked: it restores a minimised window, logs, and accepts null.
 */
#include "station/startup/SingleInstanceGuard.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QLocalServer>
#include <QWidget>

#include "tests/support/CapturedLog.h"
#include "tools/standin/TempDir.h"

namespace mirun {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Processes Qt events until done() holds or five seconds have passed.
template <typename Done>
bool ProcessEventsUntil(Done done) {
    // The five-second bound makes a raise request that never arrives fail its expectation instead
    // of hanging the suite.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // Each round waits at most 20 ms, so the deadline is checked often; the local server's
        // connection and message are only delivered through these calls.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Two program folders, each with an executable, and a private runtime folder for the locks.
class SingleInstanceGuardTest : public testing::Test {
protected:
    // XDG_RUNTIME_DIR is set before any guard exists, since the lock file is expected directly in
    // that folder. Both executables get identical bytes, so the guard must tell them apart by path
    // alone.
    void SetUp() override {
        ::setenv("XDG_RUNTIME_DIR", runtime_.Path().c_str(), 1);
        fs::create_directories(programs_ / "One");
        fs::create_directories(programs_ / "Two");
        test::WriteFileBytes(First(), "program");
        test::WriteFileBytes(Other(), "program");
    }

    fs::path First() const { return programs_ / "One" / "Pravelo"; }
    fs::path Other() const { return programs_ / "Two" / "Pravelo"; }
    // The first executable's path with another spelling: another case and a detour.
    fs::path FirstSpelledOtherwise() const {
        // Going up through .. and back into ONE names the first file only when case is ignored;
        // the tests expect the same key and the same lock as First().
        std::string path = (programs_ / "One" / ".." / "ONE" / "pRAVELO").string();
        return path;
    }

    test::TempDir runtime_;
    test::TempDir programs_;
};

TEST_F(SingleInstanceGuardTest, KeyFollowsTheRealPathWithoutRegardToCase) {
    const auto key = SingleInstanceGuard::KeyFor(First());
    fs::create_symlink(First(), programs_ / "link");
    EXPECT_EQ(SingleInstanceGuard::KeyFor(programs_ / "link"), key);
    EXPECT_EQ(SingleInstanceGuard::KeyFor(FirstSpelledOtherwise()), key);
    EXPECT_NE(SingleInstanceGuard::KeyFor(Other()), key);
    EXPECT_EQ(SingleInstanceGuard::LockFileFor(First()).parent_path(), runtime_.Path());
}

TEST_F(SingleInstanceGuardTest, OneInstancePerExecutableFileAndFreeAfterRelease) {
    SingleInstanceGuard first(First());
    // An empty callback is accepted; that instance simply has nothing to raise.
    ASSERT_TRUE(first.Acquire({}));

    SingleInstanceGuard sameFile(FirstSpelledOtherwise());
    EXPECT_FALSE(sameFile.Acquire({}));

    SingleInstanceGuard otherFile(Other());
    // The same file name in another folder is another executable and gets its own lock.
    EXPECT_TRUE(otherFile.Acquire({}));

    first.Release();
    // The same object that failed earlier may retry Acquire, and succeeds once the holder has
    // released.
    EXPECT_TRUE(sameFile.Acquire({}));
}

TEST_F(SingleInstanceGuardTest, LaterInstanceAsksTheFirstToComeForward) {
    int raised = 0;
    SingleInstanceGuard first(First());
    ASSERT_TRUE(first.Acquire([&raised] { ++raised; }));

    SingleInstanceGuard second(First());
    ASSERT_FALSE(second.Acquire({}));
    // The request only connects; the raise runs when the first side processes events, hence the
    // wait below.
    EXPECT_TRUE(second.AskFirstInstanceToRaise());
    EXPECT_TRUE(ProcessEventsUntil([&raised] { return raised == 1; }));
}

TEST_F(SingleInstanceGuardTest, AskingWithNobodyListeningFails) {
    SingleInstanceGuard lonely(First());
    // No guard has acquired, so no server listens and the request reports failure instead of
    // blocking.
    EXPECT_FALSE(lonely.AskFirstInstanceToRaise());
}

TEST_F(SingleInstanceGuardTest, LockHeldByAProcessThatDiedDoesNotBlock) {
    const auto lockFile = SingleInstanceGuard::LockFileFor(First());
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The child takes the flock itself, so the lock belongs to another process that can then be
    // killed.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT, 0600);
        // The byte sent through the pipe tells the parent whether the lock was really taken before
        // it tests against it.
        const char done = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? '1' : '0';
        (void)!::write(ready[1], &done, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char done = 0;
    // Blocks until the child has written, which orders every check below after the lock is held.
    ASSERT_EQ(::read(ready[0], &done, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(done, '1');

    SingleInstanceGuard whileAlive(First());
    EXPECT_FALSE(whileAlive.Acquire({}));

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Lock file and a stale socket file stay behind; neither may stand in the way.
    test::WriteFileBytes(SingleInstanceGuard::ServerNameFor(First()), "");
    // After SIGKILL the files remain and only the flock goes with the process. Acquiring must
    // therefore not depend on the lock file being absent or the socket path being free.
    ASSERT_TRUE(fs::exists(lockFile));

    int raised = 0;
    SingleInstanceGuard afterDeath(First());
    // The new owner must replace the stale socket file with a working server, as the raise request
    // below shows.
    EXPECT_TRUE(afterDeath.Acquire([&raised] { ++raised; }));
    SingleInstanceGuard later(First());
    EXPECT_FALSE(later.Acquire({}));
    EXPECT_TRUE(later.AskFirstInstanceToRaise());
    EXPECT_TRUE(ProcessEventsUntil([&raised] { return raised == 1; }));
}

TEST(BringWindowToFrontTest, RestoresAMinimisedWindowAndLogs) {
    test::CapturedLog captured;
    QWidget window;
    window.showMinimized();
    ASSERT_TRUE(window.isMinimized());

    BringWindowToFront(&window);
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(captured.Contains("bringing the window to the front"));

    // A null window is accepted without an exception.
    EXPECT_NO_THROW(BringWindowToFront(nullptr));
}

}  // namespace
}  // namespace mirun

/*
 * Tests the process helpers against real child processes, /proc and environment variables on
 * Linux. ExecuteDos and its no-result variant start a program from an argument list in a working
 * folder, wait for it, and log its start and result. KillProcessByName ends processes whose
 * executable file matches a name given with or without .exe. The remaining queries answer as a
 * native Linux system would. Checks that would disturb this process, such as closing stdout,
 * changing user or exiting, run in forked children whose exit status carries the verdict.
 */
#include "ApplicationSupport/system/ProcessControl.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "ApplicationSupport/log/LogSession.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/ChildProcess.h"
#include "tools/standin/TempDir.h"

extern char** environ;

namespace mirun {
namespace {

namespace fs = std::filesystem;
using test::CapturedLog;
using test::ChildProcess;
using test::TempDir;
using test::WaitBounded;

// Joins the process id and a steady-clock tick count, so names from concurrent test runs differ.
std::string UniqueName(const std::string& stem) {
    return stem + "-" + std::to_string(::getpid()) + "-" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

TEST(ExecuteDos, DrainsLargeOutputAndReturnsExitCode) {
    TempDir dir;
    // 1 MiB on stdout and more on stderr: far beyond what a pipe holds.
    const int code = ExecuteDos(
        {"/bin/sh", "-c", "head -c 1048576 /dev/zero; head -c 200000 /dev/zero >&2; exit 7"},
        dir.Path().string());
    // Reaching this exit code shows both streams were read while the program ran; a full pipe
    // would block the program forever.
    EXPECT_EQ(code, 7);
}

TEST(ExecuteDos, RunsInTheWorkingFolder) {
    TempDir dir;
    ASSERT_EQ(ExecuteDos({"/bin/sh", "-c", "pwd > here.txt"}, dir.Path().string()), 0);
    EXPECT_EQ(test::ReadFileBytes(dir / "here.txt"), dir.Path().string() + "\n");
}

TEST(ExecuteDos, ExitCodes) {
    TempDir dir;
    // A program ended by a signal reports 128 plus the signal number, as a shell does, so SIGTERM
    // gives 143.
    const struct {
        const char* script;
        int expected;
    } cases[] = {
        {"exit 0", 0},
        {"exit 1", 1},
        {"exit 255", 255},
        {"kill -TERM $$", 128 + SIGTERM},
        {"kill -KILL $$", 128 + SIGKILL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExecuteDos({"/bin/sh", "-c", c.script}, dir.Path().string()), c.expected)
            << c.script;
    }
}

// The lone sh fills $0, so the script sees exactly one argument, which must arrive byte for byte.
TEST(ExecuteDos, ArgumentsReachTheProgramUnsplit) {
    TempDir dir;
    // No shell in between: blanks and quotes stay inside their argument.
    const int code =
        ExecuteDos({"/bin/sh", "-c", "test \"$1\" = 'a b;\"c\"' && test $# = 1", "sh", "a b;\"c\""},
                   dir.Path().string());
    EXPECT_EQ(code, 0);
}

TEST(ExecuteDos, LogsBeforeAndAfter) {
    TempDir dir;
    CapturedLog log;
    ExecuteDos({"/bin/sh", "-c", "exit 3"}, dir.Path().string());
    const auto messages = log.Messages();
    ASSERT_EQ(messages.size(), 2u);
    // The start line joins the arguments with single blanks and adds the working folder after a
    // colon.
    EXPECT_EQ(messages[0], "ExecuteDos : /bin/sh -c exit 3 : " + dir.Path().string());
    EXPECT_EQ(messages[1], "ExecuteDos Result : 3");
}

TEST(ExecuteDos, NoResultLogVariantLogsOnlyTheStart) {
    TempDir dir;
    CapturedLog log;
    EXPECT_EQ(ExecuteDosNoResultLog({"/bin/sh", "-c", "exit 4"}, dir.Path().string()), 4);
    const auto messages = log.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "ExecuteDos : /bin/sh -c exit 4 : " + dir.Path().string());
}

TEST(ExecuteDos, ProgramThatCannotStartGivesMinusOne) {
    TempDir dir;
    CapturedLog log;
    const std::string missing = (dir / "no-such-program").string();
    // A start failure still logs both lines, with -1 as the result.
    EXPECT_EQ(ExecuteDos({missing, "-k", "x"}, dir.Path().string()), -1);
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{
                                  "ExecuteDos : " + missing + " -k x : " + dir.Path().string(),
                                  "ExecuteDos Result : -1"}));
    // A working folder that does not exist starts nothing either.
    EXPECT_EQ(ExecuteDos({"/bin/true"}, (dir / "missing-folder").string()), -1);
    // An empty argument list also gives -1.
    EXPECT_EQ(ExecuteDosNoResultLog({}, dir.Path().string()), -1);
}

// One suffix goes on the copied program file and one on the name passed to KillProcessByName. All
// four pairings must end the copy, so .exe is ignored on either side.
struct KillCase {
    const char* fileSuffix;
    const char* killSuffix;
};

class KillProcessByNameTest : public testing::TestWithParam<KillCase> {};

TEST_P(KillProcessByNameTest, EndsOnlyTheNamedProgram) {
    TempDir dir;
    const std::string stem = UniqueName("mirun-sleeper");
    // A copy of sleep under a unique name is the only process that name can match, while the plain
    // sleep must survive.
    const fs::path copy = dir / (stem + GetParam().fileSuffix);
    fs::copy_file("/bin/sleep", copy);
    ChildProcess target({copy.string(), "30"});
    ChildProcess unrelated({"/bin/sleep", "30"});
    ASSERT_GT(target.Pid(), 0);
    ASSERT_GT(unrelated.Pid(), 0);

    CapturedLog log;
    const std::string name = stem + GetParam().killSuffix;
    KillProcessByName(name);

    // The copy must die by SIGKILL within five seconds, and a single log line names it with its
    // pid.
    const auto status = target.Wait(std::chrono::seconds(5));
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(WTERMSIG(*status), SIGKILL);
    EXPECT_TRUE(unrelated.Running());
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"KillProcessByName : " + name + " : " +
                                                        std::to_string(target.Pid())}));
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutExe, KillProcessByNameTest,
                         testing::Values(KillCase{"", ""}, KillCase{"", ".exe"},
                                         KillCase{".exe", ""}, KillCase{".exe", ".exe"}),
                         [](const testing::TestParamInfo<KillCase>& info) {
                             // Names each instance after its pair of suffixes, such as
                             // FileExeName.
                             return std::string(*info.param.fileSuffix ? "FileExe" : "File") +
                                    (*info.param.killSuffix ? "NameExe" : "Name");
                         });

TEST(KillProcessByName, NeverMatchesItself) {
    // A forked copy of this process runs the same executable, so it must be found while this
    // process is not. Only looked up, never killed: other copies of the test program run too.
    const pid_t sibling = ::fork();
    ASSERT_GE(sibling, 0);
    if (sibling == 0) {
        ::pause();
        ::_exit(0);
    }
    // The file name of this test program's own executable, read from /proc.
    const std::string ownName = fs::read_symlink("/proc/self/exe").filename().string();
    const auto found = ProcessIdsByExecutableName(ownName);
    ::kill(sibling, SIGKILL);
    // The sibling is killed and reaped before the checks, so a failing check cannot leave it
    // paused.
    WaitBounded(sibling, std::chrono::seconds(5));
    EXPECT_NE(std::find(found.begin(), found.end(), sibling), found.end());
    EXPECT_EQ(std::find(found.begin(), found.end(), ::getpid()), found.end());
}

// cmdline holds the arguments separated by NUL bytes, so a prefix of stem plus NUL means argv[0]
// is exactly stem.
std::string CommandLineOf(pid_t pid) {
    return test::ReadFileBytes(fs::path("/proc") / std::to_string(pid) / "cmdline");
}

TEST(KillProcessByName, GoesByTheExecutableNeverByTheNameAProcessGivesItself) {
    const std::string stem = UniqueName("mirun-disguised");
    // bash replaces itself with sleep but passes stem as argv[0], so the name and the executable
    // differ.
    ChildProcess disguised({"/bin/bash", "-c", "exec -a \"$0\" /bin/sleep 30", stem});
    ASSERT_GT(disguised.Pid(), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Until bash has run exec, cmdline still shows bash's own arguments, so the test waits up to
    // five seconds rather than testing too early.
    while (CommandLineOf(disguised.Pid()).rfind(stem + '\0', 0) != 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(CommandLineOf(disguised.Pid()).rfind(stem + '\0', 0), 0u) << "argv[0] not set";

    CapturedLog log;
    KillProcessByName(stem);
    EXPECT_TRUE(disguised.Running());
    EXPECT_TRUE(log.Lines().empty());

    // A user who may not read another user's executable link must not fall back on argv[0].
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to look as another user";
    }
    const pid_t looker = ::fork();
    ASSERT_GE(looker, 0);
    if (looker == 0) {
        // The group is changed first, since once setuid drops root the process may no longer call
        // setgid.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(2);
        }
        ::_exit(ProcessIdsByExecutableName(stem).empty() ? 0 : 1);
    }
    // The child's exit 0 means nothing was found, and 1 means the disguised process was matched.
    const auto status = WaitBounded(looker, std::chrono::seconds(10));
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0) << "found by argv[0] (2: could not change user)";
    EXPECT_TRUE(disguised.Running());
}

TEST(KillProcessByName, UnknownOrEmptyNameEndsNothing) {
    CapturedLog log;
    KillProcessByName(UniqueName("mirun-nobody") + ".exe");
    KillProcessByName("");
    KillProcessByName(".exe");
    EXPECT_TRUE(log.Lines().empty());
}

// A fixed global buffer is filled before the fork, so the exit handler, a plain function, can
// reach the path in the child.
char markerPath[4096];

void WriteMarker() {
    if (FILE* file = std::fopen(markerPath, "w")) {
        std::fclose(file);
    }
}

TEST(TerminateApplication, ExitsZeroWithoutExitHandlers) {
    TempDir dir;
    const std::string marker = (dir / "atexit-ran").string();
    ASSERT_LT(marker.size(), sizeof markerPath);
    std::snprintf(markerPath, sizeof markerPath, "%s", marker.c_str());

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::atexit(WriteMarker);
        MainLog().Message("about to end");
        // TerminateApplication must end the child with status 0 while skipping atexit handlers, so
        // the marker file never appears.
        TerminateApplication();
    }
    const auto status = WaitBounded(child, std::chrono::seconds(10));
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_FALSE(fs::exists(marker));
}

TEST(SystemQueries, NativeLinuxAnswers) {
    EXPECT_FALSE(DetectWine());
    EXPECT_FALSE(IsRunningUnderWine());
    EXPECT_TRUE(SetTokenPrivilege("SeDebugPrivilege", true));
    EXPECT_TRUE(SetTokenPrivilege("SeDebugPrivilege", false));
}

TEST(SystemQueries, ConsoleOutputPresentOrClosed) {
    EXPECT_TRUE(HasConsoleOutput());
    // Closing stdout in this process could hand fd 1 to another thread's file: use a child.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(STDOUT_FILENO);
        // present starts true so a failed call cannot pass; exit 0 means no output was reported, 1
        // that it was, and 2 that the query threw.
        bool present = true;
        try {
            present = HasConsoleOutput();
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(present ? 1 : 0);
    }
    const auto status = WaitBounded(child, std::chrono::seconds(10));
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

// Sets or unsets an environment variable for the test's life.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            // The old value is copied into a string, since setenv may invalidate the pointer that
            // getenv returned.
            previous_ = old;
        }
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (previous_) {
            ::setenv(name_, previous_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
    const char* name_;
    std::optional<std::string> previous_;
};

TEST(SystemQueries, ApplicationDataFolder) {
    ScopedEnv home("HOME", "/home/officer");
    {
        // An absolute XDG_DATA_HOME is used with its trailing slash removed, and any other folder
        // code gives empty.
        ScopedEnv data("XDG_DATA_HOME", "/srv/data/");
        EXPECT_EQ(GetSpecialFolder(CSIDL_APPDATA), "/srv/data");
        EXPECT_EQ(GetSpecialFolder(5), "");
        EXPECT_EQ(GetSpecialFolder(-1), "");
    }
    // An unset, empty or relative XDG_DATA_HOME is ignored in favour of HOME plus .local/share.
    const char* fallbacks[] = {nullptr, "", "relative/data"};
    for (const char* value : fallbacks) {
        ScopedEnv data("XDG_DATA_HOME", value);
        EXPECT_EQ(GetSpecialFolder(CSIDL_APPDATA), "/home/officer/.local/share")
            << (value ? value : "(unset)");
    }
}

TEST(SystemQueries, TempFolderEndsInDelimiter) {
    // An unset or empty TMPDIR falls back to /tmp, and the delimiter is added only when it is
    // missing.
    const struct {
        const char* tmpdir;
        const char* expected;
    } cases[] = {
        {nullptr, "/tmp/"},
        {"", "/tmp/"},
        {"/var/tmp", "/var/tmp/"},
        {"/var/tmp/", "/var/tmp/"},
    };
    for (const auto& c : cases) {
        ScopedEnv tmpdir("TMPDIR", c.tmpdir);
        EXPECT_EQ(GetTempFolder(), c.expected) << (c.tmpdir ? c.tmpdir : "(unset)");
    }
}

}  // namespace
}  // namespace mirun

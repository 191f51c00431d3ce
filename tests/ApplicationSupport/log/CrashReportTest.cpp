#include "ApplicationSupport/log/CrashReport.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/StationFolder.h"
#include "tools/standin/TempDir.h"

namespace mirun {
namespace {

namespace fs = std::filesystem;

// A real fault from the hardware, on a page no one may read. Unlike a null dereference it is
// not undefined behaviour the sanitizers report first: the address sanitizer lets the load
// through (the page is not poisoned), so the crash report meets it as in a release build.
void FaultOnProtectedPage() {
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) {
        ::_exit(3);
    }
    // Volatile so the compiler keeps the load.
    const volatile int* pointer = static_cast<const volatile int*>(page);
    std::printf("%d", *pointer);
}

// Runs the crash in a child that installed the report; returns the child's wait status.
std::optional<int> CrashInChild(void (*crash)()) {
    const pid_t child = ::fork();
    if (child < 0) {
        return std::nullopt;
    }
    if (child == 0) {
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        InstallCrashReport();
        crash();
        ::_exit(0);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) {
            return status;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TEST(CrashReport, FatalSignalLeavesBacktraceAndKillsWithTheSameSignal) {
    const struct {
        const char* name;
        void (*crash)();
        int signal;
        const char* header;
    } cases[] = {
        {"fault", FaultOnProtectedPage, SIGSEGV, "Fatal signal 11 (SIGSEGV)"},
        {"abort", [] { std::abort(); }, SIGABRT, "Fatal signal 6 (SIGABRT)"},
        {"raise", [] { ::raise(SIGFPE); }, SIGFPE, "Fatal signal 8 (SIGFPE)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::StationFolder station;
        const auto status = CrashInChild(c.crash);
        ASSERT_TRUE(status.has_value());
        ASSERT_TRUE(WIFSIGNALED(*status));
        EXPECT_EQ(WTERMSIG(*status), c.signal);

        const std::string report = test::ReadFileBytes(station / "bugreport.txt");
        EXPECT_NE(report.find(c.header), std::string::npos) << report;
        const auto trace = report.find("Backtrace:\n");
        ASSERT_NE(trace, std::string::npos) << report;
        // backtrace_symbols_fd lines end in the frame's address.
        EXPECT_NE(report.find("[0x", trace), std::string::npos) << report;
    }
}

TEST(CrashReport, AppendsAndNeverGrowsPastTheCap) {
    test::StationFolder station;
    const fs::path file = station / "bugreport.txt";

    ASSERT_TRUE(CrashInChild([] { ::raise(SIGSEGV); }).has_value());
    ASSERT_TRUE(CrashInChild([] { ::raise(SIGBUS); }).has_value());
    const std::string two = test::ReadFileBytes(file);
    EXPECT_NE(two.find("(SIGSEGV)"), std::string::npos);
    EXPECT_NE(two.find("(SIGBUS)"), std::string::npos);

    // Nearly full: the report is cut at the cap.
    test::WriteFileBytes(file, std::string(MaxCrashReportSize - 10, 'x'));
    ASSERT_TRUE(CrashInChild([] { ::raise(SIGSEGV); }).has_value());
    EXPECT_EQ(fs::file_size(file), MaxCrashReportSize);

    // Full, or past the cap already: nothing is added.
    ASSERT_TRUE(CrashInChild([] { ::raise(SIGILL); }).has_value());
    EXPECT_EQ(fs::file_size(file), MaxCrashReportSize);
    test::WriteFileBytes(file, std::string(MaxCrashReportSize + 5, 'x'));
    ASSERT_TRUE(CrashInChild([] { ::raise(SIGSEGV); }).has_value());
    EXPECT_EQ(fs::file_size(file), MaxCrashReportSize + 5);
}

}  // namespace
}  // namespace mirun

/*
 * Tests StartWorker and WorkerCount. StartWorker runs work on its own thread, catches whatever the
 * work throws and logs it; WorkerCount tracks running workers so a caller can wait until none
 * remain. A worker is either counted and left to run on its own, or returned as a joinable thread,
 * and its errors go to the log or to a sink passed in WorkerLog.
 */
#include "ApplicationSupport/system/DetachedWorker.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/CapturedLog.h"

namespace mirun {
namespace {

using namespace std::chrono_literals;
using test::CapturedLog;

constexpr auto kDeadline = 10s;

// Sets its flag when freed: shows when a worker lets go of what its work holds.
struct FreedMark {
    explicit FreedMark(std::atomic<bool>& freed) : freed_(freed) {}
    ~FreedMark() { freed_ = true; }
    std::atomic<bool>& freed_;
};

TEST(DetachedWorker, NothingThrownLeavesTheThreadAndTheWorkIsFreedBeforeItCountsAsDone) {
    CapturedLog log;
    WorkerCount count;
    std::atomic<bool> freedStd{false};
    std::atomic<bool> freedOther{false};
    StartWorker(
        WorkerLog{"TTestThread.Execute", "TTestThread"},
        [mark = std::make_unique<FreedMark>(freedStd)] {
            throw std::runtime_error("no route to host");
        },
        &count);
    StartWorker(
        WorkerLog{"TTestThread.Execute", "TTestThread"},
        [mark = std::make_unique<FreedMark>(freedOther)] { throw 42; }, &count);

    // The flags are checked right after the wait, so the count must drop only once the work object
    // is destroyed.
    ASSERT_TRUE(count.WaitForNone(kDeadline));
    EXPECT_TRUE(freedStd);
    EXPECT_TRUE(freedOther);
    EXPECT_TRUE(log.Contains("TTestThread.Execute : no route to host"));
    // A thrown value that is not a std::exception is logged as unknown error.
    EXPECT_TRUE(log.Contains("TTestThread.Execute : unknown error"));
    EXPECT_EQ(log.Errors().size(), 2u);
}

// SinkError has no captures, so it reaches this test's vector through this pointer, which is set
// before the start and cleared after the join.
std::vector<std::string>* sunk = nullptr;
void SinkError(const std::string& text) {
    sunk->push_back(text);
}

TEST(DetachedWorker, JoinableWorkerRunsAndReportsToItsOwnSink) {
    std::vector<std::string> errors;
    sunk = &errors;
    std::atomic<int> runs{0};
    std::thread thread = StartWorker(
        WorkerLog{"TUpdater", "TUpdater : cannot start", SinkError},
        [&runs] {
            ++runs;
            throw std::runtime_error("catalogue unreadable");
        },
        nullptr, WorkerEnd::Joinable);
    ASSERT_TRUE(thread.joinable());
    thread.join();
    sunk = nullptr;
    EXPECT_EQ(runs, 1);
    // The message starts with the first WorkerLog field, not the second.
    EXPECT_EQ(errors, std::vector<std::string>{"TUpdater : catalogue unreadable"});
}

TEST(DetachedWorker, CountWaitsForARunningWorkerWithinItsLimit) {
    WorkerCount count;
    std::atomic<bool> release{false};
    StartWorker(
        WorkerLog{"TTestThread.Execute", "TTestThread"},
        [&release] {
            // The loop is capped at kDeadline so a lost release cannot hang the test.
            const auto until = std::chrono::steady_clock::now() + kDeadline;
            while (!release && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(1ms);
            }
        },
        &count);
    EXPECT_FALSE(count.WaitForNone(20ms));
    release = true;
    EXPECT_TRUE(count.WaitForNone(kDeadline));
}

}  // namespace
}  // namespace mirun

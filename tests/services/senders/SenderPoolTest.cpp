#include "services/senders/SenderPool.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ServiceHosts.h"
#include "services/notification/WekLineNotifyUnit.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/StandInFixture.h"
#include "tools/standin/http/HttpsStandIn.h"

namespace mirun {
namespace {

using namespace std::chrono_literals;
using test::ScriptedReply;
using testing::Each;
using testing::ElementsAre;
using testing::SizeIs;
using testing::StartsWith;

using Clock = std::chrono::steady_clock;

const std::string kHost = service_hosts::kPushNotifyHost;

// One POST as the push notification makes it, under the sender's bounds.
void Post(const ExchangeBounds& bounds) {
    CurlPostWithToken(kHost, "443", "/p", "{}", "tok", "application/json", true, false, bounds);
}

class SenderPoolTest : public test::StandInFixture {};

// What does not fit is dropped with a line; the threads never pass the limit, however many
// jobs come and however long each one hangs.
TEST_F(SenderPoolTest, AFullQueueDropsWithALineAndTheThreadsStayAtTheLimit) {
    standIn.Reply({}, ScriptedReply::NeverAnswer());
    SenderPool pool("Pool", {.senders = 3, .queued = 5, .deadline = 30s});
    int accepted = 0;
    for (int i = 0; i < 200; ++i) {
        accepted += pool.Submit(Post) ? 1 : 0;
    }

    EXPECT_EQ(accepted, 3 + 5);
    EXPECT_THAT(log.Errors(), SizeIs(200 - 8));
    EXPECT_THAT(log.Errors(), Each(StartsWith("Pool : ")));
    EXPECT_THAT(log.Errors()[0], testing::EndsWith(" waiting, dropped"));
    ASSERT_TRUE(standIn.WaitForRequests(3, 10s));
    EXPECT_EQ(pool.Threads(), 3u);
    EXPECT_FALSE(pool.WaitIdle(100ms));

    // The station ends: what runs is cancelled, what waits is dropped, nothing more is taken.
    pool.Stop(5s);
    EXPECT_EQ(pool.Threads(), 0u);
    EXPECT_TRUE(pool.WaitIdle(0ms));
    EXPECT_EQ(standIn.RequestCount(), 3u);
    EXPECT_FALSE(pool.Submit(Post));
    EXPECT_EQ(log.Errors().back(), "Pool : the station is ending, dropped");
}

// Each job's exchanges end by its deadline, whether the server is silent or trickles; the next
// job then gets a deadline of its own.
TEST_F(SenderPoolTest, EachJobEndsByItsDeadlineAgainstSilentAndTricklingServers) {
    standIn.Reply({"POST", "/p"}, ScriptedReply::NeverAnswer());
    standIn.Reply({"POST", "/t"}, ScriptedReply::Trickled(
                                      200ms, ScriptedReply::Json(std::string(400, ' ') + "{}")));
    SenderPool pool("Pool", {.senders = 1, .queued = 2, .deadline = 1500ms});
    std::mutex mutex;
    std::vector<double> seconds;
    const auto timed = [&](const char* path) {
        return [&, path](const ExchangeBounds& bounds) {
            const Clock::time_point start = Clock::now();
            CurlPostWithToken(kHost, "443", path, "{}", "tok", "application/json", true, false,
                              bounds);
            // A second exchange of the same job finds no time left.
            CurlPostWithToken(kHost, "443", path, "{}", "tok", "application/json", true, false,
                              bounds);
            std::lock_guard lock(mutex);
            seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        };
    };

    ASSERT_TRUE(pool.Submit(timed("/p")));
    ASSERT_TRUE(pool.Submit(timed("/t")));
    ASSERT_TRUE(pool.WaitIdle(30s));

    std::lock_guard lock(mutex);
    ASSERT_THAT(seconds, SizeIs(2));
    for (const double s : seconds) {
        EXPECT_LT(s, 1.5 + 1.0);
    }
    EXPECT_EQ(standIn.RequestCount(), 2u);
    EXPECT_THAT(log.Errors(), ElementsAre(StartsWith("CurlPostWithToken : libcurl error 28 "),
                                          StartsWith("CurlPostWithToken : no time left"),
                                          StartsWith("CurlPostWithToken : libcurl error 28 "),
                                          StartsWith("CurlPostWithToken : no time left")));
}

// A job that throws is logged under the pool's name and the sender carries on.
TEST(SenderPool, AJobThatThrowsIsLoggedAndTheSenderGoesOn) {
    test::CapturedLog log;
    SenderPool pool("Pool", {.senders = 1, .queued = 1, .deadline = 1s});
    std::atomic<int> ran{0};
    pool.Submit([](const ExchangeBounds&) { throw std::runtime_error("broken"); });
    pool.Submit([&](const ExchangeBounds&) { ++ran; });

    ASSERT_TRUE(pool.WaitIdle(10s));
    EXPECT_EQ(ran.load(), 1);
    EXPECT_THAT(log.Errors(), ElementsAre("Pool : broken"));
}

// The station's end stops every pool: what runs in any of them is cancelled. In a child process,
// so that the process's own pools stay in service for the other tests.
TEST(SenderPool, StoppingAllPoolsCancelsWhatRunsInEach) {
    // A fresh process: a forked one would inherit the other tests' pools without their threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SenderPool first("First", {.senders = 2, .queued = 0, .deadline = 60s});
            SenderPool second("Second", {.senders = 1, .queued = 0, .deadline = 60s});
            std::atomic<int> started{0};
            // Stands for an exchange: it ends only when cancelled, or after 30 s.
            const auto hang = [&](const ExchangeBounds& bounds) {
                ++started;
                for (int i = 0; i < 3000 && !bounds.cancel->Cancelled(); ++i) {
                    std::this_thread::sleep_for(10ms);
                }
            };
            first.Submit(hang);
            first.Submit(hang);
            second.Submit(hang);
            for (int i = 0; i < 1000 && started.load() < 3; ++i) {
                std::this_thread::sleep_for(10ms);
            }
            const Clock::time_point start = Clock::now();
            StopAllSenderPools(20s);
            const bool ended = first.Threads() + second.Threads() == 0 &&
                               Clock::now() - start < 10s && !first.Submit(hang) &&
                               !second.Submit(hang) && started.load() == 3;
            std::fflush(nullptr);
            ::_exit(ended ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace mirun

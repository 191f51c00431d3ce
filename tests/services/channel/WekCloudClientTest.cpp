/*
 * Tests the channel layer. TsemaphoreMailbox is a queue of pointers with a timed pop, peek and
 * iterate; its tests check order, requeueing, reentrant calls made from inside iterate, and no
 * loss under concurrent producers, consumers and iterations. Each of these runs through
 * FinishesWithin, so a deadlock fails the test instead of hanging it. RtcTcpClient tests cover
 * which handler reports a connect, a refusal or a bad port, the tag each sets, and how bytes count
 * toward CloudBytes. Further tests cover WaitClientConnected's errors and limits, CloudChannel's
 * clients and module pool, and TWekCloudClientThread runs: query or update, errors, deadlines, and
 * an owner that leaves a run past its bound.
 */
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ServiceHosts.h"
#include "services/channel/WekCloudClientHandlers.h"
#include "services/channel/WekCloudClientPool.h"
#include "services/channel/WekCloudClientSocket.h"
#include "services/channel/WekCloudClientThread.h"
#include "services/channel/WekMailbox.h"
#include "services/gateway/WekCloudGateway.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/LoopbackListener.h"
#include "tools/standin/http/HttpsStandIn.h"

namespace mirun {
namespace {

using namespace std::chrono_literals;
using testing::AnyOf;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

using Mailbox = TsemaphoreMailbox<int>;

// Runs work on a thread of its own and tells whether it finished in time; a deadlocked run is
// left behind holding only what it shares.
bool FinishesWithin(std::chrono::milliseconds limit, std::function<void()> work) {
    // Shared with the detached thread, so a set_value after a timed-out wait touches no freed
    // state.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::thread([done, work = std::move(work)] {
        work();
        done->set_value();
    }).detach();
    // Ready within the limit means the work returned; otherwise false comes back and the thread
    // stays detached.
    return finished.wait_for(limit) == std::future_status::ready;
}

// --- the mailbox ---

TEST(TsemaphoreMailbox, PopsInOrderAndLeavesTheResultAloneWhenEmpty) {
    Mailbox mailbox;
    int a = 1;
    int b = 2;
    // Starting at &a lets the checks see that failed calls leave the result untouched.
    int* result = &a;

    // On empty, pop waits its 10 ms and returns false.
    EXPECT_FALSE(mailbox.pop(result, 10ms));
    EXPECT_EQ(result, &a);
    EXPECT_FALSE(mailbox.peek(result));

    mailbox.push(&a);
    mailbox.push(&b);
    ASSERT_TRUE(mailbox.peek(result));
    EXPECT_EQ(result, &a);
    ASSERT_TRUE(mailbox.pop(result, 10ms));
    EXPECT_EQ(result, &a) << "peek left it queued";
    ASSERT_TRUE(mailbox.pop(result, 10ms));
    EXPECT_EQ(result, &b);
    EXPECT_FALSE(mailbox.pop(result, 10ms));
}

TEST(TsemaphoreMailbox, IterateKeepsOutWhatItCountsAndRequeuesTheRest) {
    Mailbox mailbox;
    // On an empty mailbox the callback never runs, so the count is 0.
    EXPECT_EQ(mailbox.iterate([](int*) { return true; }), 0);

    std::vector<int> values = {1, 2, 3, 4, 5};
    for (int& value : values) {
        mailbox.push(&value);
    }
    std::vector<int> seen;
    // All five are visited in order, and the count is of callbacks that said true: 2 and 4, so 2.
    EXPECT_EQ(mailbox.iterate([&](int* value) {
        seen.push_back(*value);
        return *value % 2 == 0;
    }),
              2);
    EXPECT_THAT(seen, ElementsAre(1, 2, 3, 4, 5));

    std::vector<int> left;
    int* value = nullptr;
    // Bounded by the input size, so the loop never waits past the last item; the odd values
    // remain, still in order.
    while (left.size() < values.size() && mailbox.pop(value, 10ms)) {
        left.push_back(*value);
    }
    EXPECT_THAT(left, ElementsAre(1, 3, 5));
}

TEST(TsemaphoreMailbox, IterateMayCallBackIntoTheMailbox) {
    auto mailbox = std::make_shared<Mailbox>();
    // The extra 99 is the last element, and each callback pushes it once; shared pointers keep the
    // data alive if the run is left behind.
    auto values = std::make_shared<std::vector<int>>(std::vector<int>{1, 2, 3, 99});
    for (int i = 0; i < 3; ++i) {
        mailbox->push(&(*values)[i]);
    }
    auto counted = std::make_shared<int>(-1);
    auto bounced = std::make_shared<std::vector<int>>();

    // Every call inside the callback goes back into the mailbox being iterated; a lock that cannot
    // be re-entered would block here, and FinishesWithin would report it.
    const bool finished = FinishesWithin(10s, [mailbox, values, counted, bounced] {
        *counted = mailbox->iterate([&](int*) {
            // Back into the mailbox from inside its own iteration: push, peek and pop.
            mailbox->push(&values->back());
            int* other = nullptr;
            mailbox->peek(other);
            if (mailbox->pop(other, 10ms)) {
                bounced->push_back(*other);
            }
            return false;
        });
    });

    ASSERT_TRUE(finished) << "iterate deadlocked on its own lock";
    // Each callback returns false, so nothing is counted.
    EXPECT_EQ(*counted, 0);
    // Each of the three callbacks popped one item.
    ASSERT_EQ(bounced->size(), 3u);
    // Nothing lost or doubled: what is left and what the callbacks took are the three objects
    // and the three pushes of the extra one.
    std::vector<int> all = *bounced;
    int* value = nullptr;
    // The 3 originals plus three 99s make six items, three of them taken inside; the limit of 10
    // only stops a runaway loop.
    while (all.size() < 10 && mailbox->pop(value, 10ms)) {
        all.push_back(*value);
    }
    std::sort(all.begin(), all.end());
    EXPECT_THAT(all, ElementsAre(1, 2, 3, 99, 99, 99));
}

TEST(TsemaphoreMailbox, ServesConcurrentProducersConsumersAndIterationsWithoutLoss) {
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 2000;
    constexpr int kConsumers = 4;
    auto mailbox = std::make_shared<Mailbox>();
    // 4 producers × 2000 = 8000 slots, each written with its own index before it is pushed, so the
    // sorted result must be exactly 0..7999.
    auto values = std::make_shared<std::vector<int>>(kProducers * kPerProducer);
    auto received = std::make_shared<std::vector<std::vector<int>>>(kConsumers);

    const bool finished = FinishesWithin(60s, [=] {
        std::vector<std::thread> threads;
        for (int p = 0; p < kProducers; ++p) {
            threads.emplace_back([=] {
                for (int i = 0; i < kPerProducer; ++i) {
                    // Each producer owns the slice starting at p × 2000, so no two threads write
                    // the same slot.
                    int& value = (*values)[p * kPerProducer + i];
                    value = p * kPerProducer + i;
                    mailbox->push(&value);
                }
            });
        }
        std::atomic<int> taken{0};
        for (int c = 0; c < kConsumers; ++c) {
            // taken is held by reference; all threads are joined before the enclosing lambda
            // returns, so it outlives them.
            threads.emplace_back([=, &taken] {
                int* value = nullptr;
                // Ends when everything is taken, or after a second without any object.
                while (taken.load() < kProducers * kPerProducer && mailbox->pop(value, 1000ms)) {
                    (*received)[c].push_back(*value);
                    ++taken;
                }
            });
        }
        // Fifty iterations that keep everything run alongside the pops, testing iterate's
        // requeueing under contention.
        threads.emplace_back([=] {
            for (int i = 0; i < 50; ++i) {
                mailbox->iterate([](int*) { return false; });
            }
        });
        for (auto& thread : threads) {
            thread.join();
        }
    });

    ASSERT_TRUE(finished);
    std::vector<int> all;
    for (const auto& part : *received) {
        all.insert(all.end(), part.begin(), part.end());
    }
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), static_cast<size_t>(kProducers * kPerProducer));
    for (int i = 0; i < kProducers * kPerProducer; ++i) {
        // A lost value leaves a gap and a doubled one shifts the sequence, so either fails here.
        ASSERT_EQ(all[i], i) << "lost or doubled";
    }
    int* extra = nullptr;
    // Nothing may be left once all 8000 were taken.
    EXPECT_FALSE(mailbox->pop(extra, 10ms));
}

// --- clients and their handlers ---

RtcTcpClient::Events ConnectClassEvents() {
    // Five handlers, in the order connect, connect error, connect fail, data in, data out.
    return {&TRTCConnectClass::onConnect, &TRTCConnectClass::onConnectError,
            &TRTCConnectClass::onConnectFail, &TRTCHttpConnectHelper::onDataIn,
            &TRTCHttpConnectHelper::onDataOut};
}

TEST(RtcTcpClient, ReportsConnectedRefusedAndBadAddressesThroughItsHandlers) {
    test::LoopbackListener listener;
    test::RefusedPort refused;
    const std::string open = std::to_string(listener.Port());
    const std::string closed = std::to_string(refused.Port());
    struct Case {
        std::string name;
        std::string port;
        bool helper;
        bool connected;
        int tag;
        std::string line;
        bool error;
    };
    // The tag starts at 5: a ConnectClass connect sets it to 0, a helper connect leaves it alone,
    // and every failure sets 999. "http" is not a number, so that connect ends in an error rather
    // than a refusal.
    const Case cases[] = {
        {"connected", open, false, true, 0, " Connected 127.0.0.1:" + open, false},
        {"refused", closed, false, false, 999, " Connect Fail 127.0.0.1:" + closed, true},
        {"port no number", "http", false, false, 999, " Connect Error : 127.0.0.1:http : ", true},
        {"helper connected", open, true, true, 5, "RTC:HTTP:onConnect127.0.0.1:" + open, false},
        {"helper refused", closed, true, false, 999, "RTC:HTTP:onConnectFail127.0.0.1:" + closed,
         true},
        {"helper port no number", "http", true, false, 999,
         "RTC:HTTP:onConnectError127.0.0.1:http [", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::CapturedLog log;
        RtcTcpClient client("127.0.0.1", c.port);
        // Blocking with a 3 s connect limit, so Connect returns with its outcome already reported.
        client.Blocking = true;
        client.TimeoutsOfAPI.ConnectTimeout = 3;
        client.SetTag(5);
        client.SetEvents(c.helper ? RtcTcpClient::Events{&TRTCHttpConnectHelper::onConnect,
                                                         &TRTCHttpConnectHelper::onConnectError,
                                                         &TRTCHttpConnectHelper::onConnectFail}
                                  : ConnectClassEvents());

        client.Connect();

        EXPECT_EQ(client.isConnected(), c.connected);
        EXPECT_EQ(client.Tag(), c.tag);
        // Failures go to the error log and connects to the message log, one line each.
        const auto lines = c.error ? log.Errors() : log.Messages();
        EXPECT_THAT(lines, ElementsAre(StartsWith(c.line)));
        if (c.connected) {
            EXPECT_EQ(client.PeerAddr(), "127.0.0.1");
        }
    }
}

TEST(RtcTcpClient, CountsTransfersIntoTheSideOfItsPeer) {
    struct Case {
        std::string address;
        bool maker;
    };
    // The prefix alone and the prefix followed by more octets both count as maker; loopback, a
    // short dotted address and the empty string do not.
    const Case cases[] = {
        {std::string(kMakerNetworkPrefix) + ".100.7", true},
        {std::string(kMakerNetworkPrefix), true},
        {"127.0.0.1", false},
        {"198.5", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsMakerNetworkPeer(c.address), c.maker) << c.address;
    }

    // Sends seven bytes back only after it has read something.
    test::LoopbackListener echo([](int socket, int) {
        char piece[64];
        const ssize_t got = ::recv(socket, piece, sizeof piece, 0);
        if (got > 0) {
            ::send(socket, "reply!!", 7, MSG_NOSIGNAL);
        }
    });
    // CloudBytes is shared across the process, so the test compares differences from a snapshot
    // taken before it.
    auto& totals = CloudBytes();
    const auto before = std::vector<std::uint64_t>{totals.makerIn, totals.makerOut, totals.otherIn,
                                                   totals.otherOut};
    RtcTcpClient client("127.0.0.1", std::to_string(echo.Port()));
    client.Blocking = true;
    client.Timeout.AfterConnect = 5;
    // AutoConnect lets Write connect first, so no Connect call is needed.
    client.AutoConnect = true;
    client.SetEvents(ConnectClassEvents());

    ASSERT_TRUE(client.Write("hello")) << "AutoConnect connects first";
    EXPECT_EQ(client.DataOut(), 5u);
    std::string reply;
    // At most seven reads; an empty read means nothing more came.
    for (int i = 0; i < 7 && reply.size() < 7; ++i) {
        const std::string piece = client.Read(64);
        if (piece.empty()) {
            break;
        }
        reply += piece;
    }
    EXPECT_EQ(reply, "reply!!");

    // Loopback is not a maker peer, so the 5 bytes out and 7 in count on the other side only.
    EXPECT_EQ(totals.makerIn - before[0], 0u);
    EXPECT_EQ(totals.makerOut - before[1], 0u);
    EXPECT_EQ(totals.otherIn - before[2], 7u);
    EXPECT_EQ(totals.otherOut - before[3], 5u);
}

// --- waiting for a connection ---

TEST(WaitClientConnected, ReturnsForAConnectionAndThrowsForARefusal) {
    test::LoopbackListener listener;
    test::RefusedPort refused;
    test::CapturedLog log;
    {
        RtcTcpClient client("127.0.0.1", std::to_string(listener.Port()));
        client.TimeoutsOfAPI.ConnectTimeout = 3;
        client.SetTag(999);  // left over from an earlier failure
        // Connects within the 3 s limit and logs a check line with the address, despite the
        // leftover tag.
        EXPECT_NO_THROW(WaitClientConnected(client));
        EXPECT_TRUE(client.isConnected());
        EXPECT_THAT(log.Messages(),
                    Contains("Connection Check OK : 127.0.0.1:" + std::to_string(listener.Port())));
        // Already connected: nothing more to do.
        EXPECT_NO_THROW(WaitClientConnected(client));
    }
    // Single- and multi-threaded clients both turn a refusal into the same runtime_error.
    for (const bool multiThreaded : {false, true}) {
        SCOPED_TRACE(multiThreaded);
        RtcTcpClient client("127.0.0.1", std::to_string(refused.Port()));
        client.MultiThreaded = multiThreaded;
        client.TimeoutsOfAPI.ConnectTimeout = 3;
        try {
            WaitClientConnected(client);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "RTC Connect Error");
        }
    }
}

TEST(WaitClientConnected, GivesUpOnAConnectionThatNeverCompletes) {
    // A connection to it never completes, so only the limit ends the wait.
    test::HangingListener hanging;
    struct Case {
        int connectTimeout;
        std::chrono::milliseconds limit;
    };
    // A connect time-out of 0 means the 5000 ms limit.
    for (const Case c : {Case{1, 1000ms}, Case{0, 5000ms}}) {
        SCOPED_TRACE(c.connectTimeout);
        RtcTcpClient client("127.0.0.1", std::to_string(hanging.Port()));
        client.MultiThreaded = true;
        client.TimeoutsOfAPI.ConnectTimeout = c.connectTimeout;
        const auto start = std::chrono::steady_clock::now();
        try {
            WaitClientConnected(client);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            // Either message is accepted.
            EXPECT_THAT(std::string(e.what()), AnyOf("RTC not Connected", "RTC Connect Error"));
        }
        // A lower bound only: the wait lasts at least its limit, 1000 ms for a time-out of 1.
        EXPECT_GE(std::chrono::steady_clock::now() - start, c.limit);
        EXPECT_FALSE(client.isConnected());
    }
}

TEST(RtcTcpClient, FreeingAClientEndsItsRunningConnectAttempt) {
    test::HangingListener hanging;
    test::CapturedLog log;
    {
        RtcTcpClient client("127.0.0.1", std::to_string(hanging.Port()));
        client.MultiThreaded = true;
        // A 60 s limit, so the client is destroyed long before it, mid-attempt.
        client.TimeoutsOfAPI.ConnectTimeout = 60;
        client.SetEvents(ConnectClassEvents());
        client.Connect();
    }
    EXPECT_THAT(log.Errors(), IsEmpty()) << "no event after the client is gone";
}

// --- the channel's objects and the pool ---

TEST(WekCloudChannel, ConnectsNothingAndLendsModulesFromThePool) {
    test::CapturedLog log;
    // CloudChannel gives one shared channel; building it opens no connection.
    WekCloudChannel& channel = CloudChannel();

    for (const RtcTcpClient* client :
         {&channel.client1, &channel.client2, &channel.client3, &channel.client4}) {
        EXPECT_FALSE(client->isConnected());
    }
    EXPECT_EQ(channel.client1.ServerAddr(), service_hosts::kAppServer1Host);
    EXPECT_EQ(channel.client1.ServerPort(), "8105");
    const int port2 = std::stoi(channel.client2.ServerPort());
    const int port3 = std::stoi(channel.client3.ServerPort());
    // These ports are picked from a range, so any value inside it passes.
    EXPECT_TRUE(port2 >= 8091 && port2 <= 8094) << port2;
    EXPECT_TRUE(port3 >= 9001 && port3 <= 9020) << port3;
    EXPECT_EQ(channel.client4.ServerAddr(), "127.0.0.1");
    EXPECT_TRUE(channel.client4.AutoConnect);
    EXPECT_EQ(channel.module1.Client(), &channel.client1);
    EXPECT_EQ(channel.module2.ModuleFileName, "/CDS");
    EXPECT_EQ(channel.module2.AutoRepost, -1);

    // The pool has nothing here, so a new module is made for client3's server and one line is
    // logged.
    RtcClientModule* made = AcquireClientModule();
    ASSERT_NE(made, nullptr);
    EXPECT_THAT(log.Messages(),
                ElementsAre("Create New TRtcHttpClient for " + channel.client3.ServerAddr() + ":" +
                            channel.client3.ServerPort()));
    EXPECT_EQ(made->ModuleFileName, "/CDS");
    EXPECT_EQ(made->SecureKey, "Kv7#*pqr940Lm");
    EXPECT_EQ(made->Compression, RtcCompression::Max);
    EXPECT_EQ(made->Client()->ServerPort(), channel.client3.ServerPort());
    EXPECT_EQ(made->Client()->TimeoutsOfAPI.ConnectTimeout, 3);
    EXPECT_FALSE(made->Client()->isConnected());

    // Returning the module to the pool makes the next acquire hand back the same pointer without
    // making another.
    channel.pool.push(made);
    EXPECT_EQ(AcquireClientModule(), made);
    EXPECT_THAT(log.Messages(), testing::SizeIs(1)) << "taken from the pool, none made";
}

// --- the worker thread ---

TEST(TWekCloudClientThread, RunsAQueryOrAnUpdateAndReportsErrors) {
    struct Case {
        std::string name;
        std::string sql;
        bool update;
        bool fails;
    };
    const Case cases[] = {
        {"no statement", "", false, false},
        {"query", "SELECT 1", false, false},
        {"update", "SELECT * FROM t", true, false},
        {"query fails", "SELECT 1", false, true},
        {"update fails", "SELECT * FROM t", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::CapturedLog log;
        // calls counts both gateway functions; an empty SQL must reach neither.
        int calls = 0;
        // The first function answers a query by filling data, the second takes the delta of an
        // update; either throws when the case fails.
        TWekCloudClientThread::DataCenterCalls gateway{
            [&](const std::string& sql, ByteString& data) {
                ++calls;
                EXPECT_EQ(sql, c.sql);
                if (c.fails) {
                    throw std::runtime_error("Error Wek_Cloud_GetDataSet");
                }
                data = "packet";
            },
            [&](const ByteString& delta, const std::string& sql) {
                ++calls;
                EXPECT_EQ(delta, "delta");
                EXPECT_EQ(sql, c.sql);
                if (c.fails) {
                    throw std::runtime_error("Error Wek_Cloud_UpdateDelta");
                }
                return 0;
            }};
        TWekCloudClientThread thread(gateway, 1ms);
        thread.SQL = c.sql;
        thread.UpdateDeltaMode = c.update;
        thread.SetSQLDelta("delta");
        // -1 marks an update result that was never written.
        thread.UpdateResult = -1;

        thread.Start();
        // WaitFor returns once the run has ended.
        thread.WaitFor();

        // RunOK holds even when the run fails; the failure shows in HasError and FErrorMessage.
        EXPECT_TRUE(thread.RunOK);
        EXPECT_EQ(calls, c.sql.empty() ? 0 : 1);
        EXPECT_EQ(thread.HasError, c.fails);
        EXPECT_EQ(thread.SQLData(), !c.update && !c.fails && !c.sql.empty() ? "packet" : "");
        EXPECT_EQ(thread.UpdateResult, c.update && !c.fails ? 0 : -1);
        // The exception text lands in the message log between Start and Done, not in the error
        // log.
        std::vector<std::string> expected = {"TWekCloudClientThread.Execute Start"};
        if (c.fails) {
            const std::string message =
                c.update ? "Error Wek_Cloud_UpdateDelta" : "Error Wek_Cloud_GetDataSet";
            EXPECT_EQ(thread.FErrorMessage, message);
            expected.push_back(message);
        }
        expected.push_back("TWekCloudClientThread.Execute Done");
        EXPECT_EQ(log.Messages(), expected);
        EXPECT_THAT(log.Errors(), IsEmpty());
    }
}

TEST(TWekCloudClientThread, FreeingItWaitsForItsRunAndItsHandlersMarkTheClient) {
    std::atomic<bool> ran{false};
    {
        // Work that sleeps 50 ms: the destructor at the end of the block waits for it, so ran is
        // true afterward.
        TWekCloudClientThread thread({[&](const std::string&, ByteString&) {
                                          std::this_thread::sleep_for(50ms);
                                          ran = true;
                                      },
                                      {}},
                                     1ms);
        thread.SQL = "SELECT 1";
        thread.Start();
    }
    EXPECT_TRUE(ran);

    test::CapturedLog log;
    // A thread that is never started, used only for its handlers.
    TWekCloudClientThread handlers({}, 1ms);
    test::RefusedPort refused;
    RtcTcpClient client("127.0.0.1", std::to_string(refused.Port()));
    client.Name = "CloudClient";
    // Each lambda forwards to the thread's handler of the same kind.
    client.SetEvents({[&](RtcTcpClient& c) { handlers.onConnect(c); },
                      [&](RtcTcpClient& c, const std::string& m) { handlers.onConnectError(c, m); },
                      [&](RtcTcpClient& c) { handlers.onConnectFail(c); }});
    client.Connect();
    // onConnectFail sets the tag to 999 and logs "<Name> Connect fail" as a message.
    EXPECT_EQ(client.Tag(), 999);
    EXPECT_THAT(log.Messages(), ElementsAre("CloudClient Connect fail"));
    EXPECT_THAT(log.Errors(), IsEmpty());
}

// A gateway that never answers: the run gives up at its deadline, not after its tries of 600 s,
// and the owner learns it as an error of the run.
TEST(TWekCloudClientThread, ASilentGatewayEndsTheRunAtItsDeadline) {
    test::HttpsStandIn gateway;
    test::StandInRouting routing(gateway);
    gateway.Reply({}, test::ScriptedReply::NeverAnswer());
    WekCloudGatewaySeams seams;
    // pause does nothing and every port probe succeeds, so only the scripted silence can end the
    // run.
    seams.pause = [](std::chrono::milliseconds) {};
    seams.portProbe = [](const std::string&, int) { return true; };
    const WekCloudGatewaySeams previous = SetWekCloudGatewaySeams(seams);
    // The shared tick is reset so the run does not start from another test's value.
    LastGatewayCheckTick = 0;
    test::CapturedLog log;
    // The real gateway functions, with a 1500 ms deadline as the third argument.
    TWekCloudClientThread thread({&GetDataCenterDataSet, &UpdateDataCenterDelta}, 1ms, 1500ms);
    thread.SQL = "SELECT * FROM t";

    thread.Start();
    thread.WaitFor();

    EXPECT_TRUE(thread.RunOK);
    EXPECT_TRUE(thread.HasError);
    // The run ends as an error, not a hang.
    EXPECT_EQ(thread.FErrorMessage, "Error gateway deadline passed");
    // The first try took the whole deadline; none followed it.
    EXPECT_EQ(gateway.RequestCount(), 1u);
    // Puts the earlier seams back for later tests.
    SetWekCloudGatewaySeams(previous);
}

// A run whose calls do not end (a gateway call stuck outside any exchange): the owner leaves it
// once its bound passes, and the run never writes into the owner afterwards.
TEST(TWekCloudClientThread, TheOwnerLeavesARunThatOutlastsItsBound) {
    // Shared flags outlive the thread object, since the run keeps going after its owner is gone.
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    test::CapturedLog log;
    {
        TWekCloudClientThread thread({[release, ended](const std::string&, ByteString& data) {
                                          // At most 30 s; released by the test.
                                          for (int i = 0; i < 3000 && !*release; ++i) {
                                              std::this_thread::sleep_for(10ms);
                                          }
                                          data = "late packet";
                                          *ended = true;
                                      },
                                      {}},
                                     1ms, 100ms);
        thread.SQL = "SELECT 1";
        thread.Start();

        thread.WaitFor();

        EXPECT_TRUE(thread.RunOK);
        EXPECT_TRUE(thread.HasError);
        // A 100 ms bound is reported as " 1 s".
        EXPECT_EQ(thread.FErrorMessage, std::string(TWekCloudClientThread::kNoEndMessage) + " 1 s");
        // The owner keeps nothing from the run; the late packet never reaches SQLData.
        EXPECT_EQ(thread.SQLData(), "");
        EXPECT_FALSE(*ended);
    }
    // The owner is gone; the run ends by itself.
    *release = true;
    // Waits up to 10 s for the left-behind run to end on its own.
    for (int i = 0; i < 1000 && !*ended; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(*ended);
    // The log was declared outside the block, so the no-end line is still there to check.
    EXPECT_THAT(log.Messages(),
                testing::Contains(std::string(TWekCloudClientThread::kNoEndMessage) + " 1 s"));
}

}  // namespace
}  // namespace mirun

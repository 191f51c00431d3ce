/*
 * Tests TWekRTCFireBase's HTTPS calls against the fixture's scripted server, which records each
 * request it receives and answers with a scripted reply. GetHttpsAPIService and
 * GetSimpleHTTPMormotWithContentType are checked for the request they send, what they log, how
 * they convert reply text, and how socket waits and ExchangeBounds deadlines end slow or silent
 * exchanges. SendEventRequest is checked for turning named values into headers and body, for
 * collecting a reply that arrives in many pieces, and for giving up at its wait. The last test
 * frees an RtcHttpClient while a reply is pending and checks that its handler never runs.
 */
#include "services/callfamily/WekRTCFireBaseUnit.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <sys/socket.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ServiceHosts.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/LoopbackListener.h"
#include "tests/support/StandInFixture.h"
#include "tools/standin/http/HttpsStandIn.h"

namespace mirun {
namespace {

using namespace std::chrono_literals;
using test::HttpsStandIn;
using test::ScriptedReply;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::StartsWith;

const std::string kHost = service_hosts::kAccountCentreHost;
constexpr char kKeyPath[] = "/token?Action=get_public_key";
constexpr char kPublicKey[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEexample+key+text+only/for+the+test==\n"
    "-----END PUBLIC KEY-----\n";

// Headers at once, then two bytes every half second: every socket wait stays alive. Gives up
// after 100 s, having sent 400 of the 1000 bytes it announced.
test::LoopbackListener::Handler TrickleTwoBytesEveryHalfSecond(std::atomic<int>& sentPieces) {
    // The counter is held by reference; both callers declare it before the listener, so it is
    // destroyed after the listener.
    return [&sentPieces](int socket, int) {
        test::ReadHttpRequest(socket);
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
        ::send(socket, head.data(), head.size(), MSG_NOSIGNAL);
        // 200 pieces of 2 bytes at 500 ms each come to 400 bytes over 100 s, never the 1000
        // announced, so the reply cannot complete on its own.
        for (int i = 0; i < 200; ++i) {
            // A failed or short send ends the handler instead of sleeping out the remaining
            // pieces; MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
            if (::send(socket, "kk", 2, MSG_NOSIGNAL) != 2) {
                return;
            }
            ++sentPieces;
            std::this_thread::sleep_for(500ms);
        }
    };
}

class WekRTCFireBaseTest : public test::StandInFixture {};

TEST_F(WekRTCFireBaseTest, FetchesThePublicKeyWithAPlainGet) {
    // The match names only "/token", yet it still answers a target that carries a query string.
    standIn.Reply({"GET", "/token"}, ScriptedReply::Text(kPublicKey));

    EXPECT_EQ(TWekRTCFireBase::GetHttpsAPIService(kHost, "443", kKeyPath, "", 7), kPublicKey);

    ASSERT_EQ(standIn.RequestCount(), 1u);
    const auto request = standIn.Requests()[0];
    // Exactly these lines are sent: with an empty token there is no Authorization header, and with
    // port 443 the Host header carries the bare host.
    EXPECT_EQ(request.raw,
              "GET /token?Action=get_public_key HTTP/1.1\r\n"
              "Host: " +
                  kHost + "\r\nAccept: */*\r\n\r\n");
    // The query may carry credentials: scheme, host and path only.
    EXPECT_THAT(log.Messages(),
                Contains("xGetSimpleHTTPMormotWithContentType : https://" + kHost + ":443/token"));
    // The content line is exactly its prefix, so the key text itself is not written to the log.
    EXPECT_THAT(log.Messages(), Contains("content : "));
    EXPECT_THAT(log.Errors(), IsEmpty());
}

TEST_F(WekRTCFireBaseTest, SendsTheTokenAndLeavesOutAnEmptyPort) {
    // An empty match answers any request.
    standIn.Reply({}, ScriptedReply::Text("key"));

    // With an empty port, Host carries the bare host and the logged URL has no ":port" part.
    EXPECT_EQ(TWekRTCFireBase::GetHttpsAPIService(kHost, "", kKeyPath, "abc.def", 70), "key");

    const auto request = standIn.Requests().back();
    EXPECT_EQ(request.Header("Authorization"), "Bearer abc.def");
    EXPECT_EQ(request.Header("Host"), kHost);
    EXPECT_THAT(log.Messages(),
                Contains("xGetSimpleHTTPMormotWithContentType : https://" + kHost + "/token"));
}

TEST_F(WekRTCFireBaseTest, ReplacesCharactersCodePage874Lacks) {
    // The reply has status 500, yet its body is still returned. "ключ" has four letters with no
    // code page 874 form, so it comes back as four '?', while the Thai text passes through
    // unchanged.
    standIn.Reply({}, ScriptedReply::Json(R"({"k":"ключ ไทย"})", 500));

    EXPECT_EQ(TWekRTCFireBase::GetHttpsAPIService(kHost, "443", kKeyPath, "", 7),
              R"({"k":"???? ไทย"})");
}

TEST_F(WekRTCFireBaseTest, GivesAnEmptyTextWhenNoReplyComes) {
    // RefusedPort holds a port nothing accepts on; the libcurl connect-to routing below sends
    // every connection there, so the first call fails at connect.
    test::RefusedPort refused;
    {
        test::ScopedCurlRouting connectTo(
            {.connectTo = "::127.0.0.1:" + std::to_string(refused.Port())});
        // A failed connect gives back an empty string rather than throwing.
        EXPECT_EQ(TWekRTCFireBase::GetHttpsAPIService(kHost, "443", kKeyPath, "", 7), "");
    }
    // Silent after the request: the 5000 ms socket wait ends it.
    standIn.Reply({}, ScriptedReply::NeverAnswer());
    EXPECT_EQ(TWekRTCFireBase::GetHttpsAPIService(kHost, "443", kKeyPath, "", 7), "");
    // One recorded request: the routing ended with its block, the refused call never reached the
    // server, and the silent one did.
    EXPECT_EQ(standIn.RequestCount(), 1u);
}

// Not a fixture test: the call goes straight to a local listener by address and port, with no
// routing.
TEST(WekRTCFireBaseSimpleGet, AServerTricklingItsReplyDoesNotHoldTheGetForEver) {
    // Only a bound on the whole exchange ends it.
    test::CapturedLog log;
    std::atomic<int> sentPieces{0};
    test::LoopbackListener trickle(TrickleTwoBytesEveryHalfSecond(sentPieces));

    const ByteString reply = TWekRTCFireBase::GetSimpleHTTPMormotWithContentType(
        "127.0.0.1", std::to_string(trickle.Port()), "/token", "", "", "", false);

    EXPECT_EQ(reply, "");
    // libcurl error 28 is its timed-out code; an empty reply and a single error line are all the
    // caller sees.
    EXPECT_THAT(log.Errors(),
                ElementsAre(StartsWith("GetSimpleHTTPMormotWithContentType : libcurl error 28 (")));
    // Fewer than 200 pieces, that is, under the trickle's 100 s, means the client hung up first.
    EXPECT_LT(sentPieces.load(), 200) << "the client left before the server gave up";
}

// The account-centre login asks its key on the UI thread with bounds of its own: a trickle
// that keeps every socket wait alive ends at their deadline, and with no time left nothing goes.
TEST(WekRTCFireBaseSimpleGet, BoundsCutTheWholeExchangeToTheirDeadline) {
    test::CapturedLog log;
    std::atomic<int> sentPieces{0};
    test::LoopbackListener trickle(TrickleTwoBytesEveryHalfSecond(sentPieces));
    // The deadline is counted from just before the call, so the whole exchange gets two seconds.
    const auto start = std::chrono::steady_clock::now();

    const ByteString reply = TWekRTCFireBase::GetSimpleHTTPMormotWithContentType(
        "127.0.0.1", std::to_string(trickle.Port()), "/token", "", "", "", false,
        ExchangeBounds{start + 2s});

    EXPECT_EQ(reply, "");
    // At one piece per 500 ms, 2 s allows about four pieces; 20, or 10 s, leaves room for slow
    // runs while staying far below the 200 an unbounded wait would see.
    EXPECT_LT(sentPieces.load(), 20) << "the client stayed past its deadline";
    EXPECT_THAT(log.Errors(),
                ElementsAre(StartsWith("GetSimpleHTTPMormotWithContentType : libcurl error 28 (")));

    // A deadline of now leaves no time, so the call returns empty without sending anything.
    EXPECT_EQ(TWekRTCFireBase::GetHttpsAPIService(kHost, "443", kKeyPath, "", 7,
                                                  ExchangeBounds{std::chrono::steady_clock::now()}),
              "");
    // The listener saw only the first call's connection.
    EXPECT_EQ(trickle.Accepted(), 1);
    EXPECT_THAT(log.Errors().back(),
                StartsWith("GetSimpleHTTPMormotWithContentType : no time left, not sent"));
}

TEST_F(WekRTCFireBaseTest, EventRequestTurnsNamedValuesIntoHeadersAndBody) {
    // Each case pairs an EventRequest with the headers expected after the first two, the exact
    // body, and the log line that names its method.
    struct Case {
        std::string name;
        TWekRTCFireBase::EventRequest request;
        test::HeaderLines headers;
        std::string body;
        std::string logged;
    };
    // "data" becomes the body; "key" becomes Authorization only for POST; "content-type" replaces
    // the JSON default; "jwt-token" is sent as its own header; "jwt-token-authorize" becomes
    // "Bearer" plus its value. The backslashed fileName is sent as the target unchanged.
    const Case cases[] = {
        {"POST with a key",
         {kHost, "443", true, "POST", "/fcm/send", {{"data", R"({"to":"ไทย"})"}, {"key", "key=K"}}},
         {{"Content-Type", "application/json"}, {"Authorization", "key=K"}},
         R"({"to":"ไทย"})",
         R"(Post Data : {"to":"ไทย"})"},
        {"PUT ignores the key",
         {kHost, "443", true, "PUT", "/a/b.json?auth=T", {{"data", "{}"}, {"key", "key=K"}}},
         {{"Content-Type", "application/json"}},
         "{}",
         "Put Data : {}"},
        {"POST form with tokens",
         {kHost,
          "443",
          true,
          "POST",
          "\\buffe-transfer\\nsync?token=T",
          {{"data", "a=1"},
           {"content-type", "application/x-www-form-urlencoded"},
           {"jwt-token", "J"},
           {"jwt-token-authorize", "W"}}},
         {{"Content-Type", "application/x-www-form-urlencoded"},
          {"jwt-token", "J"},
          {"Authorization", "Bearer W"}},
         "a=1",
         "Post Data : a=1"},
        {"GET with a JWT header",
         {kHost, "443", true, "GET", "/phps/api?x=1", {{"jwt-token", "J"}}},
         {{"Content-Type", "application/json"}, {"jwt-token", "J"}},
         "",
         "Request Param : "},
    };
    // One scripted reply answers all four requests.
    standIn.Reply({}, ScriptedReply::Json(R"({"ok":"สำเร็จ"})"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh log per case keeps each case's checks to its own lines.
        test::CapturedLog caseLog;

        EXPECT_EQ(TWekRTCFireBase::SendEventRequest(c.request, 10s), R"({"ok":"สำเร็จ"})");

        const auto sent = standIn.Requests().back();
        EXPECT_EQ(sent.method, c.request.method);
        EXPECT_EQ(sent.target, c.request.fileName);
        // The first two header lines are skipped, so only what the named values add is compared.
        test::HeaderLines extra(sent.headers.begin() + 2, sent.headers.end());
        // Content-Length comes last and only when there is a body; its value is not checked here.
        if (!c.body.empty()) {
            EXPECT_EQ(extra.back().first, "Content-Length");
            extra.pop_back();
        }
        EXPECT_EQ(extra, c.headers);
        EXPECT_EQ(sent.body, c.body);
        EXPECT_THAT(caseLog.Messages(), Contains(c.logged));
        // The received-data line joins the status line and the body with CRLF.
        EXPECT_THAT(caseLog.Messages(),
                    Contains("TWekRTCFireBase.RtcDataRequestDataReceived>200 OK\r\n"
                             R"({"ok":"สำเร็จ"})"));
        EXPECT_THAT(caseLog.Messages(), Contains("TWekRTCFireBase.onConnect"));
    }
}

TEST_F(WekRTCFireBaseTest, EventRequestCollectsAReplyOfManyPieces) {
    std::string big;
    // Numbers with commas until the text reaches 150000 bytes; i = 0..9 alone gives
    // "0,1,2,...,9,", 20 bytes.
    for (int i = 0; big.size() < 150000; ++i) {
        big += std::to_string(i) + ",";
    }
    standIn.Reply({}, ScriptedReply::Text(big));

    EXPECT_EQ(TWekRTCFireBase::SendEventRequest({kHost, "443", true, "GET", "/big", {}}, 10s), big);

    // The completion line carries only the piece that completed the reply.
    const std::string prefix = "TWekRTCFireBase.RtcDataRequestDataReceived>200 OK\r\n";
    std::string completion;
    // Keeps the last matching line.
    for (const auto& message : log.Messages()) {
        if (message.starts_with(prefix)) {
            completion = message.substr(prefix.size());
        }
    }
    ASSERT_FALSE(completion.empty());
    // Shorter than the body yet its tail: the reply came in several pieces, and all of them were
    // joined into the returned text.
    EXPECT_LT(completion.size(), big.size());
    EXPECT_TRUE(big.ends_with(completion));
}

TEST_F(WekRTCFireBaseTest, EventRequestWaitsOutAFailedConnection) {
    // Every connection goes to a port that refuses it, so the connect fails at once.
    test::RefusedPort refused;
    test::ScopedCurlRouting connectTo(
        {.connectTo = "::127.0.0.1:" + std::to_string(refused.Port())});
    const auto start = std::chrono::steady_clock::now();

    EXPECT_EQ(TWekRTCFireBase::SendEventRequest({kHost, "443", true, "GET", "/x", {}}, 300ms), "");

    // A lower bound only: the failure marker does not end the wait.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    // onConnectFail is logged as an error exactly once, with no further text.
    EXPECT_THAT(log.Errors(), ElementsAre("TWekRTCFireBase.onConnectFail"));
}

TEST_F(WekRTCFireBaseTest, EventRequestReportsATlsFailureAsAConnectionError) {
    // With this CA file in place the handshake fails verification, reported as libcurl error 60,
    // so no request reaches the server.
    test::TestCertificateAuthority stranger("Stranger CA");
    test::TempDir folder;
    test::WriteFileBytes(folder / "stranger.pem", stranger.CertificatePem());
    test::ScopedCurlRouting caFile({.extraCaFile = (folder / "stranger.pem").string()});

    // The wait covers the first load of libcurl and the handshake, slow under the sanitizers;
    // the failed handshake does not end it early, so it is spent in full.
    EXPECT_EQ(TWekRTCFireBase::SendEventRequest({kHost, "443", true, "GET", "/x", {}}, 2s), "");

    EXPECT_THAT(log.Errors(),
                ElementsAre(StartsWith("TWekRTCFireBase.onConnectError libcurl error 60 (")));
    EXPECT_EQ(standIn.RequestCount(), 0u);
}

TEST_F(WekRTCFireBaseTest, EventRequestAbandonsALateReplyAndNoHandlerRunsAfterward) {
    // The reply is held for 30 s, far past the 2 s wait.
    standIn.Reply({}, ScriptedReply::Stalled(30s, ScriptedReply::Text("too late")));

    EXPECT_EQ(TWekRTCFireBase::SendEventRequest({kHost, "443", true, "GET", "/slow", {}}, 2s), "");

    EXPECT_EQ(standIn.RequestCount(), 1u);
    // The abandoned request leaves neither a received-data line nor an error.
    EXPECT_THAT(log.Messages(), Not(Contains(HasSubstr("RtcDataRequestDataReceived"))));
    EXPECT_THAT(log.Errors(), IsEmpty()) << "an abandoned request is no failure";
}

TEST_F(WekRTCFireBaseTest, FreeingTheClientJoinsBeforeItsHandlersCouldRun) {
    standIn.Reply({}, ScriptedReply::Stalled(30s, ScriptedReply::Text("too late")));
    // Shared, so the handler's copy keeps the counter alive however long the client's thread
    // lasts.
    auto calls = std::make_shared<std::atomic<int>>(0);
    {
        RtcHttpClient client(kHost, "443", true, {});
        RtcDataRequest request;
        request.fileName = "/slow";
        request.onDataReceived = [calls](RtcConnection&) { ++*calls; };
        client.Post(std::move(request));
        // Waits until the request is in flight, so the destructor at the end of the block meets a
        // pending exchange.
        ASSERT_TRUE(standIn.WaitForRequests(1, 10s));
    }
    // Had the destructor not ended the exchange, it would have waited for the reply and run the
    // handler; the stand-in must also see the connection go.
    EXPECT_EQ(calls->load(), 0);
    // Stopping the server ends the connection; the second check shows no handler runs then either.
    standIn.Stop();
    EXPECT_EQ(calls->load(), 0);
}

}  // namespace
}  // namespace mirun

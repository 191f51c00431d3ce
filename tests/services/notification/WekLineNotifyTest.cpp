#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ServiceHosts.h"
#include "services/ServiceCredentials.h"
#include "services/notification/WekLineNotifySendThread.h"
#include "services/notification/WekLineNotifyUnit.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/StandInFixture.h"
#include "tests/support/StationFolder.h"
#include "tools/standin/TempDir.h"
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
using testing::SizeIs;
using testing::StartsWith;

// Hosts come from the same constants the code under test uses, so the expected Host headers follow
// them.
const std::string kPushHost = service_hosts::kPushNotifyHost;
const std::string kQueueHost = service_hosts::kQueueNotifyHost;
const std::string kToken = service_credentials::kFaceSimilarityNotifyToken;
constexpr char kPushPath[] = "/api/v1/push-notify";

class WekLineNotifyTest : public test::StandInFixture {
protected:
    // Sender threads read the routing's environment: none may outlive the test.
    void TearDown() override {
        // Stopping first ends exchanges stalled on never-answered replies; waiting first would let
        // such a sender hold the wait for its full 30 s and fail it.
        standIn.Stop();
        EXPECT_TRUE(TWekSimpleLineNotifySendThread::WaitForSenders(30s));
    }
};

TEST_F(WekLineNotifyTest, SendsTheMessageWithTheTokenHeader) {
    standIn.Reply({"POST", kPushPath}, ScriptedReply::Json(R"({"status":"ok"})"));

    EXPECT_TRUE(TWekLineNotify::SendMessage(kToken, "abc"));

    ASSERT_EQ(standIn.RequestCount(), 1u);
    // The whole request is compared byte for byte, so header order and the null receiver are
    // fixed; 33 is the length of the body that follows.
    EXPECT_EQ(standIn.Requests()[0].raw,
              "POST /api/v1/push-notify HTTP/1.1\r\nHost: " + kPushHost +
                  "\r\nAccept: */*\r\nToken: " + kToken +
                  "\r\nContent-Type: application/json\r\nContent-Length: 33\r\n\r\n"
                  R"({"content":"abc","receiver":null})");
    EXPECT_THAT(log.Errors(), IsEmpty());
}

TEST_F(WekLineNotifyTest, TheMessageTravelsAsAJsonStringInUtf8) {
    // Thai text passes through as raw UTF-8, quotes and backslashes are escaped, CR LF and tab
    // become \r\n\t escapes, and a message that is itself JSON is embedded as one string, not as
    // an object.
    const std::pair<std::string, std::string> cases[] = {
        {"ใบหน้าไม่ตรงกัน", R"({"content":"ใบหน้าไม่ตรงกัน","receiver":null})"},
        {R"(say "hi" \ bye)", R"({"content":"say \"hi\" \\ bye","receiver":null})"},
        {"line\r\ntab\t", R"({"content":"line\r\ntab\t","receiver":null})"},
        {R"({"err":"ผิด","id_card":"1"})",
         R"({"content":"{\"err\":\"ผิด\",\"id_card\":\"1\"}","receiver":null})"},
    };
    // No method or path is given, so this one reply answers every request of the loop.
    standIn.Reply({}, ScriptedReply::Json("{}"));
    for (const auto& [message, body] : cases) {
        SCOPED_TRACE(message);

        TWekLineNotify::SendMessage(kToken, message);

        // SendMessage returns only after its exchange, so the last recorded request is the one
        // just sent.
        EXPECT_EQ(standIn.Requests().back().body, body);
    }
}

TEST_F(WekLineNotifyTest, OnlyAJsonReplyCountsAsAccepted) {
    struct Case {
        std::string name;
        ScriptedReply reply;
        bool accepted;
        std::string text;
    };
    // Acceptance follows the body, not the status: JSON with 401 counts as accepted while plain OK
    // with 200 does not. PushNotify returns the JSON compacted, the other bodies as they came, and
    // empty text when nothing arrives.
    const Case cases[] = {
        {"JSON object", ScriptedReply::Json(R"( { "status" : "ok" } )"), true,
         R"({"status":"ok"})"},
        {"JSON with an error status", ScriptedReply::Json(R"({"status":"error"})", 401), true,
         R"({"status":"error"})"},
        {"plain OK", ScriptedReply::Text("OK"), false, "OK"},
        {"HTML error page", ScriptedReply::Text("<html>502</html>", 502, "text/html"), false,
         "<html>502</html>"},
        {"empty", ScriptedReply::Text(""), false, ""},
        {"closed without answer", ScriptedReply::CloseWithoutAnswer(), false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case makes two requests, and a ReplyOnce answers only one, so the reply is scripted
        // again before the second.
        standIn.ReplyOnce({"POST", kPushPath}, c.reply);
        EXPECT_EQ(PushNotify(kToken, "m"), c.text);
        standIn.ReplyOnce({"POST", kPushPath}, c.reply);
        EXPECT_EQ(TWekLineNotify::SendMessage(kToken, "m"), c.accepted);
    }
}

TEST_F(WekLineNotifyTest, AnUnreachableServiceIsLoggedAndNotAccepted) {
    test::RefusedPort refused;
    // The libcurl connect-to rule with empty host and port sends every connection to a port that
    // refuses it; error 7 is libcurl's failure to connect.
    test::ScopedCurlRouting connectTo(
        {.connectTo = "::127.0.0.1:" + std::to_string(refused.Port())});

    EXPECT_FALSE(TWekLineNotify::SendMessage(kToken, "abc"));

    EXPECT_THAT(log.Errors(), ElementsAre(StartsWith("CurlPostWithToken : libcurl error 7 ")));
}

TEST_F(WekLineNotifyTest, TokenHeaderOnlyForATokenWithoutLineBreaks) {
    standIn.Reply({}, ScriptedReply::Json("{}"));

    // An empty token sends no Token header and no Authorization in its place, and the post still
    // succeeds.
    EXPECT_TRUE(TWekLineNotify::SendMessage("", "abc"));
    EXPECT_EQ(standIn.Requests().back().Header("Token"), std::nullopt);
    EXPECT_EQ(standIn.Requests().back().Header("Authorization"), std::nullopt);

    // A token holding CR LF is refused before any request goes out, which the unchanged count of
    // one shows.
    EXPECT_FALSE(TWekLineNotify::SendMessage("tok\r\nX-Injected: 1", "abc"));
    EXPECT_EQ(standIn.RequestCount(), 1u);
    EXPECT_THAT(log.Errors(), ElementsAre(StartsWith("CurlPostWithToken : a header value")));
}

TEST_F(WekLineNotifyTest, DoSendMessageReturnsWhileTheServiceStalls) {
    standIn.Reply({}, ScriptedReply::NeverAnswer());

    TWekSimpleLineNotifySendThread::DoSendMessage(kToken, "abc");

    // The call has returned, yet its request is still unanswered: it runs on its own thread.
    ASSERT_TRUE(standIn.WaitForRequests(1, 10s));
    // A zero wait that fails shows a sender still busy with the stalled exchange.
    EXPECT_FALSE(TWekSimpleLineNotifySendThread::WaitForSenders(0ms));
    EXPECT_EQ(standIn.Requests()[0].Header("Token"), kToken);

    // The service going away ends the thread quietly, with the failure in the log.
    standIn.Stop();
    EXPECT_TRUE(TWekSimpleLineNotifySendThread::WaitForSenders(30s));
    EXPECT_THAT(log.Errors(), ElementsAre(StartsWith("CurlPostWithToken : libcurl error ")));
}

TEST_F(WekLineNotifyTest, EachMessageIsSentOnceAndEmptyOnesSendNothing) {
    standIn.Reply({}, ScriptedReply::Json("{}"));

    TWekSimpleLineNotifySendThread::DoSendMessage("", "no token");
    TWekSimpleLineNotifySendThread::DoSendMessage(kToken, "");
    std::set<std::string> expected;
    for (int i = 0; i < 5; ++i) {
        // The arguments are gone before a sender runs: it works on copies.
        TWekSimpleLineNotifySendThread::DoSendMessage(std::string(kToken),
                                                      "message " + std::to_string(i));
        expected.insert(R"({"content":"message )" + std::to_string(i) + R"(","receiver":null})");
    }

    ASSERT_TRUE(TWekSimpleLineNotifySendThread::WaitForSenders(30s));
    // Senders run in no fixed order, so bodies are compared as a set.
    std::set<std::string> bodies;
    for (const auto& request : standIn.Requests()) {
        bodies.insert(request.body);
        EXPECT_EQ(request.Header("Token"), kToken);
    }
    EXPECT_THAT(standIn.Requests(), SizeIs(5));
    EXPECT_EQ(bodies, expected);
    EXPECT_THAT(log.Errors(), IsEmpty());
}

// A thousand reports to a silent service: a fixed number of senders, the rest queued up to its
// bound or dropped with a line each; the service going away ends them all.
TEST_F(WekLineNotifyTest, AThousandReportsToASilentServiceKeepToTheSendersAndTheQueue) {
    standIn.Reply({}, ScriptedReply::NeverAnswer());
    constexpr std::size_t kReports = 1000;
    for (std::size_t i = 0; i < kReports; ++i) {
        TWekSimpleLineNotifySendThread::DoSendMessage(kToken, "report " + std::to_string(i));
    }

    // Waiting for kSenders requests first lets the later checks show the count stays there: no
    // queued report starts while every sender hangs.
    ASSERT_TRUE(standIn.WaitForRequests(TWekSimpleLineNotifySendThread::kSenders, 10s));
    EXPECT_EQ(TWekSimpleLineNotifySendThread::SenderThreads(),
              TWekSimpleLineNotifySendThread::kSenders);
    EXPECT_EQ(standIn.RequestCount(), TWekSimpleLineNotifySendThread::kSenders);
    // Every report beyond the running and queued ones is dropped with one error line; with 3
    // senders and 5 queued, 1000 reports would give 992 lines.
    const std::size_t dropped = kReports - TWekSimpleLineNotifySendThread::kSenders -
                                TWekSimpleLineNotifySendThread::kQueued;
    EXPECT_THAT(log.Errors(), SizeIs(dropped));
    EXPECT_THAT(log.Errors(),
                testing::Each(StartsWith("TWekSimpleLineNotifySendThread.DoSendMessage : ")));

    standIn.Stop();
    EXPECT_TRUE(TWekSimpleLineNotifySendThread::WaitForSenders(30s));
    // Threads may stay alive after the senders finish, but never more than the limit.
    EXPECT_LE(TWekSimpleLineNotifySendThread::SenderThreads(),
              TWekSimpleLineNotifySendThread::kSenders);
}

TEST_F(WekLineNotifyTest, QueueFileNamesKeepToTheProgramFolder) {
    // Slashes, backslashes, the dots of these paths, control characters and DEL are removed while
    // Thai and spaces stay; when nothing is left there is no file name at all.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"U001", "U001_json.txt"},
        {"ผู้ใช้ 7", "ผู้ใช้ 7_json.txt"},
        {"../../etc/passwd", "etcpasswd_json.txt"},
        {"a\\b/c", "abc_json.txt"},
        {"..../x", "x_json.txt"},
        {"id\r\n\t\x7F", "id_json.txt"},
        {"", std::nullopt},
        {"../..", std::nullopt},
        {"/\x01\n", std::nullopt},
    };
    for (const auto& [userId, name] : cases) {
        SCOPED_TRACE(userId);
        EXPECT_EQ(QueueJsonFileName(userId), name);
    }
}

class WekLineNotifyQueueTest : public WekLineNotifyTest {
protected:
    // Only the user id varies, so the copy's file name and the checks on it depend on that alone.
    static MophConnectQueue Queue(std::string userId) {
        return {std::move(userId),
                "โรงพยาบาลทดสอบ",
                "kiosk",
                "A12",
                "สมชาย ใจดี",
                "2024-05-01",
                "09:30",
                "https://example.invalid/d",
                "https://example.invalid/q"};
    }

    // The queue document's copy is expected in this folder.
    test::StationFolder station;
};

TEST_F(WekLineNotifyQueueTest, PostsTheQueueDocumentAndKeepsACopy) {
    standIn.Reply({"POST", "/api/queue"}, ScriptedReply::Json(R"({"queued":true})", 202));

    EXPECT_TRUE(TWekLineNotify::SendMophConnectQueue(Queue("U001"), 10s));

    const std::string document =
        R"({"userId":"U001","hospitalName":"โรงพยาบาลทดสอบ","origin":"kiosk","queueNumber":"A12",)"
        R"("patientName":"สมชาย ใจดี","appointmentDate":"2024-05-01","appointmentTime":"09:30",)"
        R"("detailsLink":"https://example.invalid/d","currentQueueLink":"https://example.invalid/q"})";
    ASSERT_EQ(standIn.RequestCount(), 1u);
    const auto sent = standIn.Requests()[0];
    EXPECT_EQ(sent.Host(), kQueueHost);
    EXPECT_EQ(sent.Header("Content-Type"), "application/json");
    EXPECT_EQ(sent.Header("Authorization"), std::nullopt);
    EXPECT_EQ(sent.body, document);
    // The copy on disk is byte-equal to the body that was posted.
    EXPECT_EQ(test::ReadFileBytes(station / "U001_json.txt"), document);
    EXPECT_THAT(log.Messages(), Contains("TWekLineNotify.onConnect"));
    // The received status line and the reply body are logged together on one line.
    EXPECT_THAT(log.Messages(),
                Contains("TWekLineNotify.RtcDataRequestDataReceived>202 Accepted\r\n"
                         R"({"queued":true})"));
}

TEST_F(WekLineNotifyQueueTest, OnlyStatus200Or202IsSuccess) {
    // Only these two codes succeed; 201, though a 2xx status, counts as failure.
    const std::pair<int, bool> cases[] = {{200, true}, {202, true}, {201, false}, {500, false}};
    for (const auto& [status, success] : cases) {
        SCOPED_TRACE(status);
        standIn.ReplyOnce({"POST", "/api/queue"}, ScriptedReply::Json("{}", status));
        EXPECT_EQ(TWekLineNotify::SendMophConnectQueue(Queue("U001"), 10s), success);
    }
}

TEST_F(WekLineNotifyQueueTest, AFailedConnectionEndsTheWait) {
    test::RefusedPort refused;
    test::ScopedCurlRouting connectTo(
        {.connectTo = "::127.0.0.1:" + std::to_string(refused.Port())});

    // A wait far longer than the test may take: only the failure marker can end it.
    EXPECT_FALSE(TWekLineNotify::SendMophConnectQueue(Queue("U001"), 600s));

    // The refused connection yields exactly one error, the connect-failure marker.
    EXPECT_THAT(log.Errors(), ElementsAre("TWekLineNotify.onConnectFail"));
}

TEST_F(WekLineNotifyQueueTest, AnUnansweredRequestIsAbandonedAfterTheWait) {
    standIn.Reply({}, ScriptedReply::NeverAnswer());

    // The 2 s wait runs out with no answer, so the send returns false.
    EXPECT_FALSE(TWekLineNotify::SendMophConnectQueue(Queue("U001"), 2s));

    standIn.Stop();
    EXPECT_THAT(log.Messages(), Not(Contains(HasSubstr("RtcDataRequestDataReceived"))));
    EXPECT_THAT(log.Errors(), IsEmpty()) << "an abandoned request is no failure";
}

TEST_F(WekLineNotifyQueueTest, AUserIdNeverPlacesTheCopyOutsideTheProgramFolder) {
    standIn.Reply({}, ScriptedReply::Json("{}", 200));
    // Left as it is, this id would place the copy beside the station folder instead of inside it.
    const std::string escape = "../" + station.Folder().filename().string() + "-escaped";

    EXPECT_TRUE(TWekLineNotify::SendMophConnectQueue(Queue(escape), 10s));
    // The id "/.." leaves no file name, so no copy is written, but the post still goes out.
    EXPECT_TRUE(TWekLineNotify::SendMophConnectQueue(Queue("/.."), 10s));

    EXPECT_FALSE(
        std::filesystem::exists(station.Folder().parent_path() /
                                (station.Folder().filename().string() + "-escaped_json.txt")));
    EXPECT_TRUE(std::filesystem::exists(
        station / (station.Folder().filename().string() + "-escaped_json.txt")));
    EXPECT_EQ(standIn.RequestCount(), 2u) << "a refused file name does not stop the request";
    EXPECT_THAT(log.Errors(), ElementsAre(HasSubstr("no file name left")));
}

}  // namespace
}  // namespace mirun

/*
 * Tests the MOPH messaging client: fetching the token and caching it in a file in the current
 * folder, the push that posts one JSON document to the messaging service and then to a webhook,
 * and the GET and POST helpers underneath. A single scripted HTTPS server from StandInFixture
 * answers every host. Each test runs in its own empty temporary current folder, so the cache file
 * starts absent. The tests check the exact request bytes, the cache file's contents and freshness
 * rules, which tokens are refused as header values, how webhook replies map to the push's result,
 * and how refused connections, timeouts and deadlines turn into empty replies and error lines.
 */
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ApplicationSupport/text/CodePage874.h"
#include "ApplicationSupport/time/DateTime.h"
#include "ServiceHosts.h"
#include "services/ServiceCredentials.h"
#include "services/messaging/MophMessagingPush.h"
#include "services/messaging/MophMessagingRequests.h"
#include "services/messaging/MophMessagingToken.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/StandInFixture.h"
#include "tools/standin/TempDir.h"
#include "tools/standin/http/HttpsStandIn.h"

namespace mirun {
namespace {

using namespace std::chrono_literals;
using test::HttpsStandIn;
using test::ScriptedReply;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::SizeIs;
using testing::StartsWith;

const std::string kMessagingHost = service_hosts::kMessagingHost;
const std::string kWebhookHost = service_hosts::kMessagingWebhookHost;
// The token is fetched from kTokenPath, the message goes to kPushPath on the messaging host, and
// the same document then goes to kWebhookPath on the webhook host.
constexpr char kTokenPath[] = "/mophvc/Token/CreateMophToken";
constexpr char kPushPath[] = "/mophvc/Msg/PushMessage";
constexpr char kWebhookPath[] = "/api/external-webhook/send-message";
// A non-ASCII title shows that the body goes out as UTF-8, unchanged.
constexpr char kTitle[] = "แจ้งเตือนรหัส OTP ยืนยันบุคคล";

// The process's current folder for a test's life: the token cache lives there.
class CurrentFolder {
public:
    // Saves the current folder and then moves into a fresh temporary one. The destructor body runs
    // before dir_ is destroyed, so the process leaves the folder before it is removed, even when a
    // test has moved elsewhere.
    CurrentFolder() : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir_.Path());
    }
    ~CurrentFolder() { std::filesystem::current_path(previous_); }
    std::filesystem::path File() const { return dir_ / kMophMessagingTokenFile; }
    const std::filesystem::path& Path() const { return dir_.Path(); }

private:
    test::TempDir dir_;
    std::filesystem::path previous_;
};

std::string DayCount(TDateTime value) {
    char buffer[64];
    // %.15g keeps about ten decimals of a day count, far finer than a second, in the form
    // CachedDayCount reads back with std::stod.
    std::snprintf(buffer, sizeof buffer, "%.15g", value);
    return buffer;
}

// The cache as a test writes it: the fetch `age` ago.
std::string CacheText(std::chrono::seconds age, const std::string& token) {
    // The age becomes a fraction of a day subtracted from now: 3000 s is 3000 / 86400, about
    // 0.0347 day. A negative age writes a time in the future.
    return "update_datetime=" + DayCount(NowLocal() - age.count() / 86400.0) +
           "\r\nsystem_value=" + token + "\r\n";
}

// Gives the number after update_datetime=, or nullopt when the key is missing. std::stod throws on
// text that is no number, so tests only call this after a fetch has rewritten the line.
std::optional<TDateTime> CachedDayCount(const std::string& bytes) {
    const std::string key = "update_datetime=";
    const size_t at = bytes.find(key);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    // The length runs from the value's start to the next CR. With no CR, find gives npos, the
    // length wraps to a huge value, and substr takes the rest of the text.
    return std::stod(bytes.substr(at + key.size(), bytes.find('\r', at) - at - key.size()));
}

class MophMessagingTest : public test::StandInFixture {
protected:
    // Counts token fetches among all requests the server saw, matching on the path.
    size_t TokenRequests() const {
        size_t count = 0;
        for (const auto& request : standIn.Requests()) {
            count += request.Path() == kTokenPath ? 1 : 0;
        }
        return count;
    }

    // A fixture member, so every test's cache file lives in its own empty folder.
    CurrentFolder folder;
};

TEST_F(MophMessagingTest, PushSendsOneDocumentToTheServiceAndTheWebhook) {
    // The token service answers in plain text, and that text is taken as the token.
    standIn.Reply({"GET", kTokenPath}, ScriptedReply::Text("tok-123"));
    // The service's reply plays no part in the result; only the webhook's reply decides it.
    standIn.Reply({"POST", kPushPath}, ScriptedReply::Json(R"({"ignored":true})"));
    standIn.Reply({"POST", kWebhookPath}, ScriptedReply::Json(R"({"status":"OK"})"));

    EXPECT_EQ(PushMophMessage("1234567890123", kTitle, "KYC OTP Code : 654321", "<b>654321</b>"),
              "OK");

    // The expected document: fixed hospital fields and message_id, then the title, the HTML, the
    // text and an empty confirm URL, with target_cid as a one-element array.
    const std::string body =
        R"({"hospital_code":"00000","hospital_name":"MOPH-PHR","message_id":999,)"
        R"("message_title":"แจ้งเตือนรหัส OTP ยืนยันบุคคล","message_html":"<b>654321</b>",)"
        R"("message_text":"KYC OTP Code : 654321","message_confirm_url":"",)"
        R"("target_cid":["1234567890123"]})";
    const auto requests = standIn.Requests();
    ASSERT_THAT(requests, SizeIs(3));
    // The token is fetched with a bodiless GET that carries the credentials in the query string.
    EXPECT_EQ(requests[0].raw, "GET /mophvc/Token/CreateMophToken?UserID=MOPH&password=" +
                                   std::string(service_credentials::kMessagingPassword) +
                                   " HTTP/1.1\r\nHost: " + kMessagingHost +
                                   "\r\nAccept: */*\r\n\r\n");
    // Both posts carry the same body, and so the same Content-Length.
    const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    EXPECT_EQ(requests[1].raw, "POST /mophvc/Msg/PushMessage HTTP/1.1\r\nHost: " + kMessagingHost +
                                   "\r\nAccept: */*\r\nAuthorization: Bearer tok-123\r\n"
                                   "Content-Type: application/json\r\n" +
                                   length + body);
    // The webhook authorizes with its own key, not with the fetched token.
    EXPECT_EQ(requests[2].raw, "POST /api/external-webhook/send-message HTTP/1.1\r\nHost: " +
                                   kWebhookHost + "\r\nAccept: */*\r\nAuthorization: Bearer " +
                                   service_credentials::kMessagingWebhookKey +
                                   "\r\nContent-Type: application/json\r\n" + length + body);
    EXPECT_THAT(log.Errors(), IsEmpty());
}

TEST_F(MophMessagingTest, AFetchedTokenIsCachedInTheCurrentFolder) {
    standIn.Reply({"GET", kTokenPath}, ScriptedReply::Text("tok-new"));
    const TDateTime before = NowLocal();

    EXPECT_EQ(GetMophMessagingToken(), "tok-new");

    // The cache holds two lines, each ended by CR LF: the fetch time first, then the token.
    const std::string bytes = test::ReadFileBytes(folder.File());
    EXPECT_THAT(bytes, StartsWith("update_datetime="));
    EXPECT_THAT(bytes, testing::EndsWith("\r\nsystem_value=tok-new\r\n"));
    const auto fetched = CachedDayCount(bytes);
    ASSERT_TRUE(fetched.has_value());
    // The stored time falls between the moments before and after the fetch, with 1e-9 day of slack
    // for the printed precision.
    EXPECT_GE(*fetched, before - 1e-9);
    EXPECT_LE(*fetched, NowLocal() + 1e-9);

    // Fresh now: the next call asks no one.
    EXPECT_EQ(GetMophMessagingToken(), "tok-new");
    EXPECT_EQ(TokenRequests(), 1u);
}

TEST_F(MophMessagingTest, TheCacheIsUsedWhileFreshAndRefreshedAfter) {
    struct Case {
        std::string name;
        std::string cache;
        bool fetches;
    };
    // The cache is fresh below 3000 s, so a 2999 s old token is used and a 3001 s old one is
    // fetched again. A time in the future still counts as fresh, and key names match in any case.
    // An empty token, a missing date, or a date that is no number forces a fetch.
    const Case cases[] = {
        {"2999 s old", CacheText(2999s, "tok-cached"), false},
        {"written in the future", CacheText(-600s, "tok-cached"), false},
        {"names in another case",
         "UPDATE_DATETIME=" + DayCount(NowLocal()) + "\r\nSystem_Value=tok-cached\r\n", false},
        {"3001 s old", CacheText(3001s, "tok-cached"), true},
        {"no token", CacheText(0s, ""), true},
        {"no date", "system_value=tok-cached\r\n", true},
        {"a date that is no number", "update_datetime=yesterday\r\nsystem_value=tok-cached\r\n",
         true},
    };
    standIn.Reply({"GET", kTokenPath}, ScriptedReply::Text("tok-fresh"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t requestsBefore = TokenRequests();
        // Lines the cache does not know stay where they are.
        test::WriteFileBytes(folder.File(), "note=kept\r\n" + c.cache);

        EXPECT_EQ(GetMophMessagingToken(), c.fetches ? "tok-fresh" : "tok-cached");

        EXPECT_EQ(TokenRequests() - requestsBefore, c.fetches ? 1u : 0u);
        const std::string bytes = test::ReadFileBytes(folder.File());
        EXPECT_THAT(bytes, StartsWith("note=kept\r\n"));
        // A fetch rewrites the date and the token, and leaves the unknown note line first.
        if (c.fetches) {
            EXPECT_THAT(bytes, HasSubstr("system_value=tok-fresh\r\n"));
            const auto fetched = CachedDayCount(bytes);
            ASSERT_TRUE(fetched.has_value());
            // The new fetch time lies within 60 s of now.
            EXPECT_NEAR(*fetched, NowLocal(), 60.0 / 86400);
        } else {
            // A cache that gets used is left byte for byte, including the case of its keys.
            EXPECT_EQ(bytes, "note=kept\r\n" + c.cache);
        }
    }
}

TEST_F(MophMessagingTest, AnErrorTextFromTheTokenServiceIsCachedAsTheToken) {
    // Even a 401 reply's body is taken as the token; the status code is not checked.
    standIn.Reply({"GET", kTokenPath}, ScriptedReply::Text("Invalid UserID or password", 401));
    standIn.Reply({"POST", kWebhookPath}, ScriptedReply::Json(R"({"status":"OK"})"));

    EXPECT_EQ(GetMophMessagingToken(), "Invalid UserID or password");
    EXPECT_THAT(test::ReadFileBytes(folder.File()),
                HasSubstr("system_value=Invalid UserID or password\r\n"));

    // ... and is sent as one until the cache ages.
    EXPECT_EQ(PushMophMessage("1", "t", "x", "x"), "OK");
    EXPECT_EQ(TokenRequests(), 1u);
    // The second request is the push to the service, and the cached error text goes out as its
    // bearer token.
    EXPECT_EQ(standIn.Requests()[1].Header("Authorization"), "Bearer Invalid UserID or password");
}

TEST_F(MophMessagingTest, WithoutATokenOnlyTheWebhookIsPosted) {
    // With an empty token, the push to the service is skipped and no cache file is written.
    standIn.Reply({"GET", kTokenPath}, ScriptedReply::Text(""));
    standIn.Reply({"POST", kWebhookPath}, ScriptedReply::Json(R"({"status":"OK"})"));

    EXPECT_EQ(PushMophMessage("1", "t", "x", "x"), "OK");

    const auto requests = standIn.Requests();
    ASSERT_THAT(requests, SizeIs(2));
    EXPECT_EQ(requests[0].Path(), kTokenPath);
    EXPECT_EQ(requests[1].Path(), kWebhookPath);
    EXPECT_FALSE(std::filesystem::exists(folder.File())) << "nothing to cache";
}

TEST_F(MophMessagingTest, ACacheThatCannotBeWrittenIsFetchedAgainNextTime) {
    standIn.Reply({"GET", kTokenPath}, ScriptedReply::Text("tok-1"));
    // A current folder that is gone: nothing can be written there, even by root.
    const std::filesystem::path gone = folder.Path() / "gone";
    std::filesystem::create_directory(gone);
    std::filesystem::current_path(gone);
    std::filesystem::remove(gone);

    // Each write fails without an error line, so each call fetches again.
    EXPECT_EQ(GetMophMessagingToken(), "tok-1");
    EXPECT_EQ(GetMophMessagingToken(), "tok-1");
    EXPECT_EQ(TokenRequests(), 2u);
    EXPECT_THAT(log.Errors(), IsEmpty());
}

TEST_F(MophMessagingTest, ACacheThatCannotBeReadThrows) {
    // A directory sits where the cache file should be. Reading it throws std::system_error before
    // any request is made.
    std::filesystem::create_directory(folder.File());

    EXPECT_THROW(GetMophMessagingToken(), std::system_error);
    EXPECT_EQ(standIn.RequestCount(), 0u);
}

TEST_F(MophMessagingTest, OnlyAFailureTheWebhookStatesIsReported) {
    struct Case {
        std::string name;
        ScriptedReply reply;
        std::string result;
    };
    // The push returns the webhook's reply, re-serialized compactly, only for a JSON object with a
    // status key, matched in any case, whose value is anything but the string OK. Every other
    // reply gives OK, including no reply at all.
    const Case cases[] = {
        {"status OK", ScriptedReply::Json(R"({"status":"OK","id":7})"), "OK"},
        {"another status", ScriptedReply::Json(R"( { "status" : "FAIL", "message" : "ไม่พบผู้ใช้" } )"),
         R"({"status":"FAIL","message":"ไม่พบผู้ใช้"})"},
        {"status in another case", ScriptedReply::Json(R"({"Status":"ok"})"), R"({"Status":"ok"})"},
        {"status that is a number", ScriptedReply::Json(R"({"status":200})"), R"({"status":200})"},
        {"status that is null", ScriptedReply::Json(R"({"status":null})"), R"({"status":null})"},
        {"no status", ScriptedReply::Json(R"({"message":"queued"})"), "OK"},
        {"JSON that is no object", ScriptedReply::Json(R"(["FAIL"])"), "OK"},
        {"HTML error page",
         ScriptedReply::Text("<html><body>502 Bad Gateway</body></html>", 502, "text/html"), "OK"},
        {"empty", ScriptedReply::Text("", 500), "OK"},
        {"no answer", ScriptedReply::CloseWithoutAnswer(), "OK"},
    };
    // A fresh cache means no token fetch, so each case makes just the two posts.
    test::WriteFileBytes(folder.File(), CacheText(0s, "tok-cached"));
    standIn.Reply({"POST", kPushPath}, ScriptedReply::Json("{}"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standIn.ReplyOnce({"POST", kWebhookPath}, c.reply);

        EXPECT_EQ(PushMophMessage("1", "t", "x", "x"), c.result);
    }
    EXPECT_EQ(TokenRequests(), 0u);
}

TEST_F(MophMessagingTest, PostSendsTheAuthorizationItIsGiven) {
    struct Case {
        std::string name;
        std::string auth;
        bool basic;
        std::optional<std::string> header;
    };
    // basic selects Basic and otherwise Bearer is used. An empty auth string sends no
    // Authorization header under either scheme.
    const Case cases[] = {
        {"bearer", "k1", false, "Bearer k1"},
        {"basic", "dXNlcjpwdw==", true, "Basic dXNlcjpwdw=="},
        {"none for an empty bearer", "", false, std::nullopt},
        {"none for an empty basic", "", true, std::nullopt},
    };
    standIn.Reply({}, ScriptedReply::Json("{}"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);

        EXPECT_EQ(
            PHRCurlPost(kWebhookHost, "0", "/p", "{}", c.auth, "application/json", true, c.basic),
            "{}");

        const auto sent = standIn.Requests().back();
        EXPECT_EQ(sent.Header("Authorization"), c.header);
        EXPECT_EQ(sent.Header("Content-Type"), "application/json");
        EXPECT_EQ(sent.Header("Host"), kWebhookHost) << "port 0 is the default port";
    }
}

TEST_F(MophMessagingTest, RepliesComeBackInCodePage874AndOnlyWhenTheyAreUtf8) {
    // A UTF-8 reply comes back converted to code page 874.
    standIn.ReplyOnce({}, ScriptedReply::Text("โทเคน ok"));
    EXPECT_EQ(PHRCurlGet(kMessagingHost, "", "/t", "", "application/json", true),
              Utf8ToCp874("โทเคน ok"));

    // A reply that is not valid UTF-8 gives an empty result, and no error line is logged.
    standIn.ReplyOnce({}, ScriptedReply::Text("\xE2\x28\xA1 not UTF-8"));
    EXPECT_EQ(PHRHttpGet(kMessagingHost, "443", "/t", "", "application/json", true), "");

    standIn.ReplyOnce({}, ScriptedReply::Text("ok"));
    // PHRHttpGet sends a given token as a Bearer header.
    EXPECT_EQ(PHRHttpGet(kMessagingHost, "443", "/t", "tok", "application/json", true), "ok");
    EXPECT_EQ(standIn.Requests().back().Header("Authorization"), "Bearer tok");
    EXPECT_THAT(log.Errors(), IsEmpty());
}

TEST_F(MophMessagingTest, ATokenWithALineBreakIsNotSent) {
    standIn.Reply({}, ScriptedReply::Json("{}"));

    // A CR or LF in the token stops the request before it is sent. Each helper logs one line and
    // returns empty.
    EXPECT_EQ(PHRCurlPost(kMessagingHost, "", kPushPath, "{}", "tok\r\nX-Injected: 1",
                          "application/json", true, false),
              "");
    EXPECT_EQ(PHRCurlGet(kMessagingHost, "", kTokenPath, "tok\nX: 1", "", true), "");

    EXPECT_EQ(standIn.RequestCount(), 0u);
    EXPECT_THAT(log.Errors(), ElementsAre(StartsWith("PHRCurlPost : a header value"),
                                          StartsWith("PHRCurlGet : a header value")));
}

TEST_F(MophMessagingTest, FailuresGiveAnEmptyReplyWithOneErrorLine) {
    // A port that refuses connections. connectTo sends the host there, so libcurl reports error 7,
    // a failed connect.
    test::RefusedPort refused;
    {
        test::ScopedCurlRouting connectTo(
            {.connectTo = "::127.0.0.1:" + std::to_string(refused.Port())});
        EXPECT_EQ(PHRCurlGet(kMessagingHost, "443", kTokenPath, "", "", true), "");
    }
    EXPECT_THAT(log.Errors(), ElementsAre(StartsWith("PHRCurlGet : libcurl error 7 ")));

    // A POST's whole exchange is limited to 5000 ms.
    standIn.Reply({}, ScriptedReply::NeverAnswer());
    // Error 28 is libcurl's timeout, reached here because the server never answers.
    EXPECT_EQ(
        PHRCurlPost(kWebhookHost, "443", kWebhookPath, "{}", "k", "application/json", true, false),
        "");
    EXPECT_THAT(log.Errors(), SizeIs(2));
    EXPECT_THAT(log.Errors().back(), StartsWith("PHRCurlPost : libcurl error 28 "));
}

// A token that cannot go out as a header value would fail every push until the cache aged,
// however soon the service recovered: it is refused, never cached, and the next call asks again.
TEST_F(MophMessagingTest, ATokenThatCannotBeAHeaderValueIsRefusedAndNotCached) {
    struct Case {
        std::string name;
        std::string token;
        std::string fault;
    };
    // A token longer than kMaxMophMessagingTokenBytes, or one holding any control byte, including
    // TAB, DEL and NUL, is refused.
    const Case cases[] = {
        {"1 MiB", std::string(1024 * 1024 - 64, 'k'), "too long for a header"},
        {"one byte past the limit", std::string(kMaxMophMessagingTokenBytes + 1, 'k'),
         "too long for a header"},
        {"CR LF and a header of its own", "tok\r\nX-Injected: 1", "holds a control character"},
        {"a line feed at the end", "tok-123\n", "holds a control character"},
        {"NUL", std::string("tok\0rest", 8), "holds a control character"},
        {"ESC", "tok\x1b[2J", "holds a control character"},
        {"BEL", "tok\x07", "holds a control character"},
        {"DEL", "tok\x7f", "holds a control character"},
        {"TAB", "tok\tmore", "holds a control character"},
    };
    standIn.Reply({"POST", kWebhookPath}, ScriptedReply::Json(R"({"status":"OK"})"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A log per case, so each case sees only its own line.
        test::CapturedLog caseLog;
        standIn.ReplyOnce({"GET", kTokenPath}, ScriptedReply::Text(c.token));

        EXPECT_EQ(GetMophMessagingToken(), "");

        // Nothing is written, so the folder stays without a cache file from case to case.
        EXPECT_FALSE(std::filesystem::exists(folder.File()));
        ASSERT_THAT(caseLog.Errors(), SizeIs(1));
        // The message ends with the byte count, so the NUL case reports 8 bytes.
        EXPECT_EQ(caseLog.Errors()[0], "GetMophMessagingToken : fetched token refused, " + c.fault +
                                           " (" + std::to_string(c.token.size()) + " bytes)");
    }

    // The service recovered: the next push asks again and sends the new token.
    const size_t before = TokenRequests();
    standIn.ReplyOnce({"GET", kTokenPath}, ScriptedReply::Text("tok-good"));
    standIn.Reply({"POST", kPushPath}, ScriptedReply::Json("{}"));
    EXPECT_EQ(PushMophMessage("1", "t", "x", "x"), "OK");
    EXPECT_EQ(TokenRequests(), before + 1);
    EXPECT_EQ(standIn.Requests().back().Path(), kWebhookPath);
    // The order is token GET, push to the service, then the webhook, so the second-last request is
    // the push carrying the new token.
    EXPECT_EQ(standIn.Requests()[standIn.RequestCount() - 2].Header("Authorization"),
              "Bearer tok-good");
    EXPECT_THAT(test::ReadFileBytes(folder.File()), HasSubstr("system_value=tok-good\r\n"));
}

TEST_F(MophMessagingTest, ACachedTokenThatCannotBeAHeaderValueIsFetchedAgain) {
    standIn.Reply({"GET", kTokenPath}, ScriptedReply::Text("tok-fresh"));
    // A cached token with an escape byte, or one past the length limit, is refused with one log
    // line and replaced by a fresh fetch, which is cached.
    for (const std::string& bad :
         {std::string("tok\x1b[31m"), std::string(kMaxMophMessagingTokenBytes + 1, 'k')}) {
        test::CapturedLog caseLog;
        test::WriteFileBytes(folder.File(), CacheText(0s, bad));

        EXPECT_EQ(GetMophMessagingToken(), "tok-fresh");

        EXPECT_THAT(caseLog.Errors(),
                    ElementsAre(StartsWith("GetMophMessagingToken : cached token refused, ")));
        EXPECT_THAT(test::ReadFileBytes(folder.File()), HasSubstr("system_value=tok-fresh\r\n"));
    }
}

// With bounds, a silent token service takes only what the two posts leave, and the webhook,
// which delivers on its own, still goes out in time.
TEST_F(MophMessagingTest, ABoundedPushLeavesTheWebhookItsTimeAgainstASilentTokenService) {
    standIn.Reply({"GET", kTokenPath}, ScriptedReply::NeverAnswer());
    standIn.Reply({"POST", kWebhookPath}, ScriptedReply::Json(R"({"status":"OK"})"));
    const auto start = std::chrono::steady_clock::now();
    // The deadline is two POST timeouts plus one second away. The silent token GET is cut off
    // early enough for the webhook post to fit.
    const ExchangeBounds bounds{start + 2 * kPHRCurlPostTimeout + 1s};

    EXPECT_EQ(PushMophMessage("1", "t", "x", "x", bounds), "OK");

    // The whole push ends within one second of the deadline.
    EXPECT_LE(std::chrono::steady_clock::now(), *bounds.deadline + 1s);
    const auto requests = standIn.Requests();
    // No token came back, so the push to the service is skipped and only the webhook post follows.
    ASSERT_THAT(requests, SizeIs(2));
    EXPECT_EQ(requests[0].Path(), kTokenPath);
    EXPECT_EQ(requests[1].Path(), kWebhookPath);
    EXPECT_THAT(log.Errors(), ElementsAre(StartsWith("PHRCurlGet : libcurl error 28 ")));

    // No time left at all: nothing is sent, each skipped request says so.
    test::CapturedLog lateLog;
    // With a deadline of now, both the token GET and the webhook POST are skipped, one log line
    // each, yet the result is still OK.
    EXPECT_EQ(PushMophMessage("1", "t", "x", "x", ExchangeBounds{std::chrono::steady_clock::now()}),
              "OK");
    EXPECT_EQ(standIn.RequestCount(), 2u);
    EXPECT_THAT(lateLog.Errors(), ElementsAre(StartsWith("PHRCurlGet : no time left, not sent"),
                                              StartsWith("PHRCurlPost : no time left, not sent")));
}

}  // namespace
}  // namespace mirun

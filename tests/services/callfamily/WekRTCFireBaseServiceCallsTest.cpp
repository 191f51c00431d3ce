#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ApplicationSupport/text/JsonLimits.h"
#include "ServiceHosts.h"
#include "services/callfamily/WekRTCFireBaseUnit.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/LoopbackListener.h"
#include "tests/support/StandInFixture.h"
#include "tests/support/StationFolder.h"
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
using testing::SizeIs;
using testing::StartsWith;

namespace fs = std::filesystem;

const std::string kProjectHost = std::string("proj-1.") + service_hosts::kRealtimeDatabaseDomain;
const std::string kSmartHealth = service_hosts::kSmartHealthHost;
const std::string kCareCloud = service_hosts::kCareCloudHost;
constexpr char kReply[] = R"({"ok":"สำเร็จ"})";

HttpsStandIn::Options StandInHosts() {
    HttpsStandIn::Options options;
    options.hosts.push_back(kProjectHost);
    return options;
}

// The request exactly as curl sends it: Host and Accept first, the call's headers in order,
// and Content-Length last whenever a body goes out.
std::string Raw(const std::string& method, const std::string& target, const std::string& host,
                const std::vector<std::string>& headers, const std::string& body) {
    std::string raw = method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\nAccept: */*\r\n";
    for (const auto& header : headers) {
        raw += header + "\r\n";
    }
    if (method == "POST" || method == "PUT" || !body.empty()) {
        raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    return raw + "\r\n" + body;
}

int FileMode(const fs::path& file) {
    struct stat status {};
    return ::stat(file.c_str(), &status) == 0 ? static_cast<int>(status.st_mode & 0777) : -1;
}

class ServiceCallsTest : public test::StandInFixture {
protected:
    ServiceCallsTest() : StandInFixture(StandInHosts()) {}

    test::StationFolder station;
};

TEST_F(ServiceCallsTest, EventMembersSendTheirExactRequests) {
    struct Case {
        std::string name;
        std::function<std::string()> call;
        std::string raw;
        bool returnsReply = true;
    };
    const std::string json = R"({"to":"ผู้รับ","n":1})";
    const Case cases[] = {
        {"PutData",
         [&] {
             TWekRTCFireBase::PutData("T0k", "proj-1", "/users/1", json);
             return std::string();
         },
         Raw("PUT", "/users/1.json?auth=T0k", kProjectHost, {"Content-Type: application/json"},
             json),
         false},
        {"SendFCMMessage",
         [&] {
             TWekRTCFireBase::SendFCMMessage("SERVER-KEY", json);
             return std::string();
         },
         Raw("POST", "/fcm/send", service_hosts::kCloudMessagingHost,
             {"Content-Type: application/json", "Authorization: key=SERVER-KEY"}, json),
         false},
        {"GetMophSmartHealthToken",
         [] { return TWekRTCFireBase::GetMophSmartHealthToken("u1", "p\"ไทย"); },
         Raw("POST", "/phps/public/api/v3/gettoken", kSmartHealth,
             {"Content-Type: application/json"}, R"({"username":"u1","password":"p\"ไทย"})")},
        {"GetMophSmartHealthService",
         [] {
             return TWekRTCFireBase::GetMophSmartHealthService(kSmartHealth, "/phps/x?y=1", "J");
         },
         Raw("GET", "/phps/x?y=1", kSmartHealth, {"Content-Type: application/json", "jwt-token: J"},
             "")},
        {"PostMophSmartHealthService",
         [] {
             return TWekRTCFireBase::PostMophSmartHealthService(kSmartHealth, "/phps/post", "J",
                                                                "a=1&b=%E0%B8%81");
         },
         Raw("POST", "/phps/post", kSmartHealth,
             {"Content-Type: application/x-www-form-urlencoded", "jwt-token: J"},
             "a=1&b=%E0%B8%81")},
        {"GetThaiCloudCareToken",
         [] { return TWekRTCFireBase::GetThaiCloudCareToken("user", "pa:ss"); },
         Raw("GET", "/user", kCareCloud,
             {"Content-Type: application/json", "Authorization: Basic dXNlcjpwYTpzcw=="}, "")},
        {"GetThaiCloudCareConfig", [] { return TWekRTCFireBase::GetThaiCloudCareConfig("TK1"); },
         Raw("GET", "/buffe-config?token=TK1", kCareCloud, {"Content-Type: application/json"}, "")},
        {"PostThaiCloudCareData",
         [&] { return TWekRTCFireBase::PostThaiCloudCareData(kCareCloud, "TK1", json); },
         Raw("POST", "\\buffe-transfer\\nsync?token=TK1", kCareCloud,
             {"Content-Type: application/x-www-form-urlencoded"}, json)},
        {"PostMantisBugReport",
         [&] {
             return TWekRTCFireBase::PostMantisBugReport(kCareCloud, "8443", "/api/rest/issues",
                                                         "API-TOKEN", json, true);
         },
         Raw("POST", "/api/rest/issues", kCareCloud + ":8443",
             {"Content-Type: application/json", "Authorization: API-TOKEN"}, json)},
        {"PostMOPHImmunizationDataRTC",
         [&] {
             return TWekRTCFireBase::PostMOPHImmunizationDataRTC(kSmartHealth, "9443", "/api/imm",
                                                                 json, "JWT");
         },
         Raw("POST", "/api/imm", kSmartHealth + ":9443",
             {"Content-Type: application/x-www-form-urlencoded", "Authorization: Bearer JWT"},
             json)},
    };
    standIn.Reply({}, ScriptedReply::Json(kReply));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::CapturedLog caseLog;
        const size_t before = standIn.RequestCount();

        const std::string reply = c.call();

        ASSERT_EQ(standIn.RequestCount(), before + 1);
        EXPECT_EQ(standIn.Requests().back().raw, c.raw);
        EXPECT_EQ(reply, c.returnsReply ? kReply : "");
        EXPECT_TRUE(caseLog.Contains("TWekRTCFireBase." + c.name + ">" + kReply));
        EXPECT_THAT(caseLog.Errors(), IsEmpty());
    }
}

TEST_F(ServiceCallsTest, ATokenThatComesBareIsLoggedByItsLengthOnly) {
    const std::string token = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJ1MSJ9.BareTokenSignature";
    standIn.Reply({}, ScriptedReply::Text(token));
    const struct {
        std::string name;
        std::function<std::string()> call;
    } cases[] = {
        {"GetMophSmartHealthToken",
         [] { return TWekRTCFireBase::GetMophSmartHealthToken("u1", "p1"); }},
        {"GetThaiCloudCareToken", [] { return TWekRTCFireBase::GetThaiCloudCareToken("u", "p"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::CapturedLog caseLog;

        EXPECT_EQ(c.call(), token);

        EXPECT_TRUE(caseLog.Contains("TWekRTCFireBase." + c.name + "><" +
                                     std::to_string(token.size()) + " characters>"));
        EXPECT_FALSE(caseLog.Contains("BareTokenSignature"));
    }
}

TEST_F(ServiceCallsTest, GetDataAsksWithAFreshRandomNumberEachTime) {
    standIn.Reply({"GET", "/users/1.json", kProjectHost}, ScriptedReply::Json(R"({"name":"x"})"));
    const std::regex target(R"(/users/1\.json\?auth=T0k&random=(\d{1,6}))");
    std::set<std::string> numbers;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(TWekRTCFireBase::GetData("T0k", "proj-1", "/users/1"), R"({"name":"x"})");
        const auto sent = standIn.Requests().back();
        std::smatch match;
        ASSERT_TRUE(std::regex_match(sent.target, match, target)) << sent.target;
        EXPECT_EQ(sent.Host(), kProjectHost);
        numbers.insert(match[1]);
    }
    EXPECT_GT(numbers.size(), 1u);
}

// A reply past the 1 MiB limit is no broken connection to wait out and no reply: the call ends
// as it crosses the limit, with an error line, and gives nothing of what came.
TEST_F(ServiceCallsTest, AReplyPastTheLimitEndsTheCallAtOnceAsAFailure) {
    struct Case {
        std::string name;
        std::size_t bytes;
        bool kept;
    };
    const Case cases[] = {
        {"exactly the limit", kMaxJsonTextBytes, true},
        {"one byte past it", kMaxJsonTextBytes + 1, false},
        {"4 MiB", 4 * kMaxJsonTextBytes, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::CapturedLog caseLog;
        const std::string body = "[\"" + std::string(c.bytes - 4, 'x') + "\"]";
        standIn.ReplyOnce({"GET", "/big.json", kProjectHost}, ScriptedReply::Json(body));
        const std::size_t before = standIn.RequestCount();
        const auto start = std::chrono::steady_clock::now();

        const std::string reply = TWekRTCFireBase::GetData("T0k", "proj-1", "/big");

        // Ended by the reply, not by the wait.
        EXPECT_LT(std::chrono::steady_clock::now() - start, TWekRTCFireBase::kEventWait / 2);
        EXPECT_EQ(standIn.RequestCount(), before + 1);
        if (c.kept) {
            EXPECT_EQ(reply, body);
            EXPECT_THAT(caseLog.Errors(), IsEmpty());
        } else {
            EXPECT_EQ(reply, "");
            EXPECT_THAT(caseLog.Errors(),
                        ElementsAre("TWekRTCFireBase.onConnectError reply larger than " +
                                    std::to_string(kMaxJsonTextBytes) + " bytes"));
        }
    }
}

TEST_F(ServiceCallsTest, ProjectNamesThatAreNoHostLabelAreRefused) {
    for (const std::string name : {"", "evil.example/x#", "a@b", "-x", "proj 1"}) {
        SCOPED_TRACE(name);
        test::CapturedLog caseLog;
        EXPECT_EQ(TWekRTCFireBase::GetData("T0k", name, "/users/1"), "");
        TWekRTCFireBase::PutData("T0k", name, "/users/1", "{}");
        EXPECT_THAT(caseLog.Errors(), ElementsAre(HasSubstr("GetData : not a project name"),
                                                  HasSubstr("PutData : not a project name")));
    }
    EXPECT_EQ(standIn.RequestCount(), 0u);
}

TEST_F(ServiceCallsTest, TextToSpeechSendsItsBodyWithTheUnitsOwnToken) {
    standIn.Reply({"POST", "/v1/text:synthesize"},
                  ScriptedReply::Json(R"({"audioContent":"AA=="})"));

    EXPECT_EQ(TWekRTCFireBase::GetGoogleCloudTTS("สวัสดี \"ครับ\"", "caller-token"),
              R"({"audioContent":"AA=="})");

    const auto sent = standIn.Requests().back();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.Host(), service_hosts::kTextToSpeechHost);
    EXPECT_THAT(sent.target, testing::MatchesRegex(R"(/v1/text:synthesize\?key=[A-Za-z0-9]{39})"));
    EXPECT_EQ(sent.body,
              R"({"input":{"text":"สวัสดี \"ครับ\""},)"
              R"("voice":{"languageCode":"th-TH","name":"th-TH-Standard-A","ssmlGender":"FEMALE"},)"
              R"("audioConfig":{"audioEncoding":"MP3"}})");
    EXPECT_EQ(sent.Header("Content-Type"), "application/json");
    const auto authorization = sent.Header("Authorization").value_or("");
    EXPECT_THAT(authorization, StartsWith("Bearer "));
    EXPECT_EQ(authorization.size(), 7u + 170u);
    EXPECT_THAT(authorization, testing::Not(HasSubstr("caller-token")));
}

// --- the sign-up token and its cache ---

constexpr std::int64_t kNow = 1700000000;
constexpr char kSignUpPath[] = "/identitytoolkit/v3/relyingparty/signupNewUser";
constexpr char kSignUpReply[] =
    R"({"kind":"signup","idToken":"fresh.token","refreshToken":"r","expiresIn":"3600","localId":"L"})";

std::string CacheText(const std::string& token, std::int64_t expire) {
    return "TOKEN_ID=" + token + "\r\nEXPIRE=" + std::to_string(expire) + "\r\n";
}

TEST_F(ServiceCallsTest, GetTokenIdUsesTheCacheOnlyWhileItHasMoreThanAMinuteLeft) {
    struct Case {
        std::string name;
        std::optional<std::string> cache;
        bool requests;
        std::string written;
    };
    const std::string fresh = CacheText("fresh.token", kNow + 3600);
    const Case cases[] = {
        {"61 s left", CacheText("cached", kNow + 61), false, CacheText("cached", kNow + 61)},
        {"exactly 60 s left", CacheText("cached", kNow + 60), true, fresh},
        {"no cache file", std::nullopt, true, fresh},
        {"expiry no number", "TOKEN_ID=cached\r\nEXPIRE=soon\r\n", true, fresh},
        {"other lines kept, names in any case", "# note\nToken_Id=old\nexpire=5\n", true,
         "# note\r\n" + fresh},
    };
    standIn.Reply({"POST", kSignUpPath, service_hosts::kIdentityToolkitHost},
                  ScriptedReply::Json(kSignUpReply));
    const fs::path cacheFile = station / "fbtoken.txt";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(cacheFile);
        if (c.cache) {
            test::WriteFileBytes(cacheFile, *c.cache);
        }
        const size_t before = standIn.RequestCount();

        const std::string token = TWekRTCFireBase::GetTokenIDAt(kNow);

        EXPECT_EQ(standIn.RequestCount(), before + (c.requests ? 1 : 0));
        EXPECT_EQ(token, c.requests ? "fresh.token" : "cached");
        EXPECT_EQ(test::ReadFileBytes(cacheFile), c.written);
        if (c.requests) {
            EXPECT_EQ(FileMode(cacheFile), 0600);
        }
    }
    const auto sent = standIn.Requests().back();
    EXPECT_THAT(sent.target,
                testing::MatchesRegex(std::string(kSignUpPath) + R"(\?key=[A-Za-z0-9]{39})"));
    EXPECT_EQ(sent.Header("Content-Type"), "application/json");
    EXPECT_EQ(sent.Header("Content-Length"), "0");
    EXPECT_EQ(sent.body, "");
}

TEST_F(ServiceCallsTest, GetTokenIdThrowsOnAReplyWithoutATokenAndKeepsTheCache) {
    struct Case {
        std::string name;
        ScriptedReply reply;
    };
    const Case cases[] = {
        {"error object", ScriptedReply::Json(R"({"error":{"message":"idToken refused"}})", 400)},
        {"HTML page", ScriptedReply::Text("<html>idToken</html>", 502, "text/html")},
        {"no expiry", ScriptedReply::Json(R"({"idToken":"t"})")},
        {"expiry no number", ScriptedReply::Json(R"({"idToken":"t","expiresIn":"soon"})")},
        {"token with a line break",
         ScriptedReply::Json(R"({"idToken":"t\r\nX=1","expiresIn":"60"})")},
    };
    const fs::path cacheFile = station / "fbtoken.txt";
    const std::string expired = CacheText("old", kNow - 10);
    test::WriteFileBytes(cacheFile, expired);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standIn.Reply({}, c.reply);
        EXPECT_THROW(TWekRTCFireBase::GetTokenIDAt(kNow), std::runtime_error);
        EXPECT_EQ(test::ReadFileBytes(cacheFile), expired);
    }
}

// --- refused texts ---

TEST_F(ServiceCallsTest, LineBreaksInPathsTokensAndKeysAreRefusedBeforeSending) {
    const std::function<std::string()> calls[] = {
        [] { return TWekRTCFireBase::GetData("T\r\nX: 1", "proj-1", "/a"); },
        [] { return TWekRTCFireBase::GetMophSmartHealthService(kSmartHealth, "/a\r\nX: 1", "J"); },
        [] { return TWekRTCFireBase::PostMophSmartHealthService(kSmartHealth, "/a", "J\n", "d"); },
        [] {
            return TWekRTCFireBase::PostMantisBugReport(kCareCloud, "443", "/a", "k\r\n", "d",
                                                        true);
        },
        [] { return TWekRTCFireBase::GetHttpsAPIServiceNoSSL("127.0.0.1", "1", "/a", "J\r", 1); },
        [] {
            return TWekRTCFireBase::PostSimpleHTTPMormotWithContentType(
                kSmartHealth, "443", "/a", "{}", "J\r\nX: 1", "application/json", true);
        },
        [] {
            return TWekRTCFireBase::PostCurlWithContentType(kSmartHealth, "443", "/a", "{}",
                                                            "J\nX: 1", "application/json", true,
                                                            1000, 1000, 1000);
        },
        [] {
            return TWekRTCFireBase::GetSimpleCurlRaw(kSmartHealth, "443", "/a", "J\r\n", true, 1000,
                                                     1000, 1000);
        },
    };
    int index = 0;
    for (const auto& call : calls) {
        SCOPED_TRACE(index++);
        test::CapturedLog caseLog;
        EXPECT_EQ(call(), "");
        EXPECT_THAT(caseLog.Errors(), ElementsAre(HasSubstr("holds a line break")));
    }
    EXPECT_EQ(standIn.RequestCount(), 0u);
}

// --- simple-client and curl members ---

TEST_F(ServiceCallsTest, SimplePostsSendTheirHeadersInOrderAndLogTheStatus) {
    const std::string json = R"({"v":"ไทย"})";
    standIn.Reply({"POST", "/api/x"}, ScriptedReply::Json(R"({"id":7,"t":"ключ ไทย"})", 201));

    EXPECT_EQ(TWekRTCFireBase::PostSimpleHTTPMormotWithContentType(
                  kSmartHealth, "443", "/api/x?y=1", json, "JWT", "application/json; charset=utf-8",
                  true),
              R"({"id":7,"t":"ключ ไทย"})");
    EXPECT_EQ(
        standIn.Requests().back().raw,
        Raw("POST", "/api/x?y=1", kSmartHealth,
            {"Authorization: Bearer JWT", "Content-Type: application/json; charset=utf-8"}, json));
    EXPECT_TRUE(log.Contains(R"(Rcv [201] : {"id":7,"t":"ключ ไทย"})"));

    EXPECT_EQ(TWekRTCFireBase::PostSimpleHTTPMormotWithContentTypeCustomHeader(
                  kSmartHealth, "", "/api/x", json, "X-Api-Key: abc\r\nX-Trace: 7\r\n",
                  "application/json", true),
              R"({"id":7,"t":"ключ ไทย"})");
    EXPECT_EQ(standIn.Requests().back().raw,
              Raw("POST", "/api/x", kSmartHealth,
                  {"X-Api-Key: abc", "X-Trace: 7", "Content-Type: application/json"}, json));

    // Through the code-page twin: characters that code page 874 lacks come back as "?".
    EXPECT_EQ(TWekRTCFireBase::PostMOPHImmunizationData(kSmartHealth, "443", "/api/x", json, "JWT"),
              R"({"id":7,"t":"???? ไทย"})");
    EXPECT_EQ(standIn.Requests().back().raw,
              Raw("POST", "/api/x", kSmartHealth,
                  {"Authorization: Bearer JWT", "Content-Type: application/json"}, json));
    EXPECT_TRUE(log.Contains("set header : Authorization: Bearer ***"));
    EXPECT_FALSE(log.Contains("Bearer JWT")) << "the token stays out of the log";
    EXPECT_THAT(log.Errors(), IsEmpty());
}

TEST_F(ServiceCallsTest, CurlMembersSendTheirRequestsAndReturnTheBody) {
    const std::string binary("PK\x03\x04\x00\xFF\x80tail", 11);
    standIn.Reply({"GET", "/files/a.bin"}, ScriptedReply::Text(binary, 200, "application/zip"));
    standIn.Reply({"POST", "/v1/post"}, ScriptedReply::Json(R"({"ok":"ไทย"})"));

    EXPECT_EQ(TWekRTCFireBase::PostCurlWithContentType(kSmartHealth, "443", "/v1/post", "{}", "JWT",
                                                       "application/json", true, 3000, 5000, 5000),
              R"({"ok":"ไทย"})");
    EXPECT_EQ(standIn.Requests().back().raw,
              Raw("POST", "/v1/post", kSmartHealth,
                  {"Authorization: Bearer JWT", "Content-Type: application/json"}, "{}"));

    EXPECT_EQ(TWekRTCFireBase::GetSimpleCurlRaw(kSmartHealth, "443", "/files/a.bin", "JWT", true,
                                                3000, 5000, 5000),
              binary);
    EXPECT_EQ(standIn.Requests().back().raw,
              Raw("GET", "/files/a.bin", kSmartHealth, {"Authorization: Bearer JWT"}, ""));
    EXPECT_TRUE(log.Contains("Response>" + binary));
    EXPECT_THAT(log.Errors(), IsEmpty());
}

TEST_F(ServiceCallsTest, SimpleAndCurlMembersGiveAnEmptyReplyAndOneErrorWhenRefused) {
    test::RefusedPort refused;
    test::ScopedCurlRouting connectTo(
        {.connectTo = "::127.0.0.1:" + std::to_string(refused.Port())});
    const std::function<std::string()> calls[] = {
        [] {
            return TWekRTCFireBase::PostSimpleHTTPMormotWithContentType(
                kSmartHealth, "443", "/a", "{}", "", "application/json", true);
        },
        [] {
            return TWekRTCFireBase::PostSimpleHTTPMormotWithContentTypeCustomHeader(
                kSmartHealth, "443", "/a", "{}", "X: 1", "application/json", true);
        },
        [] {
            return TWekRTCFireBase::PostMOPHImmunizationData(kSmartHealth, "443", "/a", "{}", "J");
        },
        [] {
            return TWekRTCFireBase::PostCurlWithContentType(
                kSmartHealth, "443", "/a", "{}", "", "application/json", true, 2000, 2000, 2000);
        },
        [] {
            return TWekRTCFireBase::GetSimpleCurlRaw(kSmartHealth, "443", "/a", "", true, 2000,
                                                     2000, 2000);
        },
    };
    int index = 0;
    for (const auto& call : calls) {
        SCOPED_TRACE(index++);
        test::CapturedLog caseLog;
        EXPECT_EQ(call(), "");
        EXPECT_THAT(caseLog.Errors(), SizeIs(1));
    }
}

// --- the plain-HTTP GET ---

class PlainGetTest : public testing::Test {
protected:
    test::CapturedLog log;
    std::mutex mutex;
    std::vector<std::string> requests;

    test::LoopbackListener::Handler Answer(int closeFirst) {
        return [this, closeFirst](int socket, int index) {
            const std::string request = test::ReadHttpRequest(socket);
            {
                std::lock_guard lock(mutex);
                requests.push_back(request);
            }
            if (index >= closeFirst) {
                test::WriteHttpReply(socket, 200, R"({"status":"ok"})");
            }
        };
    }
};

TEST_F(PlainGetTest, SendsAPlainGetWithTheTokenOnlyWhenGiven) {
    test::LoopbackListener server(Answer(0));
    const std::string port = std::to_string(server.Port());

    EXPECT_EQ(TWekRTCFireBase::GetHttpsAPIServiceNoSSL("127.0.0.1", port, "/api/s?x=1", "JWT", 10),
              R"({"status":"ok"})");
    EXPECT_EQ(TWekRTCFireBase::GetHttpsAPIServiceNoSSL("127.0.0.1", port, "/api/s", "", 10),
              R"({"status":"ok"})");

    std::lock_guard lock(mutex);
    ASSERT_THAT(requests, SizeIs(2));
    EXPECT_EQ(requests[0],
              Raw("GET", "/api/s?x=1", "127.0.0.1:" + port,
                  {"Content-Type: application/json", "Authorization: Bearer JWT"}, ""));
    EXPECT_EQ(requests[1],
              Raw("GET", "/api/s", "127.0.0.1:" + port, {"Content-Type: application/json"}, ""));
}

TEST_F(PlainGetTest, AsksAgainAfterALostConnectionWhileTimeIsLeft) {
    test::LoopbackListener server(Answer(1));

    EXPECT_EQ(TWekRTCFireBase::GetHttpsAPIServiceNoSSL("127.0.0.1", std::to_string(server.Port()),
                                                       "/api/s", "", 10),
              R"({"status":"ok"})");

    EXPECT_EQ(server.Accepted(), 2);
    EXPECT_THAT(log.Errors(), ElementsAre(StartsWith("TWekRTCFireBase.onConnectError")));
}

TEST_F(PlainGetTest, GivesUpWhenItsTimeIsOver) {
    test::RefusedPort refused;
    const auto start = std::chrono::steady_clock::now();

    EXPECT_EQ(TWekRTCFireBase::GetHttpsAPIServiceNoSSL("127.0.0.1", std::to_string(refused.Port()),
                                                       "/api/s", "", 2),
              "");

    EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_THAT(log.Errors(), Contains("TWekRTCFireBase.onConnectFail"));
}

// A server flooding its reply without end: the GET fails as the reply crosses the limit and is
// not asked again, however much of its time is left.
TEST_F(PlainGetTest, AFloodingReplyFailsAtOnceAndIsNotFetchedAgain) {
    std::atomic<std::size_t> flooded{0};
    test::LoopbackListener server([&](int socket, int) {
        test::ReadHttpRequest(socket);
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n[";
        ::send(socket, head.data(), head.size(), MSG_NOSIGNAL);
        const std::string chunk(64 * 1024, 'x');
        // At most 64 MiB: the client leaves long before.
        for (int i = 0; i < 1024; ++i) {
            if (::send(socket, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) {
                return;
            }
            flooded += chunk.size();
        }
    });
    const auto start = std::chrono::steady_clock::now();

    EXPECT_EQ(TWekRTCFireBase::GetHttpsAPIServiceNoSSL("127.0.0.1", std::to_string(server.Port()),
                                                       "/api/s", "", 30),
              "");

    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    EXPECT_EQ(server.Accepted(), 1);
    EXPECT_LT(flooded.load(), std::size_t{64} * 1024 * 1024);
    EXPECT_THAT(log.Errors(), ElementsAre("TWekRTCFireBase.onConnectError reply larger than " +
                                          std::to_string(kMaxJsonTextBytes) + " bytes"));
}

// Whatever status a reply carries, even the numbers the handlers use as marks, a complete reply
// is the result: asked once, never dropped for a failed connection.
TEST_F(PlainGetTest, AReplyOfAnyStatusIsCompleteAndAskedOnce) {
    constexpr int kStatuses[] = {999, 888, 500, 200};
    constexpr int kRounds = 5;
    for (const int status : kStatuses) {
        SCOPED_TRACE(status);
        test::LoopbackListener server([status](int socket, int) {
            test::ReadHttpRequest(socket);
            test::WriteHttpReply(socket, status, R"({"status":"odd"})");
        });
        for (int round = 0; round < kRounds; ++round) {
            EXPECT_EQ(TWekRTCFireBase::GetHttpsAPIServiceNoSSL(
                          "127.0.0.1", std::to_string(server.Port()), "/api/s", "", 10),
                      R"({"status":"odd"})");
        }
        EXPECT_EQ(server.Accepted(), kRounds);
    }
    EXPECT_THAT(log.Errors(), IsEmpty());
}

// --- the token tool and the command runner ---

constexpr char kToolScript[] =
    "#!/bin/sh\n"
    "printf '%s|' \"$@\"\n"
    "stat -c '%a' service.json\n"
    "cat service.json > seen.json\n"
    "pwd > cwd.txt\n"
    "printf 'access-token-1\\n'\n"
    "exit ${TOOL_EXIT:-0}\n";

TEST_F(ServiceCallsTest, CloudTokenNeedsTheToolInThePlace) {
    EXPECT_EQ(TWekRTCFireBase::GetGoogleCloudToken(), "");

    EXPECT_THAT(log.Errors(), ElementsAre("TWekRTCFireBase.GetGoogleCloudToken : the token tool "
                                          "is missing : " +
                                          (station / "oauth2l").string()));
    EXPECT_FALSE(fs::exists(station / "service.json"));
    EXPECT_EQ(standIn.RequestCount(), 0u) << "nothing is fetched";
}

TEST_F(ServiceCallsTest, CloudTokenRunsTheToolOnAPrivateCredentialsFileAndRemovesIt) {
    test::WriteFileBytes(station / "oauth2l", kToolScript);
    fs::permissions(station / "oauth2l", fs::perms::owner_all);

    for (const std::string exitCode : {"0", "3"}) {
        SCOPED_TRACE(exitCode);
        test::ScopedEnvironment toolExit("TOOL_EXIT", exitCode);

        EXPECT_EQ(TWekRTCFireBase::GetGoogleCloudToken(),
                  "fetch|--credentials|service.json|--scope|cloud-platform|600\naccess-token-1\n");

        EXPECT_EQ(test::ReadFileBytes(station / "seen.json"), GoogleOAuthClientJSON.at(0) + "\r\n");
        EXPECT_EQ(test::ReadFileBytes(station / "cwd.txt"),
                  fs::canonical(station.Folder()).string() + "\n");
        EXPECT_FALSE(fs::exists(station / "service.json"));
    }
    EXPECT_THAT(log.Errors(), IsEmpty());
}

TEST(RunCommandCaptureOutput, PassesArgumentsAsTheyAreAndCollectsAllOutput) {
    test::TempDir folder;
    struct Case {
        std::string name;
        std::vector<std::string> commandLine;
        std::string output;
    };
    const Case cases[] = {
        {"no shell", {"printf", "%s|", "a b", "$(touch hit);x", "*"}, "a b|$(touch hit);x|*|"},
        {"standard error too", {"sh", "-c", "printf out; printf err >&2; exit 4"}, "outerr"},
        {"more than a pipe holds",
         {"head", "-c", "300000", "/dev/zero"},
         std::string(300000, '\0')},
        {"working folder", {"pwd"}, fs::canonical(folder.Path()).string() + "\n"},
        {"no such program", {"/nonexistent/tool", "x"}, ""},
        {"empty command line", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunCommandCaptureOutput(c.commandLine, folder.Path().string()), c.output);
    }
    EXPECT_FALSE(fs::exists(folder / "hit"));
}

}  // namespace
}  // namespace mirun

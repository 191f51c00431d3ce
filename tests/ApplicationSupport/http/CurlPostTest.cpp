/*
 * Drives CurlPost against the fixture's local HTTPS server (standIn) and checks two things: the
 * reply CurlPost leaves in its output argument, and the errors it writes to the captured log. The
 * Post helper fixes the host and most arguments, so each test varies only the path, body, token,
 * content type, decoding, timeouts and port. Some tests redirect connections with
 * ScopedCurlRouting, for example to a refusing port or a second server. The failure cases expect
 * an empty reply and a single logged error that carries libcurl's error code.
 */
#include "ApplicationSupport/http/CurlPost.h"

#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ApplicationSupport/text/CodePage874.h"
#include "ServiceHosts.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/PlainHttpElsewhere.h"
#include "tests/support/StandInFixture.h"
#include "tools/standin/http/HttpsStandIn.h"

namespace mirun {
namespace {

using namespace std::chrono_literals;
using test::HttpsStandIn;
using test::Route;
using test::ScriptedReply;
using testing::Each;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

constexpr const char* kHost = service_hosts::kAccountCentreHost;
// The query string matters: the refused-connection test expects the logged URL to stop before it.
constexpr char kTokenPath[] = "/token?Action=get_moph_access_token";
constexpr char kBody[] = R"({"user":"wek_ekyc","hospital_code":"00000"})";

// Seeds the output with "left over", so an expected empty result shows that CurlPost empties the
// buffer on failure instead of keeping old contents. Send and receive default to 600000, far above
// any test's run time, and the port defaults to "443".
ByteString Post(const std::string& path, const ByteString& body, const ByteString& token,
                const ByteString& contentType, bool decodeUtf8 = false, std::uint32_t send = 600000,
                std::uint32_t receive = 600000, const std::string& port = "443") {
    ByteString response = "left over";
    CurlPost(kHost, port, path, body, token, contentType, true, decodeUtf8, 5000, send, receive,
             response);
    return response;
}

// The fixture supplies standIn, the local HTTPS server, and log, the captured log, which the tests
// below use.
class CurlPostTest : public test::StandInFixture {};

TEST_F(CurlPostTest, SendsTheRequestByteForByte) {
    // The route names only the path, and the request that carries a query string still matches it.
    standIn.Reply({"POST", "/token"}, ScriptedReply::Text("jwt"));

    EXPECT_EQ(Post(kTokenPath, kBody, "", "application/json"), "jwt");

    ASSERT_EQ(standIn.RequestCount(), 1u);
    const std::string body = kBody;
    // Compares the raw bytes, which fixes the header order and casing and rules out any extra
    // header, such as Authorization when the token is empty.
    EXPECT_EQ(standIn.Requests()[0].raw,
              std::string("POST /token?Action=get_moph_access_token HTTP/1.1\r\n") +
                  "Host: account-centre.moph.invalid\r\n"
                  "Accept: */*\r\n"
                  "Content-Type: application/json\r\n"
                  "Content-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_TRUE(log.Errors().empty());
    // Nothing is logged on success (the first call may log that libcurl was loaded).
    EXPECT_THAT(log.Messages(), Each(StartsWith("CurlLibrary.Load")));
}

TEST_F(CurlPostTest, SendsAuthorizationAndContentTypeOnlyWhenGiven) {
    struct Case {
        std::string token;
        std::string contentType;
        std::vector<std::string> headers;
    };
    // Authorization appears only for a non-empty token, and Content-Type only for a non-empty
    // content type. Host, Accept and Content-Length are always sent, in this order.
    const Case cases[] = {
        {"", "application/json", {"Host", "Accept", "Content-Type", "Content-Length"}},
        {"abc.def.ghi",
         "application/json",
         {"Host", "Accept", "Authorization", "Content-Type", "Content-Length"}},
        {"abc.def.ghi", "", {"Host", "Accept", "Authorization", "Content-Length"}},
        {"", "", {"Host", "Accept", "Content-Length"}},
    };
    standIn.Reply({}, ScriptedReply::Json("{}"));
    for (const auto& c : cases) {
        SCOPED_TRACE("token '" + c.token + "', content type '" + c.contentType + "'");
        const size_t before = standIn.RequestCount();

        Post("/wek1/getcds", kBody, c.token, c.contentType);

        ASSERT_EQ(standIn.RequestCount(), before + 1);
        const auto request = standIn.Requests().back();
        EXPECT_EQ(request.HeaderNames(), c.headers);
        if (!c.token.empty()) {
            EXPECT_EQ(request.Header("Authorization"), "Bearer " + c.token);
        }
        if (!c.contentType.empty()) {
            EXPECT_EQ(request.Header("Content-Type"), c.contentType);
        }
        EXPECT_EQ(request.body, kBody);
        EXPECT_EQ(request.version, "HTTP/1.1");
    }
}

TEST_F(CurlPostTest, GivesTheReplyBodyWhateverTheStatus) {
    struct Case {
        int status;
        std::string body;
    };
    // Every status, errors included, gives back the body as sent. The last case holds a NUL and a
    // 0xff byte, so the body must not be cut at a zero or treated as text.
    const Case cases[] = {
        {200, R"({"MessageCode":200})"},
        {500, R"({"error":"internal"})"},
        {404, "<html><body>Not Found</body></html>"},
        {401, ""},
        {200, std::string("\x00\x01\xff binary", 10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        standIn.ReplyOnce({"POST", "/wek1/getcds"}, ScriptedReply::Text(c.body, c.status));

        EXPECT_EQ(Post("/wek1/getcds", kBody, "token", "application/json"), c.body);
    }
    EXPECT_TRUE(log.Errors().empty());
}

TEST_F(CurlPostTest, DecodesUtf8IntoCodePage874OnRequest) {
    // The trailing check mark has no code page 874 form, and the third call below relies on that.
    const std::string thai = "สวัสดีครับ ✓";
    standIn.Reply({"POST", "/wek1/getcds"}, ScriptedReply::Json("\"" + thai + "\""));

    EXPECT_EQ(Post("/wek1/getcds", kBody, "", "application/json", true),
              Utf8ToCp874("\"" + thai + "\""));
    // Without decoding, the UTF-8 bytes come back unchanged.
    EXPECT_EQ(Post("/wek1/getcds", kBody, "", "application/json", false), "\"" + thai + "\"");
    EXPECT_THAT(Post("/wek1/getcds", kBody, "", "application/json", true), HasSubstr(" ?\""))
        << "a character that code page 874 lacks becomes ?";
}

TEST_F(CurlPostTest, PortZeroOrNoNumberMeans443AndPathGetsItsSlash) {
    // Only port 443 of the host reaches the stand-in here.
    test::RefusedPort refused;
    // Port 443 of kHost goes to the server, and every other host and port pair goes to a refusing
    // port. A port that is not turned into 443 therefore shows up as an empty reply.
    test::ScopedCurlRouting connectTo(
        {.connectTo = std::string(kHost) + ":443:127.0.0.1:" + std::to_string(standIn.Port()) +
                      ",::127.0.0.1:" + std::to_string(refused.Port())});
    standIn.Reply({}, ScriptedReply::Text("here"));

    // "0", the empty string, the non-number "https" and 99999, which is above the 65535 limit for
    // TCP ports, all reach the server, so each must end up as 443.
    for (std::string port : {"443", "0", "", "https", "99999"}) {
        SCOPED_TRACE("port '" + port + "'");
        EXPECT_EQ(Post("token", kBody, "", "application/json", false, 600000, 600000, port),
                  "here");
    }
    ASSERT_EQ(standIn.RequestCount(), 5u);
    // The path was given as "token", so the leading slash was added.
    EXPECT_EQ(standIn.Requests()[0].target, "/token");
    EXPECT_EQ(Post(kTokenPath, kBody, "", "", false, 600000, 600000, "8443"), "")
        << "an explicit other port is used as given";
}

TEST_F(CurlPostTest, RefusesAServerItCannotVerify) {
    test::TestCertificateAuthority stranger("Stranger CA");
    test::TempDir folder;
    test::WriteFileBytes(folder / "stranger.pem", stranger.CertificatePem());
    struct Case {
        std::string name;
        std::string host;
        std::string caFile;
    };
    const Case cases[] = {
        {"CA not trusted", kHost, (folder / "stranger.pem").string()},
        {"host name not in the certificate", "other-service.invalid", standIn.CaFile().string()},
    };
    standIn.Reply({}, ScriptedReply::Text("must not be read"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::CapturedLog caseLog;
        // Each case uses its own CA file and sends any port of its host to the server. The first
        // trusts a CA unrelated to the server; the second trusts the right CA but asks for a name
        // the certificate lacks.
        test::ScopedCurlRouting caFile({.extraCaFile = c.caFile});
        test::ScopedCurlRouting connectTo(
            {.connectTo = c.host + "::127.0.0.1:" + std::to_string(standIn.Port())});
        ByteString response = "left over";

        CurlPost(c.host, "443", kTokenPath, kBody, "", "application/json", true, true, 5000, 600000,
                 600000, response);

        EXPECT_EQ(response, "");
        EXPECT_THAT(caseLog.Errors(), ElementsAre(StartsWith("CurlPost : libcurl error 60 (")));
    }
    // No request arrives, because verification fails during the TLS handshake, before any HTTP
    // bytes are sent.
    EXPECT_EQ(standIn.RequestCount(), 0u);
}

TEST_F(CurlPostTest, SilentServerEndsAfterTheLargerOfSendAndReceiveTimeout) {
    standIn.Reply({"POST", "/wek1/getcds"}, ScriptedReply::NeverAnswer());
    // The pairs are the same two timeouts swapped. Each run must last at least 900 ms, so the
    // larger value governs whichever side it is on.
    for (auto [send, receive] : {std::pair{300u, 900u}, std::pair{900u, 300u}}) {
        SCOPED_TRACE(std::to_string(send) + "/" + std::to_string(receive));
        test::CapturedLog caseLog;
        const auto start = std::chrono::steady_clock::now();

        EXPECT_EQ(Post("/wek1/getcds", kBody, "", "application/json", true, send, receive), "");

        // A lower bound only: the smaller of the two would have ended it sooner.
        EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
        // Error 28 is libcurl's timeout code, and the message names the method and the URL.
        EXPECT_THAT(caseLog.Errors(), ElementsAre(AllOf(StartsWith("CurlPost : libcurl error 28"),
                                                        HasSubstr("on POST https://"))));
    }
}

TEST_F(CurlPostTest, RefusedConnectionGivesAnEmptyReplyAndOneError) {
    test::RefusedPort refused;
    // Every host and port goes to a port with no listener, which gives libcurl error 7.
    test::ScopedCurlRouting connectTo(
        {.connectTo = "::127.0.0.1:" + std::to_string(refused.Port())});

    EXPECT_EQ(Post(kTokenPath, kBody, "", "application/json", true), "");

    // The expected text ends at /token, so the query of kTokenPath must stay out of the log.
    EXPECT_THAT(log.Errors(),
                ElementsAre(AllOf(StartsWith("CurlPost : libcurl error 7 (Failed to connect to "),
                                  EndsWith("Couldn't connect to server) on POST "
                                           "https://account-centre.moph.invalid:443/token"))))
        << "the query may carry credentials";
}

TEST_F(CurlPostTest, ARedirectToPlainHttpIsNotFollowedAndTheBodyStaysEncrypted) {
    // A plain HTTP listener counts its connections, so Accepted() proves the plain redirect was
    // never followed.
    const test::PlainHttpElsewhere plain(standIn);
    const std::string clear = test::PlainHttpElsewhere::Url("/token");
    const std::string secure = "https://" + std::string(kHost) + "/token2";
    standIn.Reply({"POST", "/token2"}, ScriptedReply::Text("jwt over TLS"));
    // A 307 to plain http yields an empty reply and error 1. A 307 to https on the same host is
    // followed, and its answer is returned.
    for (const auto& [location, reply] :
         {std::pair{clear, ByteString()}, std::pair{secure, ByteString("jwt over TLS")}}) {
        SCOPED_TRACE(location);
        standIn.ReplyOnce(
            {"POST", "/token"},
            ScriptedReply{ScriptedReply::Kind::Answer, 307, {{"Location", location}}});

        EXPECT_EQ(Post(kTokenPath, kBody, "", "application/json"), reply);
    }
    EXPECT_EQ(plain.Accepted(), 0);
    EXPECT_EQ(standIn.Requests().back().body, kBody) << "a 307 to https sends the body again";
    // Only the plain http redirect fails, so the log holds exactly one error.
    EXPECT_THAT(log.Errors(), ElementsAre(HasSubstr("CurlPost : libcurl error 1 (")));
}

TEST_F(CurlPostTest, TheLoginGoesNowhereButItsOwnHostAndAtMostFourTimes) {
    const std::string other = service_hosts::kPushNotifyHost;
    HttpsStandIn here({.hosts = {kHost}});
    HttpsStandIn elsewhere({.hosts = {other}});
    test::StandInRouting both({&here, &elsewhere});
    elsewhere.Reply({}, ScriptedReply::Text("jwt from elsewhere"));
    // /loop redirects to itself without end, which measures how many redirections are followed.
    here.Reply({"POST", "/loop"}, ScriptedReply::Redirect(307, "/loop"));
    const std::string login = R"({"user":"wek_ekyc","password_hash":"F08E5C3A"})";

    // Both redirect codes that keep the method are refused when they point at another host, before
    // any connection is made to it. The error names the target without its query and without any
    // part of the login body.
    for (const int status : {307, 308}) {
        SCOPED_TRACE(status);
        test::CapturedLog caseLog;
        here.ReplyOnce({"POST", "/token"},
                       ScriptedReply::Redirect(status, "https://" + other + "/token?Action=x"));

        EXPECT_EQ(Post(kTokenPath, login, "", "application/json"), "");

        EXPECT_THAT(
            caseLog.Errors(),
            ElementsAre(AllOf(StartsWith("CurlPost : libcurl error 1 (redirection to https://" +
                                         other + "/token refused: "),
                              Not(HasSubstr("F08E")))));
    }
    EXPECT_EQ(elsewhere.RequestCount(), 0u);
    // Each status made one request here, and the refused redirects added none.
    EXPECT_EQ(here.RequestCount(), 2u);

    EXPECT_EQ(Post("/loop", login, "", "application/json"), "");
    // Going from 2 to 6 is four requests: the first POST plus three followed redirections. After
    // that CurlPost gives up with an empty reply.
    EXPECT_EQ(here.RequestCount(), 6u) << "the login and three redirections";
}

}  // namespace
}  // namespace mirun

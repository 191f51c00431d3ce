/*
 * Tests SendWorkflowRequest against a scripted HTTPS server that echoes each request's method. A
 * POST may carry only a body and a bearer token, and a PUT only further headers. Any other
 * combination or method is refused before a connection is made. Success is checked three ways: on
 * the wire, in the returned reply text, and in the exact order of the five log lines one request
 * writes. A refusal gives an empty reply and one error line. A POST follows a redirection only
 * when it stays on its own host.
 */
#include "station/identityapi/WorkflowRequest.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ServiceHosts.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/StandInFixture.h"
#include "tools/standin/http/HttpsStandIn.h"

namespace mirun {
namespace {

using test::HttpsStandIn;
using test::ScriptedReply;
using test::StandInRouting;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

const std::string kHost = service_hosts::kIdentityServiceHost;

WorkflowRequest Request(const std::string& method) {
    WorkflowRequest request;
    request.host = kHost;
    // The query holds a secret. The exact refusal line checked below shows the URL without it.
    request.path = "/api/v1/ial/level/?hash_cid=QuerySecret1";
    request.method = method;
    return request;
}

class WorkflowRequestTest : public test::StandInFixture {
protected:
    WorkflowRequestTest() {
        // Each reply names its request's method, so a returned reply shows which request it
        // answers.
        standIn.Reply({}, [](const test::RecordedRequest& r) {
            return ScriptedReply::Json(R"({"status":"ok","message":")" + r.method + "\"}");
        });
    }
};

TEST_F(WorkflowRequestTest, EachMethodSendsItsOwnFields) {
    WorkflowRequest post = Request("POST");
    post.body = R"({"cid":"1"})";
    post.bearerToken = "BearerSecret2";
    WorkflowRequest put = Request("PUT");
    // The two headers are joined by CRLF, and the server records each as a header of its own.
    put.headers = "Client-Id: C\r\nSecret-Key: HeaderSecret3";

    EXPECT_EQ(SendWorkflowRequest(post), R"({"status":"ok","message":"POST"})");
    EXPECT_EQ(SendWorkflowRequest(put), R"({"status":"ok","message":"PUT"})");

    ASSERT_EQ(standIn.RequestCount(), 2u);
    const auto sentPost = standIn.Requests()[0];
    EXPECT_EQ(sentPost.body, R"({"cid":"1"})");
    EXPECT_EQ(sentPost.Header("Authorization"), "Bearer BearerSecret2");
    const auto sentPut = standIn.Requests()[1];
    // A PUT goes with an empty body.
    EXPECT_EQ(sentPut.body, "");
    EXPECT_EQ(sentPut.Header("Client-Id"), "C");
    EXPECT_EQ(sentPut.Header("Secret-Key"), "HeaderSecret3");
    for (const auto& sent : {sentPost, sentPut}) {
        EXPECT_EQ(sent.Header("Content-Type"), "application/json");
        // No Expect header goes with either request.
        EXPECT_EQ(sent.Header("Expect"), std::nullopt);
    }
    EXPECT_TRUE(log.Errors().empty());

    // One place logs each request, its lines in this order.
    const std::string url = "https://" + kHost + ":443/api/v1/ial/level/";
    // Gives the five lines of one request. For POST the reply {"status":"ok","message":"POST"} is
    // 32 bytes, so its size line must read exactly "PostCurlWithContentType > <32 bytes>". PUT's
    // reply is 31 bytes.
    const auto linesOf = [&](const std::string& routine, const std::string& method) {
        const std::string reply = R"({"status":"ok","message":")" + method + "\"}";
        return std::vector<testing::Matcher<const std::string&>>{
            StartsWith("URL : " + url),
            StartsWith("Payload : "),
            StartsWith(routine + " : " + kHost + " : /api/v1/ial/level/"),
            routine + " > <" + std::to_string(reply.size()) + " bytes>",
            StartsWith("Receive Response : "),
        };
    };
    auto expected = linesOf("PostCurlWithContentType", "POST");
    const auto putLines = linesOf("PutCurlWithContentType", "PUT");
    // ElementsAreArray then needs all ten lines, with POST's five before PUT's and nothing between
    // them.
    expected.insert(expected.end(), putLines.begin(), putLines.end());
    std::vector<std::string> lines = log.Messages();
    // The library's own line when the process loads it.
    std::erase_if(lines, [](const std::string& line) { return line.starts_with("CurlLibrary."); });
    EXPECT_THAT(lines, testing::ElementsAreArray(expected));
}

TEST_F(WorkflowRequestTest, AFieldItsMethodDoesNotSendIsRefusedNotDropped) {
    struct Case {
        std::string method;
        ByteString body;
        ByteString bearerToken;
        ByteString headers;
        std::string why;
    };
    // Each case is refused. The method match is case-sensitive, so "post" is refused just as GET
    // is.
    const Case cases[] = {
        {"POST", "{}", "", "Secret-Key: HeaderSecret3", "a POST sends no further headers"},
        {"PUT", R"({"cid":"BodySecret4"})", "", "Client-Id: C", "a PUT sends no body"},
        {"PUT", "", "BearerSecret2", "Client-Id: C", "a PUT sends no bearer token"},
        {"GET", "", "", "", "only POST and PUT are sent"},
        {"post", "{}", "", "", "only POST and PUT are sent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + ": " + c.why);
        // A fresh log for each case, so each case sees only its own error line.
        test::CapturedLog caseLog;
        WorkflowRequest request = Request(c.method);
        request.body = c.body;
        request.bearerToken = c.bearerToken;
        request.headers = c.headers;

        EXPECT_EQ(SendWorkflowRequest(request), "");

        ASSERT_EQ(caseLog.Errors().size(), 1u);
        const std::string line = caseLog.Errors()[0];
        // The line must match exactly. It names the method and the URL but leaves out the query
        // and the body, so neither QuerySecret1 nor BodySecret4 reaches it.
        EXPECT_EQ(line, "SendWorkflowRequest : refused, " + c.method + " https://" + kHost +
                            ":443/api/v1/ial/level/ : " + c.why);
        // No URL or Payload line is written, so the refusal comes before any logging of the
        // exchange.
        EXPECT_TRUE(caseLog.Messages().empty());
    }
    // Across all five cases the server received nothing.
    EXPECT_EQ(standIn.RequestCount(), 0u);
}

// The workflow's POST follows a redirection as every request with a body does: within its
// scheme, host and port only.
TEST_F(WorkflowRequestTest, APostFollowsARedirectionOnlyOnItsOwnHost) {
    // Two servers on different hosts under one routing, so a redirection can reach either.
    const std::string other = service_hosts::kIdentityApiHost;
    HttpsStandIn here({.hosts = {kHost}});
    HttpsStandIn elsewhere({.hosts = {other}});
    StandInRouting both({&here, &elsewhere});
    // here answers the redirection's target, and elsewhere answers any request that reaches it.
    here.Reply({"POST", "/api/v1/sessions"}, ScriptedReply::Json(R"({"message":"OK"})"));
    elsewhere.Reply({}, ScriptedReply::Json(R"({"message":"elsewhere"})"));
    WorkflowRequest request = Request("POST");
    request.path = "/api/v1/session";
    request.body = R"({"password":"BodySecret4"})";
    request.bearerToken = "BearerSecret2";

    // A 307 keeps the method and the body, so the follow-up is a second POST to here with the same
    // password body.
    here.ReplyOnce({"POST", "/api/v1/session"},
                   ScriptedReply::Redirect(307, "https://" + kHost + "/api/v1/sessions"));
    EXPECT_EQ(SendWorkflowRequest(request), R"({"message":"OK"})");
    ASSERT_EQ(here.RequestCount(), 2u);
    EXPECT_EQ(here.Requests()[1].body, R"({"password":"BodySecret4"})");

    // Captured only from here on, so only the refused redirection's errors count.
    test::CapturedLog caseLog;
    here.ReplyOnce({"POST", "/api/v1/session"},
                   ScriptedReply::Redirect(308, "https://" + other + "/api/v1/sessions"));
    EXPECT_EQ(SendWorkflowRequest(request), "");
    // here's third request is the POST that redirects. elsewhere gets none, so the body and the
    // bearer token never leave the host.
    EXPECT_EQ(here.RequestCount(), 3u);
    EXPECT_EQ(elsewhere.RequestCount(), 0u);
    // The single error line gives libcurl error 1 and the refused target. It holds none of the
    // request's Secret texts.
    EXPECT_THAT(caseLog.Errors(),
                ElementsAre(AllOf(StartsWith("PostCurlWithContentType : libcurl error 1 "
                                             "(redirection to https://" +
                                             other + "/api/v1/sessions refused: "),
                                  Not(HasSubstr("Secret")))));
}

}  // namespace
}  // namespace mirun

/*
 * Drives PerformCurl against HttpsStandIn servers, which answer with scripted replies and record
 * every request; most tests use the fixture's standIn and log. A CurlRequest carries the method,
 * URL, an optional raw request target, headers, body, timeouts, a redirect policy, hooks, a cancel
 * token, a download file and a reply size limit. The CurlReply reports ok, status, body, error
 * code and flags. The tests pin header order, redirection rules by method and body, TLS session
 * resumption tied to the content of the CA file, timeouts, cancellation, reply framing, and an
 * error line that names only scheme, host, port and path.
 */
#include "ApplicationSupport/http/CurlCore.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ServiceHosts.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/LoopbackListener.h"
#include "tests/support/PlainHttpElsewhere.h"
#include "tests/support/StandInFixture.h"
#include "tools/standin/TempDir.h"
#include "tools/standin/http/HttpsStandIn.h"
#include "tools/standin/http/TestCertificates.h"

namespace mirun {
namespace {

using namespace std::chrono_literals;
using test::HttpsStandIn;
using test::ScriptedReply;
using test::StandInRouting;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// Every request goes to this host, and the fixture's routing sends it to the standIn server.
const std::string kHost = service_hosts::kMessagingHost;

// The routine name becomes the "CurlCoreTest : " prefix that every expected error line starts
// with.
CurlRequest Request(const std::string& method, const std::string& path) {
    CurlRequest request;
    request.routine = "CurlCoreTest";
    request.method = method;
    request.url = "https://" + kHost + path;
    request.connectTimeout = 5s;
    request.totalTimeout = 30s;
    return request;
}

class CurlCoreTest : public test::StandInFixture {};

TEST_F(CurlCoreTest, SendsEachMethodWithItsBody) {
    struct Case {
        std::string method;
        std::string body;
        std::vector<std::string> headers;
    };
    // A request with a body always sends Content-Length, and POST sends it even with an empty
    // body. A GET or DELETE without a body sends only Host and Accept.
    const Case cases[] = {
        {"GET", "", {"Host", "Accept"}},
        {"GET", "q=1", {"Host", "Accept", "Content-Length"}},
        {"POST", "", {"Host", "Accept", "Content-Length"}},
        {"PUT", R"({"a":1})", {"Host", "Accept", "Content-Length"}},
        {"DELETE", "", {"Host", "Accept"}},
    };
    // An empty match key makes this reply answer every request.
    standIn.Reply({}, ScriptedReply::Text("done"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " '" + c.body + "'");
        CurlRequest request = Request(c.method, "/mophvc/x?y=1");
        request.body = c.body;

        const CurlReply reply = PerformCurl(request);

        EXPECT_TRUE(reply.ok);
        EXPECT_EQ(reply.body, "done");
        const auto sent = standIn.Requests().back();
        EXPECT_EQ(sent.method, c.method);
        EXPECT_EQ(sent.target, "/mophvc/x?y=1");
        EXPECT_EQ(sent.HeaderNames(), c.headers);
        EXPECT_EQ(sent.body, c.body);
    }
}

TEST_F(CurlCoreTest, SendsHeadersInTheGivenOrderAndARawTarget) {
    standIn.Reply({}, ScriptedReply::Json("{}"));
    CurlRequest request = Request("POST", "/");
    // The raw target is sent exactly as given, backslashes included, while the URL still supplies
    // the host and scheme.
    request.requestTarget = "\\buffe-transfer\\nsync?token=abc";
    request.headers = {"X-Second: 2", "Content-Type: application/x-www-form-urlencoded",
                       "Authorization: key=AAAA", "X-First: 1"};
    request.body = "a=1&b=2";

    ASSERT_TRUE(PerformCurl(request).ok);

    const auto sent = standIn.Requests().back();
    EXPECT_EQ(sent.target, "\\buffe-transfer\\nsync?token=abc");
    // Host and Accept come first, then the custom headers in the order given, then Content-Length,
    // which is 7 for "a=1&b=2".
    EXPECT_THAT(sent.headers, ElementsAreArray(test::HeaderLines{
                                  {"Host", kHost},
                                  {"Accept", "*/*"},
                                  {"X-Second", "2"},
                                  {"Content-Type", "application/x-www-form-urlencoded"},
                                  {"Authorization", "key=AAAA"},
                                  {"X-First", "1"},
                                  {"Content-Length", "7"},
                              }));
}

TEST_F(CurlCoreTest, ReportsStatusAndReasonAndFollowsRedirectsOnlyWhenAsked) {
    standIn.Reply({"GET", "/old"}, [](const test::RecordedRequest&) {
        ScriptedReply reply = ScriptedReply::Text("moved", 302);
        reply.headers.emplace_back("Location", "https://" + kHost + "/new");
        return reply;
    });
    standIn.Reply({"GET", "/new"}, ScriptedReply::Text("missing", 404));

    CurlRequest request = Request("GET", "/old");
    // Under the default redirect policy, the 302 itself is the reply, so ok is true with status
    // 302 and body "moved".
    CurlReply reply = PerformCurl(request);
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.status, 302);
    EXPECT_EQ(reply.statusText, "Found");
    EXPECT_EQ(reply.body, "moved");

    // HttpsAnywhere follows the Location to /new. The 404 found there still counts as a reply, so
    // ok stays true and nothing is logged.
    request.redirects = CurlRedirects::HttpsAnywhere;
    reply = PerformCurl(request);
    EXPECT_TRUE(reply.ok) << "an error status is a reply like any other";
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.statusText, "Not Found");
    EXPECT_EQ(reply.body, "missing");
    EXPECT_TRUE(log.Errors().empty());
}

TEST_F(CurlCoreTest, DownloadsToAFileAndFailsForAnErrorStatus) {
    test::TempDir folder;
    const std::string archive(300000, 'z');
    standIn.Reply({"GET", "/wek/oauth2l.zip"},
                  ScriptedReply::Text(archive, 200, "application/zip"));
    standIn.Reply({"GET", "/wek/missing.zip"}, ScriptedReply::Text("<html>404</html>", 404));

    CurlRequest request = Request("GET", "/wek/oauth2l.zip");
    request.downloadFile = folder / "oauth2l.zip";
    // A download writes the body to the file and leaves reply.body empty.
    CurlReply reply = PerformCurl(request);
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(test::ReadFileBytes(folder / "oauth2l.zip"), archive);

    request = Request("GET", "/wek/missing.zip");
    request.downloadFile = folder / "missing.zip";
    // For a download, an error status is a failure: libcurl error 22 is logged and no file is left
    // behind.
    reply = PerformCurl(request);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.status, 404);
    EXPECT_FALSE(std::filesystem::exists(folder / "missing.zip"));
    EXPECT_THAT(log.Errors(), ElementsAre(AllOf(StartsWith("CurlCoreTest : libcurl error 22 ("),
                                                HasSubstr("on GET https://"))));
}

TEST_F(CurlCoreTest, HandsTheBodyOverPieceByPieceAfterConnecting) {
    const std::string big(200000, 'p');
    standIn.Reply({}, ScriptedReply::Text(big));
    std::vector<std::string> events;
    std::string received;
    int pieces = 0;
    CurlRequest request = Request("GET", "/big");
    request.onConnected = [&] { events.push_back("connected"); };
    // When onBodyPiece is set, it receives the body instead of reply.body. The 200000 bytes arrive
    // in more than one piece, and the events show onConnected running before the first piece.
    request.onBodyPiece = [&](std::string_view piece) {
        if (pieces++ == 0) {
            events.push_back("piece");
        }
        received += piece;
    };

    const CurlReply reply = PerformCurl(request);

    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(received, big);
    EXPECT_GT(pieces, 1);
    EXPECT_THAT(events, ElementsAre("connected", "piece"));
}

TEST_F(CurlCoreTest, AHookMayRunAnotherExchangeOnTheSameThread) {
    const std::string big(200000, 'o');
    standIn.Reply({"GET", "/outer"}, ScriptedReply::Text(big));
    standIn.Reply({"GET", "/inner"}, ScriptedReply::Text("inner"));
    std::vector<std::string> inner;
    std::string received;
    CurlRequest request = Request("GET", "/outer");
    // Both hooks call PerformCurl from inside a running exchange. The outer body must still arrive
    // whole, and the server sees three requests in total.
    request.onConnected = [&] { inner.push_back(PerformCurl(Request("GET", "/inner")).body); };
    request.onBodyPiece = [&](std::string_view piece) {
        if (received.empty()) {
            inner.push_back(PerformCurl(Request("GET", "/inner")).body);
        }
        received += piece;
    };

    const CurlReply reply = PerformCurl(request);

    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(received, big);
    EXPECT_THAT(inner, ElementsAre("inner", "inner"));
    EXPECT_EQ(standIn.RequestCount(), 3u);
}

TEST_F(CurlCoreTest, ANewConnectionResumesItsTlsSessionOnlyUnderTheSameAuthorities) {
    standIn.Reply({}, ScriptedReply::Text("ok"));
    ASSERT_TRUE(PerformCurl(Request("GET", "/first")).ok);
    ASSERT_TRUE(PerformCurl(Request("GET", "/second")).ok);
    // The second connection is expected to resume the session of the first.
    EXPECT_GE(standIn.ResumedHandshakes(), 1u);

    // A session made under other authorities is no proof: the server is verified again, and
    // here it cannot be.
    test::ScopedCurlRouting untrusted({.extraCaFile = ""});
    test::CapturedLog caseLog;
    const size_t requests = standIn.RequestCount();
    EXPECT_FALSE(PerformCurl(Request("GET", "/third")).ok);
    // The request count does not change, so the exchange failed during the handshake, before any
    // request was sent.
    EXPECT_EQ(standIn.RequestCount(), requests);
}

TEST_F(CurlCoreTest, TheExtraAuthorityIsKnownByTheFileContentNotItsSizeAndTime) {
    standIn.Reply({}, ScriptedReply::Text("ok"));
    // Two authorities as files of one size: text outside a PEM block is ignored.
    const test::TestCertificateAuthority stranger("Mirun Stand-in CA");
    std::string trusted = test::ReadFileBytes(standIn.CaFile());
    std::string untrusted = stranger.CertificatePem();
    const size_t size = std::max(trusted.size(), untrusted.size());
    trusted.resize(size, '\n');
    untrusted.resize(size, '\n');
    test::TempDir folder;
    const auto caFile = folder / "extra-ca.pem";
    // Rewrites the CA file in place and restores its old modification time, so that after padding
    // only the content differs.
    const auto rewriteInPlace = [&](const std::string& pem) {
        const auto time = std::filesystem::exists(caFile)
                              ? std::filesystem::last_write_time(caFile)
                              : std::filesystem::file_time_type::clock::now();
        std::ofstream(caFile, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc)
            << pem;
        std::filesystem::last_write_time(caFile, time);
    };
    std::ofstream(caFile, std::ios::binary) << trusted;
    test::ScopedCurlRouting extra({.extraCaFile = caFile.string()});

    EXPECT_TRUE(PerformCurl(Request("GET", "/first")).ok);
    ASSERT_TRUE(PerformCurl(Request("GET", "/second")).ok);
    EXPECT_GE(standIn.ResumedHandshakes(), 1u);
    const auto size0 = std::filesystem::file_size(caFile);
    const auto time0 = std::filesystem::last_write_time(caFile);

    // The file now holds the other authority with the same size and time. The next exchange must
    // still fail, which shows the authority is recognised by content.
    rewriteInPlace(untrusted);
    ASSERT_EQ(std::filesystem::file_size(caFile), size0);
    ASSERT_EQ(std::filesystem::last_write_time(caFile), time0);
    {
        test::CapturedLog caseLog;
        const size_t requests = standIn.RequestCount();
        EXPECT_FALSE(PerformCurl(Request("GET", "/third")).ok)
            << "neither the old authority nor a session made under it is trusted any more";
        EXPECT_EQ(standIn.RequestCount(), requests);
    }

    // Restoring the content with the known authority makes exchanges succeed again.
    rewriteInPlace(trusted);
    EXPECT_TRUE(PerformCurl(Request("GET", "/fourth")).ok);
}

TEST_F(CurlCoreTest, RoutesEachHostToItsOwnStandIn) {
    const std::string other = service_hosts::kPushNotifyHost;
    HttpsStandIn first({.hosts = {kHost}});
    HttpsStandIn second({.hosts = {other}});
    first.Reply({}, ScriptedReply::Text("first"));
    second.Reply({}, ScriptedReply::Text("second"));
    // StandInRouting sends each request to the server whose host list matches the URL's host.
    StandInRouting both({&first, &second});

    CurlRequest request = Request("GET", "/");
    EXPECT_EQ(PerformCurl(request).body, "first");
    // The explicit :443 is the default port, so the Host header arrives without a port, as the
    // check below expects.
    request.url = "https://" + other + ":443/api/v1/push-notify";
    EXPECT_EQ(PerformCurl(request).body, "second");

    EXPECT_EQ(first.RequestCount(), 1u);
    ASSERT_EQ(second.RequestCount(), 1u);
    EXPECT_EQ(second.Requests()[0].Header("Host"), other);
}

TEST_F(CurlCoreTest, CancelEndsARunningExchangeWithoutAnError) {
    standIn.Reply({}, ScriptedReply::NeverAnswer());
    CurlCancel cancel;
    CurlRequest request = Request("GET", "/stalled");
    // The test expects the cancel, not a total timeout, to end this stalled exchange while
    // totalTimeout is 0ms.
    request.totalTimeout = 0ms;
    request.cancel = &cancel;
    std::thread canceller([&] {
        // Waiting until the server holds the request means Cancel hits an exchange that is already
        // running.
        standIn.WaitForRequests(1, 10s);
        cancel.Cancel();
    });

    const CurlReply reply = PerformCurl(request);
    canceller.join();

    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(reply.cancelled);
    EXPECT_EQ(standIn.RequestCount(), 1u);
    EXPECT_TRUE(log.Errors().empty());

    // A cancelled token stops the next exchange before it connects.
    EXPECT_FALSE(PerformCurl(request).ok);
    EXPECT_EQ(standIn.RequestCount(), 1u);
}

TEST_F(CurlCoreTest, IdleTimeoutEndsAnExchangeThatStopsMoving) {
    standIn.Reply({}, ScriptedReply::NeverAnswer());
    CurlRequest request = Request("GET", "/stalled");
    request.totalTimeout = 0ms;
    // The server never answers, so the 1000 ms idle timeout ends the exchange after it connected,
    // with libcurl error 28.
    request.idleTimeout = 1000ms;

    const CurlReply reply = PerformCurl(request);

    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(reply.connected);
    EXPECT_THAT(log.Errors(), ElementsAre(StartsWith("CurlCoreTest : libcurl error 28 (")));
}

TEST_F(CurlCoreTest, ConnectTimeoutEndsAConnectionThatIsNeverAccepted) {
    // A listener with a full backlog drops further connection attempts: the connect hangs.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // With a backlog of 0, the two non-blocking fillers below occupy the queue. The 100 ms sleep
    // gives their connections time to settle first.
    ASSERT_EQ(::listen(listener, 0), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 2; ++i) {
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(filler);
    }
    std::this_thread::sleep_for(100ms);
    // connectTo sends the request's host and port to the loopback listener, whose backlog is full.
    test::ScopedCurlRouting connectTo(
        {.connectTo = "::127.0.0.1:" + std::to_string(ntohs(address.sin_port))});
    CurlRequest request = Request("GET", "/");
    request.connectTimeout = 500ms;

    const CurlReply reply = PerformCurl(request);

    EXPECT_FALSE(reply.ok);
    EXPECT_FALSE(reply.connected);
    // 28 is libcurl's timeout code. connected stays false because the connect never completed.
    EXPECT_EQ(reply.errorCode, 28);
    for (int filler : fillers) {
        ::close(filler);
    }
    ::close(listener);
}

TEST_F(CurlCoreTest, TheErrorLineNamesSchemeHostAndPathOnly) {
    standIn.Reply({}, ScriptedReply::CloseWithoutAnswer());
    CurlRequest request = Request("POST", "/token");
    // The URL carries user credentials, a query and a fragment. The error line must keep only the
    // method, scheme, host, port and path.
    request.url = "https://svc:UserSecret1@" + kHost +
                  ":443/mophvc/Token/CreateMophToken?UserID=MOPH&password=QuerySecret2#FragSecret3";
    request.headers = {"Authorization: Bearer HeaderSecret4"};
    request.body = R"({"password":"BodySecret5"})";

    EXPECT_FALSE(PerformCurl(request).ok);

    ASSERT_EQ(log.Errors().size(), 1u);
    const std::string line = log.Errors()[0];
    EXPECT_THAT(line, EndsWith(" on POST https://" + kHost + ":443/mophvc/Token/CreateMophToken"));
    // The field names "password" and "svc" must not appear either, so the line carries no trace of
    // the query or the user part.
    for (const char* secret : {"UserSecret1", "QuerySecret2", "FragSecret3", "HeaderSecret4",
                               "BodySecret5", "password", "svc"}) {
        EXPECT_THAT(line, Not(HasSubstr(secret)));
    }
}

TEST_F(CurlCoreTest, FollowsRedirectsOnlyToHttps) {
    const test::PlainHttpElsewhere plain(standIn);
    const std::string clear = test::PlainHttpElsewhere::Url("/new");
    // Under SameOrigin, every redirect status pointing at plain http is refused with libcurl error
    // 1.
    for (const int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        test::CapturedLog caseLog;
        standIn.ReplyOnce(
            {"POST", "/old"},
            ScriptedReply{ScriptedReply::Kind::Answer, status, {{"Location", clear}}});
        CurlRequest request = Request("POST", "/old");
        request.body = R"({"password_hash":"F08E"})";
        request.redirects = CurlRedirects::SameOrigin;

        const CurlReply reply = PerformCurl(request);

        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.body, "");
        EXPECT_THAT(caseLog.Errors(), ElementsAre(StartsWith("CurlCoreTest : libcurl error 1 (")));
    }
    // plain.Accepted() is 0, so no redirected request ever connected to the plain http server.
    EXPECT_EQ(plain.Accepted(), 0);
}

// Two services on stand-ins of their own: what a redirection sends to the other one is seen
// arriving there.
class CurlRedirectionTest : public CurlCoreTest {
protected:
    const std::string other = service_hosts::kPushNotifyHost;
    HttpsStandIn here{{.hosts = {kHost}}};
    HttpsStandIn elsewhere{{.hosts = {other}}};
    StandInRouting both{{&here, &elsewhere}};

    CurlRedirectionTest() {
        // here echoes the method, target and body it received, so each case can see what a
        // followed redirection actually carried.
        here.Reply({}, [](const test::RecordedRequest& r) {
            return ScriptedReply::Text(r.method + " " + r.target + " " + r.body);
        });
        elsewhere.Reply({}, ScriptedReply::Text("elsewhere"));
    }
};

TEST_F(CurlRedirectionTest, ARequestWithABodyFollowsOnlyWithinItsSchemeHostAndPort) {
    const std::string same = "https://" + kHost;
    struct Case {
        std::string method;
        int status;
        std::string location;
        // Empty: refused, and the error line names this target.
        std::string reply;
        std::string logged;
    };
    // With a body, a 307 or 308, and also this 301 on PUT, keep the method and body within the
    // same scheme, host and port; an explicit :443 and an upper-case scheme still count as the
    // same. A 302 or 303 on POST becomes a GET without a body. Another host, another port, user
    // credentials in the Location, or plain http are refused.
    const Case cases[] = {
        {"POST", 307, same + "/new", "POST /new {\"password_hash\":\"F08E\"}", ""},
        {"POST", 308, "/new?b=2", "POST /new?b=2 {\"password_hash\":\"F08E\"}", ""},
        {"PUT", 307, same + ":443/new", "PUT /new {\"password_hash\":\"F08E\"}", ""},
        {"PUT", 301, "HTTPS://" + kHost + "/new", "PUT /new {\"password_hash\":\"F08E\"}", ""},
        {"POST", 302, "/new", "GET /new ", ""},
        {"POST", 303, "/new", "GET /new ", ""},
        {"POST", 307, "https://" + other + "/token?password=QuerySecret1", "",
         "https://" + other + "/token"},
        {"PUT", 308, "https://" + other + "/token", "", "https://" + other + "/token"},
        {"POST", 303, "https://" + other + "/token", "", "https://" + other + "/token"},
        {"POST", 307, "https://user:UserSecret2@" + other + "/token", "",
         "https://" + other + "/token"},
        {"POST", 307, same + ":8443/token", "", same + ":8443/token"},
        {"POST", 307, "http://" + kHost + "/token", "", "http://" + kHost + "/token"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + std::to_string(c.status) + " to " + c.location);
        test::CapturedLog caseLog;
        const size_t before = here.RequestCount();
        here.ReplyOnce({c.method, "/old"}, ScriptedReply::Redirect(c.status, c.location));
        CurlRequest request = Request(c.method, "/old");
        request.headers = {"Authorization: Bearer HeaderSecret3"};
        request.body = R"({"password_hash":"F08E"})";

        const CurlReply reply = PerformCurl(request);

        EXPECT_EQ(reply.ok, !c.reply.empty());
        EXPECT_EQ(reply.body, c.reply);
        if (c.reply.empty()) {
            EXPECT_EQ(here.RequestCount(), before + 1) << "the other port is this stand-in too";
            ASSERT_EQ(caseLog.Errors().size(), 1u);
            const std::string line = caseLog.Errors()[0];
            EXPECT_THAT(line, AllOf(StartsWith("CurlCoreTest : libcurl error 1 (redirection to " +
                                               c.logged + " refused: "),
                                    EndsWith(" on " + c.method + " https://" + kHost + "/old")));
            for (const char* secret : {"QuerySecret1", "UserSecret2", "HeaderSecret3", "F08E"}) {
                EXPECT_THAT(line, Not(HasSubstr(secret)));
            }
        } else {
            EXPECT_EQ(here.RequestCount(), before + 2);
            // A redirection followed to the same origin keeps the Authorization header.
            EXPECT_EQ(here.Requests().back().Header("Authorization"), "Bearer HeaderSecret3");
            EXPECT_TRUE(caseLog.Errors().empty());
        }
    }
    EXPECT_EQ(elsewhere.RequestCount(), 0u);

    // A Location that is no address at all is no way on either.
    for (const std::string location : {"https://[::1", "", "https://"}) {
        SCOPED_TRACE("to '" + location + "'");
        test::CapturedLog caseLog;
        here.ReplyOnce({"POST", "/old"}, ScriptedReply::Redirect(307, location));
        CurlRequest request = Request("POST", "/old");
        request.body = "b";
        const size_t before = here.RequestCount();

        const CurlReply reply = PerformCurl(request);

        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(here.RequestCount(), before + 1);
        EXPECT_THAT(caseLog.Errors(),
                    ElementsAre(StartsWith("CurlCoreTest : libcurl error 1 (redirection")));
    }
}

TEST_F(CurlRedirectionTest, ARequestWithABodyFollowsAtMostThreeRedirectionsInARow) {
    // Each /hopN redirects to /hopN+1, so /hop1 reaches /hop4 in three redirections.
    for (int hop = 1; hop <= 3; ++hop) {
        here.Reply({"POST", "/hop" + std::to_string(hop)},
                   ScriptedReply::Redirect(307, "/hop" + std::to_string(hop + 1)));
    }
    here.Reply({"POST", "/loop"}, ScriptedReply::Redirect(307, "/loop"));
    CurlRequest request = Request("POST", "/hop1");
    request.requestTarget = "/hop1?raw=1";
    request.body = "b";

    CurlReply reply = PerformCurl(request);
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.body, "POST /hop4 b");
    ASSERT_EQ(here.RequestCount(), 4u);
    EXPECT_EQ(here.Requests()[0].target, "/hop1?raw=1");
    // The raw target applies only to the first request. Later hops use the path from their
    // Location.
    EXPECT_EQ(here.Requests()[1].target, "/hop2") << "the raw target was the first URL's";
    request.requestTarget.clear();

    request.url = "https://" + kHost + "/loop";
    reply = PerformCurl(request);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, "");
    // /loop is requested once more and redirected three times; the fourth redirection is refused,
    // adding 4 requests for a total of 8 and logging libcurl error 47.
    EXPECT_EQ(here.RequestCount(), 8u) << "the request and three redirections";
    EXPECT_THAT(log.Errors(),
                ElementsAre(StartsWith("CurlCoreTest : libcurl error 47 (redirection to https://" +
                                       kHost + "/loop refused: too many redirections)")));
}

// A request that may change something goes nowhere but its own server, body or not; it is
// connected once, and a raw target belongs to the first request even when a redirection leads
// back to the same URL.
TEST_F(CurlRedirectionTest, AnyMethodButGetOrHeadFollowsOnlyToItsOwnServer) {
    // Even without a body and under HttpsAnywhere, a DELETE is refused a redirection to another
    // host.
    here.ReplyOnce({"DELETE", "/old"}, ScriptedReply::Redirect(307, "https://" + other + "/x"));
    CurlRequest request = Request("DELETE", "/old");
    request.redirects = CurlRedirects::HttpsAnywhere;
    CurlReply reply = PerformCurl(request);
    EXPECT_FALSE(reply.ok);
    EXPECT_THAT(log.Errors(),
                ElementsAre(StartsWith("CurlCoreTest : libcurl error 1 (redirection to https://" +
                                       other + "/x refused: ")));
    EXPECT_EQ(elsewhere.RequestCount(), 0u);

    here.ReplyOnce({"DELETE", "/old"}, ScriptedReply::Redirect(308, "/new"));
    reply = PerformCurl(request);
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.body, "DELETE /new ");

    // Even when the redirection leads to the same URL, the raw target is used only on the first
    // request. onConnected runs once because the same connection carries both requests.
    here.ReplyOnce({"POST", "/back"}, ScriptedReply::Redirect(307, "https://" + kHost + "/back"));
    request = Request("POST", "/back");
    request.requestTarget = "/back?raw=1";
    request.body = "b";
    int connected = 0;
    request.onConnected = [&] { ++connected; };
    const size_t before = here.RequestCount();
    reply = PerformCurl(request);
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.body, "POST /back b");
    ASSERT_EQ(here.RequestCount(), before + 2);
    EXPECT_EQ(here.Requests()[before].target, "/back?raw=1");
    EXPECT_EQ(here.Requests()[before + 1].target, "/back");
    EXPECT_EQ(connected, 1);
}

// A redirection's own body is not the reply, but it is held to the reply's limit.
TEST_F(CurlRedirectionTest, ARedirectionsBodyIsLimitedLikeAReply) {
    ScriptedReply big = ScriptedReply::Redirect(307, "/new");
    big.body = std::string(2000, 'r');
    here.ReplyOnce({"POST", "/old"}, big);
    CurlRequest request = Request("POST", "/old");
    request.body = "b";
    // The 2000-byte body of the redirection is over the 1000-byte limit, so the exchange fails
    // without following it.
    request.maxReplyBytes = 1000;
    const CurlReply reply = PerformCurl(request);
    EXPECT_FALSE(reply.ok);
    EXPECT_THAT(reply.error, HasSubstr("reply larger than 1000 bytes"));
    EXPECT_EQ(here.RequestCount(), 1u);
}

TEST_F(CurlRedirectionTest, AGetFollowsHttpsRedirectionsToOtherHostsAtMostFive) {
    here.Reply({"GET", "/old"}, ScriptedReply::Redirect(302, "https://" + other + "/new"));
    here.Reply({"GET", "/loop"}, ScriptedReply::Redirect(302, "/loop"));
    CurlRequest request = Request("GET", "/old");
    request.headers = {"Authorization: Bearer HeaderSecret3", "X-Kept: 1"};
    request.redirects = CurlRedirects::HttpsAnywhere;

    CurlReply reply = PerformCurl(request);
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.body, "elsewhere");
    ASSERT_EQ(elsewhere.RequestCount(), 1u);
    const auto arrived = elsewhere.Requests()[0];
    EXPECT_EQ(arrived.target, "/new");
    EXPECT_EQ(arrived.Header("X-Kept"), "1");
    // A GET under HttpsAnywhere may move to another host. Custom headers go along, but
    // Authorization is dropped there.
    EXPECT_EQ(arrived.Header("Authorization"), std::nullopt)
        << "libcurl keeps a custom Authorization header for the host it was given for";

    request.url = "https://" + kHost + "/loop";
    const size_t before = here.RequestCount();
    reply = PerformCurl(request);
    EXPECT_FALSE(reply.ok);
    // /loop redirects to itself; five redirections are followed and the sixth is refused, 6
    // requests in all.
    EXPECT_EQ(here.RequestCount(), before + 6) << "the request and five redirections";
    EXPECT_THAT(log.Errors(), ElementsAre(StartsWith("CurlCoreTest : libcurl error 47 (")));
}

TEST_F(CurlCoreTest, AReplyHeldInMemoryIsLimited) {
    const std::string limit(1000, 'l');
    standIn.Reply({"GET", "/limit"}, ScriptedReply::Text(limit));
    standIn.Reply({"GET", "/over"}, ScriptedReply::Text(limit + "o"));
    // One byte past the default limit, which is the JSON reader's: 1 MiB.
    constexpr std::size_t kDefaultLimit = 1024 * 1024;
    standIn.Reply({"GET", "/default"}, ScriptedReply::Text(std::string(kDefaultLimit + 1, 'd')));
    struct Case {
        std::string path;
        bool pieces;
        // Unset: the request's default.
        std::optional<std::size_t> maxReplyBytes;
        std::size_t limitInForce;
        bool ok;
    };
    const Case cases[] = {
        {"/limit", false, 1000, 1000, true},
        {"/over", false, 1000, 1000, false},
        {"/limit", true, 1000, 1000, true},
        {"/over", true, 1000, 1000, false},
        {"/default", false, std::nullopt, kDefaultLimit, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + (c.pieces ? " in pieces" : ""));
        test::CapturedLog caseLog;
        CurlRequest request = Request("GET", c.path);
        if (c.maxReplyBytes) {
            request.maxReplyBytes = *c.maxReplyBytes;
        }
        std::size_t received = 0;
        if (c.pieces) {
            request.onBodyPiece = [&](std::string_view piece) { received += piece.size(); };
        }

        const CurlReply reply = PerformCurl(request);

        EXPECT_EQ(reply.ok, c.ok);
        // When ok, the body or the pieces together hold exactly 1000 bytes. On failure, the sum
        // equals received alone, which means reply.body is empty.
        EXPECT_EQ(reply.body.size() + received, c.ok ? limit.size() : received);
        // Pieces are never passed on beyond the limit in force, so a caller using onBodyPiece is
        // bound by it too.
        EXPECT_LE(received, c.limitInForce);
        if (!c.ok) {
            EXPECT_THAT(caseLog.Errors(),
                        ElementsAre(HasSubstr("(reply larger than " +
                                              std::to_string(c.limitInForce) + " bytes)")));
        }
    }

    // A download goes to a file and is not held in memory.
    test::TempDir folder;
    CurlRequest request = Request("GET", "/over");
    request.maxReplyBytes = 1000;
    request.downloadFile = folder / "over.bin";
    // A download is not held to maxReplyBytes: all 1001 bytes reach the file.
    EXPECT_TRUE(PerformCurl(request).ok);
    EXPECT_EQ(std::filesystem::file_size(folder / "over.bin"), 1001u);
}

// Each reply is sent as it stands, then the TLS connection is closed cleanly (close_notify) or
// dropped, as anyone on the path can drop it. A body that only the connection's end delimits is
// whole only after a clean close; any other framing tells a cut by itself.
TEST_F(CurlCoreTest, AReplyIsWholeOnlyWhenItSaysSo) {
    struct Case {
        std::string name;
        std::string bytes;
        bool okAfterCleanClose;
        bool okWhenDropped;
        std::string body;
    };
    // Each case gives the raw bytes sent, whether they count as whole after a close_notify and
    // after a dropped connection, and the body expected when they do. Only a body delimited by the
    // connection's end depends on how the connection ended.
    const Case cases[] = {
        {"nothing", "", false, false, ""},
        {"the status line only", "HTTP/1.1 200 OK\r\n", false, false, ""},
        {"half a status line", "HTTP/1.1 20", false, false, ""},
        {"half a header", "HTTP/1.1 200 OK\r\nContent-Type: appli", false, false, ""},
        {"whole headers but no blank line", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n", false,
         false, ""},
        {"an interim reply, then the status line only",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n", false, false, ""},
        {"a body short of its length",
         "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{\"a\":", false, false, ""},
        {"a chunked body without its last chunk",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n{\"a\"\r\n", false, false, ""},
        {"a whole chunked body",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7\r\n{\"a\":1}\r\n0\r\n\r\n", true,
         true, "{\"a\":1}"},
        {"a body that ends with the connection", "HTTP/1.1 200 OK\r\n\r\n{\"a\":1}", true, false,
         "{\"a\":1}"},
        {"HTTP/1.0 without a length", "HTTP/1.0 200 OK\r\n\r\n{\"a\":1}", true, false, "{\"a\":1}"},
        {"Connection: close without a length",
         "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n{\"a\":1}", true, false, "{\"a\":1}"},
        {"an error page without a length", "HTTP/1.1 404 Not Found\r\n\r\n<html>", true, false,
         "<html>"},
        {"an empty body of length 0", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true, true,
         ""},
        {"no content", "HTTP/1.1 204 No Content\r\n\r\n", true, true, ""},
        {"not modified", "HTTP/1.1 304 Not Modified\r\n\r\n", true, true, ""},
        {"lines ended by LF alone", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", true, true, "ok"},
        {"an interim reply, then a whole one",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true, true,
         "ok"},
    };
    for (const auto& c : cases) {
        for (const bool dropped : {false, true}) {
            for (const bool post : {false, true}) {
                SCOPED_TRACE(c.name + (post ? " (POST" : " (GET") +
                             (dropped ? ", dropped)" : ", closed cleanly)"));
                test::CapturedLog caseLog;
                // RawThenCut drops the connection without close_notify, while RawThenClose ends it
                // with one.
                standIn.ReplyOnce({}, dropped ? ScriptedReply::RawThenCut(c.bytes)
                                              : ScriptedReply::RawThenClose(c.bytes));
                CurlRequest request = Request(post ? "POST" : "GET", "/cut");
                request.body = post ? R"({"q":1})" : "";

                const CurlReply reply = PerformCurl(request);

                const bool ok = dropped ? c.okWhenDropped : c.okAfterCleanClose;
                EXPECT_EQ(reply.ok, ok);
                // A failed reply's body is empty, even when part of a body arrived.
                EXPECT_EQ(reply.body, ok ? c.body : "");
                if (ok) {
                    EXPECT_TRUE(caseLog.Errors().empty());
                } else {
                    // Every failure logs one line that starts with the routine name and ends with
                    // the method and URL.
                    EXPECT_THAT(caseLog.Errors(),
                                ElementsAre(AllOf(StartsWith("CurlCoreTest : "),
                                                  EndsWith(" on " + request.method + " https://" +
                                                           kHost + "/cut"))));
                }
            }
        }
    }
}

// Over plain http nothing tells a connection's clean end from a cut: a body with neither a
// length nor chunks is never taken for whole.
TEST(CurlCorePlainHttp, AReplyWithoutALengthOrChunksIsAFailure) {
    struct Case {
        std::string name;
        std::string bytes;
        bool ok;
        std::string body;
    };
    const Case cases[] = {
        {"HTTP/1.0 without a length", "HTTP/1.0 200 OK\r\n\r\nbody", false, ""},
        {"Connection: close without a length", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nbody",
         false, ""},
        {"HTTP/1.0 with a length", "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nbody", true,
         "body"},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nbody\r\n0\r\n\r\n",
         true, "body"},
        {"chunked without its last chunk",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nbody\r\n", false, ""},
        {"no content", "HTTP/1.1 204 No Content\r\n\r\n", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::CapturedLog log;
        // The listener reads the request, then sends the case's raw bytes over plain TCP, without
        // TLS.
        test::LoopbackListener server([&](int socket, int) {
            test::ReadHttpRequest(socket);
            (void)::send(socket, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
        });
        CurlRequest request = Request("GET", "/plain");
        request.url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/plain";

        const CurlReply reply = PerformCurl(request);

        EXPECT_EQ(reply.ok, c.ok);
        EXPECT_EQ(reply.body, c.body);
        // Each failing case logs exactly one error, and each successful one logs none.
        EXPECT_EQ(log.Errors().size(), c.ok ? 0u : 1u);
    }
}

TEST(CurlCoreUrl, JoinsSchemeHostPortAndPath) {
    struct Case {
        bool ssl;
        std::string port;
        std::string url;
    };
    const Case cases[] = {
        {true, "443", "https://h.invalid:443/p?q=1"},
        {true, "", "https://h.invalid/p?q=1"},
        {false, "8080", "http://h.invalid:8080/p?q=1"},
        {false, "", "http://h.invalid/p?q=1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JoinUrl(c.ssl, "h.invalid", c.port, "/p?q=1"), c.url);
    }
}

}  // namespace
}  // namespace mirun

/*
 * Exercises DownloadFile and DownloadAndUnzip end to end against an HttpsStandIn that gives
 * scripted replies for one host, reached through StandInRouting, with files kept in a TempDir and
 * errors caught by CapturedLog. The tests pin down the contract: only https is fetched, and a
 * download counts only when a whole 200 reply arrives. A failure removes the target file rather
 * than leaving the old or a partial one, and each failure checked logs one error line. Fixture
 * members are built in declaration order, so the routing is set up around a server that already
 * exists.
 */
#include "ApplicationSupport/http/Download.h"

#include <filesystem>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/CapturedLog.h"
#include "tests/support/PlainHttpElsewhere.h"
#include "tests/support/ZipMaker.h"
#include "tools/standin/TempDir.h"
#include "tools/standin/http/HttpsStandIn.h"

namespace mirun {
namespace {

namespace fs = std::filesystem;
using test::HttpsStandIn;
using test::MakeZip;
using test::ReadFileBytes;
using test::ScriptedReply;
using test::StandInRouting;
using test::TempDir;
using testing::Each;
using testing::ElementsAre;
using testing::HasSubstr;

// The .invalid top-level name is reserved and never resolves, so only the routing to the fixture's
// server can reach this host.
const std::string kHost = "downloads.mirun-test.invalid";
const std::string kBase = "https://" + kHost;

class DownloadTest : public testing::Test {
protected:
    // routing is declared after standIn and takes it in its constructor, so it is built second and
    // destroyed first.
    HttpsStandIn standIn{HttpsStandIn::Options{{kHost}}};
    StandInRouting routing{standIn};
    TempDir folder;
    test::CapturedLog log;
};

TEST_F(DownloadTest, WritesTheBodyAndFollowsARedirect) {
    const std::string body(300000, 'u');
    standIn.Reply(
        {"GET", "/old"},
        ScriptedReply{ScriptedReply::Kind::Answer, 302, {{"Location", kBase + "/file.bin"}}});
    standIn.Reply({"GET", "/file.bin"}, ScriptedReply::Text(body, 200, "application/octet-stream"));
    const fs::path file = folder / "file.bin";
    // A file already in place shows that the download replaces its content rather than keeping it.
    test::WriteFileBytes(file, "an older and longer file than the one that comes");

    EXPECT_TRUE(DownloadFile(kBase + "/old", file.string()));

    EXPECT_EQ(ReadFileBytes(file), body);
    // The last request is the one made after the 302, so its target and headers show how the
    // redirect was followed, including the no-cache header the test expects.
    const auto request = standIn.Requests().back();
    EXPECT_EQ(request.target, "/file.bin");
    EXPECT_EQ(request.Header("Cache-Control"), "no-cache");
}

TEST_F(DownloadTest, AFailedDownloadLeavesNoFile) {
    const struct {
        const char* name;
        ScriptedReply reply;
    } cases[] = {
        {"not found", ScriptedReply::Text("<html>missing</html>", 404)},
        {"server error", ScriptedReply::Text("half", 500)},
        {"closed", ScriptedReply::CloseWithoutAnswer()},
        {"cut after the status line", ScriptedReply::RawThenClose("HTTP/1.1 200 OK\r\n")},
        {"cut inside a header",
         ScriptedReply::RawThenClose("HTTP/1.1 200 OK\r\nContent-Length: 10")},
        {"short of its length",
         ScriptedReply::RawThenClose("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nPK\x03\x04")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // ReplyOnce scripts just the next request, so each case gets its own reply. The file is
        // written again before every case because each failure is expected to delete it.
        standIn.ReplyOnce({"GET", "/file.bin"}, c.reply);
        const fs::path file = folder / "file.bin";
        test::WriteFileBytes(file, "previous");

        EXPECT_FALSE(DownloadFile(kBase + "/file.bin", file.string()));

        EXPECT_FALSE(fs::exists(file));
    }
    // One error line per case, each with the libcurl prefix.
    ASSERT_EQ(log.Errors().size(), std::size(cases));
    EXPECT_THAT(log.Errors(), Each(HasSubstr("DownloadFile : libcurl error")));
}

// A download is a whole 200 reply or nothing: each of these would leave an empty, partial or
// foreign file in its place.
TEST_F(DownloadTest, OnlyAWhole200ReplyIsADownload) {
    // 16 bytes, so the chunk header below reads 10 in hex. The chunked text built from it lacks
    // the closing zero-size chunk; the cases add it when they want a whole reply.
    const std::string body = "PK\x03\x04 the archive";
    const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
    std::ostringstream chunkSize;
    chunkSize << std::hex << body.size();
    const std::string chunked =
        "Transfer-Encoding: chunked\r\n\r\n" + chunkSize.str() + "\r\n" + body + "\r\n";
    // RawThenCut drops the connection, which the case names describe as without close_notify,
    // while RawThenClose closes it cleanly. A reply without a length is accepted only after a
    // clean close, a chunked one only once its zero chunk arrived, and one with a Content-Length
    // only when all its bytes came. Any status but 200 fails: 300, 302 without a Location and 304
    // are not followed.
    const struct {
        const char* name;
        ScriptedReply reply;
        bool ok;
    } cases[] = {
        {"no content", ScriptedReply::Text("", 204), false},
        {"created", ScriptedReply::Text(body, 201), false},
        {"partial content",
         ScriptedReply{
             ScriptedReply::Kind::Answer, 206, {{"Content-Range", "bytes 0-3/100"}}, "PK\x03\x04"},
         false},
        {"not modified", ScriptedReply::RawThenClose("HTTP/1.1 304 Not Modified\r\n\r\n"), false},
        {"multiple choices without a Location", ScriptedReply::Text("<html>pick</html>", 300),
         false},
        {"found without a Location", ScriptedReply::Text("<html>moved</html>", 302), false},
        {"HTTP/1.0 without a length, dropped without close_notify",
         ScriptedReply::RawThenCut("HTTP/1.0 200 OK\r\n\r\n" + body), false},
        {"Connection: close without a length, dropped",
         ScriptedReply::RawThenCut("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body), false},
        {"chunked, cut before its last chunk and closed cleanly",
         ScriptedReply::RawThenClose("HTTP/1.1 200 OK\r\n" + chunked), false},
        {"chunked, cut before its last chunk and dropped",
         ScriptedReply::RawThenCut("HTTP/1.1 200 OK\r\n" + chunked), false},
        {"short of its length, dropped",
         ScriptedReply::RawThenCut("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + body), false},
        {"HTTP/1.0 without a length, closed cleanly",
         ScriptedReply::RawThenClose("HTTP/1.0 200 OK\r\n\r\n" + body), true},
        {"Connection: close without a length, closed cleanly",
         ScriptedReply::RawThenClose("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body), true},
        {"chunked and whole, dropped after its last chunk",
         ScriptedReply::RawThenCut("HTTP/1.1 200 OK\r\n" + chunked + "0\r\n\r\n"), true},
        {"with its length, dropped after its end",
         ScriptedReply::RawThenCut("HTTP/1.1 200 OK\r\n" + length + "\r\n" + body), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A log per case, so each case's error count is checked on its own.
        test::CapturedLog caseLog;
        standIn.ReplyOnce({"GET", "/file.bin"}, c.reply);
        const fs::path file = folder / "file.bin";
        test::WriteFileBytes(file, "previous");

        EXPECT_EQ(DownloadFile(kBase + "/file.bin", file.string()), c.ok);

        if (c.ok) {
            EXPECT_EQ(ReadFileBytes(file), body);
            EXPECT_TRUE(caseLog.Errors().empty());
        } else {
            EXPECT_FALSE(fs::exists(file));
            EXPECT_THAT(caseLog.Errors(), ElementsAre(HasSubstr("DownloadFile : libcurl error")));
        }
    }
}

TEST_F(DownloadTest, OnlyHttpsIsFetchedAndARedirectToPlainHttpIsRefused) {
    // plain listens for clear http elsewhere. Accepted counts its connections, and the test
    // expects none, so even the refused redirect never connects to it.
    const test::PlainHttpElsewhere plain(standIn);
    const std::string clear = test::PlainHttpElsewhere::Url("/file.bin");
    standIn.Reply({"GET", "/old"},
                  ScriptedReply{ScriptedReply::Kind::Answer, 302, {{"Location", clear}}});
    const fs::path file = folder / "file.bin";
    // fileKept: refusals made before any request keep the old file, while the refused redirect
    // comes after a request was made and the file is gone.
    const struct {
        std::string name;
        std::string url;
        bool fileKept;
    } cases[] = {
        {"http address", clear, true},
        {"HTTP in capitals", "HTTP://plain.invalid/file.bin", true},
        {"no scheme", "plain.invalid/file.bin", true},
        {"ftp address", "ftp://" + kHost + "/file.bin", true},
        {"redirect from https to http", kBase + "/old", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::CapturedLog caseLog;
        test::WriteFileBytes(file, "previous");

        EXPECT_FALSE(DownloadFile(c.url, file.string()));

        EXPECT_EQ(fs::exists(file), c.fileKept);
        ASSERT_EQ(caseLog.Errors().size(), 1u);
        EXPECT_THAT(caseLog.Errors()[0], HasSubstr("DownloadFile : "));
    }
    EXPECT_EQ(plain.Accepted(), 0);
    // Only GET /old reached the server; the four bad addresses were refused without a request.
    EXPECT_EQ(standIn.RequestCount(), 1u);

    standIn.Reply({"GET", "/file2.bin"}, ScriptedReply::Text("kept", 200, "text/plain"));
    EXPECT_TRUE(DownloadFile("HTTPS://" + kHost + "/file2.bin", file.string()))
        << "the scheme compares without case";
    EXPECT_EQ(ReadFileBytes(file), "kept");
}

TEST_F(DownloadTest, AFileThatCannotBeCreatedRaisesBeforeAnyRequest) {
    // The target is opened before any request, so a path that cannot be created throws
    // std::system_error instead of returning false, and the server sees no request.
    EXPECT_THROW(DownloadFile(kBase + "/file.bin", (folder / "no-such-folder" / "f").string()),
                 std::system_error);
    EXPECT_EQ(standIn.RequestCount(), 0u);
}

TEST_F(DownloadTest, UnzipsEveryEntryIntoTheFolder) {
    standIn.Reply({"GET", "/pack.zip"},
                  ScriptedReply::Text(MakeZip({{"a.txt", "alpha"}, {"sub/b.txt", "beta"}}), 200,
                                      "application/zip"));
    const fs::path zip = folder / "pack.zip";
    const fs::path dest = folder / "out";

    // An entry with a folder in its name is extracted into the matching subfolder of dest.
    EXPECT_TRUE(DownloadAndUnzip(kBase + "/pack.zip", zip.string(), dest.string()));

    EXPECT_EQ(ReadFileBytes(dest / "a.txt"), "alpha");
    EXPECT_EQ(ReadFileBytes(dest / "sub" / "b.txt"), "beta");
}

TEST_F(DownloadTest, AnEntryLeavingTheFolderIsRefusedAndReported) {
    standIn.Reply({"GET", "/pack.zip"},
                  ScriptedReply::Text(MakeZip({{"../x", "escaped"}, {"ok.txt", "fine"}}), 200,
                                      "application/zip"));
    const fs::path dest = folder / "out";

    // The error text names the offending entry.
    try {
        DownloadAndUnzip(kBase + "/pack.zip", (folder / "pack.zip").string(), dest.string());
        FAIL() << "no error for ../x";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr("../x"));
    }
    // Nothing is written outside dest, yet ok.txt, which follows the bad entry, is still
    // extracted: a refused entry does not stop the rest.
    EXPECT_FALSE(fs::exists(folder / "x"));
    EXPECT_EQ(ReadFileBytes(dest / "ok.txt"), "fine");
}

TEST_F(DownloadTest, NothingIsUnzippedWhenTheDownloadFails) {
    const fs::path dest = folder / "out";

    // A failed download returns false and leaves neither the zip file nor the destination folder.
    EXPECT_FALSE(
        DownloadAndUnzip(kBase + "/missing.zip", (folder / "m.zip").string(), dest.string()));

    EXPECT_FALSE(fs::exists(folder / "m.zip"));
    EXPECT_FALSE(fs::exists(dest));
}

}  // namespace
}  // namespace mirun

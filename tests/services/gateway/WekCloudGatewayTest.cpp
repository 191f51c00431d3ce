/*
 * Tests the gateway's query and update calls on both path families, /wek1 and /wek2, against two
 * scripted HTTPS servers, one per gateway host, with routing that sends each request to the server
 * for its host. The fixture replaces the local clock, the retry pause, the tick count and the port
 * probe with seams that each test drives. Those seams record every pause and probe the gateway
 * asks for, and TearDown puts the earlier seams back. Each test then checks the host the gateway
 * settled on, the requests each server saw and the captured log, covering failover order, retry
 * counts, tokens and which replies count as a result.
 */
#include "services/gateway/WekCloudGateway.h"

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ApplicationSupport/dataset/ClientDataSet.h"
#include "ApplicationSupport/dataset/DataPacket.h"
#include "ApplicationSupport/dataset/WekApplicationUtilDataSet.h"
#include "ApplicationSupport/text/JsonText.h"
#include "ServiceHosts.h"
#include "tests/support/CapturedLog.h"
#include "tools/standin/http/HttpsStandIn.h"

namespace mirun {
namespace {

using namespace std::chrono_literals;
using test::HttpsStandIn;
using test::ScriptedReply;
using test::StandInRouting;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

// The two gateway hosts. Each test starts on the first, and after a failed try the gateway moves
// to the other one, as the failover tests below check.
const std::string kFirst = service_hosts::kWekCloudGatewayFirstHost;
const std::string kSecond = service_hosts::kWekCloudGatewaySecondHost;
// The bearer tokens of 2024-03-05 and 2024-03-06.
constexpr char kTokenMarch5[] = "BCF66ED4951CDDB2B82BDA18379E562D";
constexpr char kTokenMarch6[] = "3F6013E04BBD1BBF5F658E47EA3B04A4";

// A dataset of one integer and one text column holding the given rows.
TClientDataSet Rows(const std::vector<std::pair<int, std::string>>& rows) {
    TClientDataSet data;
    data.FieldDefs = {{"id", FieldType::Integer}, {"name", FieldType::String, 40}};
    data.CreateDataSet();
    for (const auto& [id, name] : rows) {
        data.Append();
        data.FieldByName("id").SetAsInteger(id);
        data.FieldByName("name").SetAsString(name);
        data.Post();
    }
    return data;
}

// Builds a reply the gateway accepts as a result: a JSON object with MessageCode first and the
// dataset's text form under result. messageCode lets a test send a failing code together with a
// valid dataset.
std::string ResultReply(TClientDataSet data, int messageCode = 200) {
    OrderedJson reply;
    reply["MessageCode"] = messageCode;
    reply["result"] = ClientDataSetToText(data);
    return CompactJson(reply);
}

class WekCloudGatewayTest : public testing::Test {
protected:
    void SetUp() override {
        SetWekCloudGatewayHost(kFirst);
        WekCloudGatewaySeams seams;
        // While more than one value is queued, each call takes the oldest and removes it; after
        // that every call answers with the last one. With a single value the clock stands still,
        // and with two values the first call sees the first value and every later call sees the
        // second.
        seams.localNow = [this] { return clock.size() > 1 ? Pop(clock) : clock.front(); };
        // Records each requested pause instead of sleeping, so retry tests run at once and can
        // assert the exact list of pauses.
        seams.pause = [this](std::chrono::milliseconds pause) { pauses.push_back(pause); };
        // Answers the tick field, which tests advance by hand to step across the probe interval.
        seams.tickCount = [this] { return tick; };
        // Records every probe as host:port and answers portOpen, so a test decides whether the
        // /wek2 port looks reachable.
        seams.portProbe = [this](const std::string& host, int port) {
            probes.push_back(host + ":" + std::to_string(port));
            return portOpen;
        };
        // Keeps the seams that were in place before this test so TearDown can restore them.
        previous_ = SetWekCloudGatewaySeams(seams);
        // Zeroes the tick of the last probe, so earlier tests cannot leave a recent check behind.
        LastGatewayCheckTick = 0;
    }
    void TearDown() override { SetWekCloudGatewaySeams(previous_); }

    // Removes and returns the front value. The clock seam only calls this while more than one
    // value is queued, so the last value always stays.
    static TDateTime Pop(std::vector<TDateTime>& values) {
        const TDateTime value = values.front();
        values.erase(values.begin());
        return value;
    }

    // The hosts of the requests both stand-ins saw, in the order of the log's start lines.
    std::vector<std::string> StartLines() const {
        std::vector<std::string> lines;
        for (const auto& line : log.Messages()) {
            // Only the start lines of /wek1/getcds tries are collected. Start lines of /wek2 and
            // update tries are ignored.
            if (line.starts_with("start wek1/getcds : ")) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    // Each server answers only for its own host, and routing sends the gateway's requests for
    // kFirst and kSecond to these two servers.
    HttpsStandIn first{HttpsStandIn::Options{{kFirst}}};
    HttpsStandIn second{HttpsStandIn::Options{{kSecond}}};
    StandInRouting routing{{&first, &second}};
    test::CapturedLog log;
    // A single queued value, so the clock stands still unless a test replaces the vector.
    std::vector<TDateTime> clock{EncodeDateTime(2024, 3, 5, 10, 0, 0)};
    std::vector<std::chrono::milliseconds> pauses;
    // 5000000 ms is well past one check interval after tick zero, so the first /wek2 call of a
    // test probes the port.
    std::uint64_t tick = 5000000;
    // The probe's answer. Tests set it to false to make the port look closed.
    bool portOpen = true;
    std::vector<std::string> probes;

private:
    WekCloudGatewaySeams previous_;
};

TEST_F(WekCloudGatewayTest, QuerySendsTheStatementWithTheDailyTokenAndGivesTheRows) {
    // Every /wek1/getcds POST to the first host gets a reply holding two rows.
    first.Reply({"POST", "/wek1/getcds"},
                ScriptedReply::Json(ResultReply(Rows({{1, "a"}, {2, "b"}}))));
    ByteString data;

    // The non-ASCII letter and the double quotes show that the statement goes out as UTF-8 JSON
    // with its quotes escaped.
    Wek_Kavix_GetDataSet8099(R"(select * from t where n="ก")", data);

    TClientDataSet rows;
    rows.SetData(data);
    EXPECT_EQ(rows.RecordCount(), 2);
    ASSERT_EQ(first.RequestCount(), 1u);
    const auto request = first.Requests()[0];
    EXPECT_EQ(request.body, R"({"sql":"select * from t where n=\"ก\""})");
    // The standing clock reads the day that belongs to kTokenMarch5, so that is the token sent.
    EXPECT_EQ(request.Header("Authorization"), std::string("Bearer ") + kTokenMarch5);
    EXPECT_EQ(request.Header("Content-Type"), "application/json");
    EXPECT_EQ(second.RequestCount(), 0u);
    EXPECT_EQ(WekCloudGatewayHost(), kFirst);
    EXPECT_THAT(StartLines(), ElementsAre("start wek1/getcds : " + kFirst + ":443"));
    EXPECT_TRUE(log.Contains("Wek_Kavix_GetDataSet8099>{\"MessageCode\":200,\"result\":\"object"));
    // A success on the first try calls for no pause.
    EXPECT_THAT(pauses, IsEmpty());
}

TEST_F(WekCloudGatewayTest, BothHostsDownGiveElevenAlternatingTriesAndTheError) {
    // With both servers stopped, every try fails to connect.
    first.Stop();
    second.Stop();
    ByteString data = "untouched";

    try {
        Wek_Kavix_GetDataSet8099("select 1", data);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error Wek_Kavix_GetDataSet8099");
    }

    std::vector<std::string> expected;
    // Tries alternate between hosts, starting from the first: even tries go to kFirst and odd
    // tries to kSecond. Of the 11 tries, the last one (i = 10) goes to kFirst.
    for (int i = 0; i < 11; ++i) {
        expected.push_back("start wek1/getcds : " + (i % 2 == 0 ? kFirst : kSecond) + ":443");
    }
    EXPECT_THAT(StartLines(), ElementsAreArray(expected));
    // Ten pauses of 2000 ms, one between each pair of tries and none after the last.
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(10, 2000ms));
    // The host switches even after the eleventh failure, so the next call starts on the second
    // host.
    EXPECT_EQ(WekCloudGatewayHost(), kSecond);
    // A failed query leaves the caller's buffer as it was.
    EXPECT_EQ(data, "untouched");
}

TEST_F(WekCloudGatewayTest, AReplyWithoutAUsableResultFailsTheTryAndTheOtherHostAnswers) {
    // Each reply fails in its own way: a failing code with a null result, a reply with no result,
    // an HTML page, and JSON that is no object.
    const std::string replies[] = {
        R"({"MessageCode":500,"result":null})",
        R"({"MessageCode":200})",
        "<html><body>502 Bad Gateway</body></html>",
        "[ ]",
    };
    second.Reply({"POST", "/wek1/getcds"}, ScriptedReply::Json(ResultReply(Rows({{7, "x"}}))));
    for (const std::string& reply : replies) {
        SCOPED_TRACE(reply);
        // Resets the host for every case so the first host is tried first.
        SetWekCloudGatewayHost(kFirst);
        // ReplyOnce makes only the next request see the bad reply. Later requests fall back to the
        // server's standing reply.
        first.ReplyOnce({"POST", "/wek1/getcds"}, ScriptedReply::Text(reply, 200));
        pauses.clear();
        ByteString data;

        Wek_Kavix_GetDataSet8099("select 1", data);

        TClientDataSet rows;
        rows.SetData(data);
        EXPECT_EQ(rows.RecordCount(), 1);
        EXPECT_EQ(WekCloudGatewayHost(), kSecond);
        // One failed try, one 2000 ms pause, and then the second host answers with its single row.
        EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>{2000ms});
        EXPECT_TRUE(log.Contains("Wek_Kavix_GetDataSet8099 : Error : "));
        // The error line carries the reply body after an escaped CR LF and a DATA label.
        EXPECT_TRUE(log.Contains("\\r\\nDATA : " + reply));
    }
    // The same body went to both hosts.
    EXPECT_EQ(first.Requests().back().body, second.Requests().back().body);
}

TEST_F(WekCloudGatewayTest, AResultThatIsNoDatasetEndsTheQueryWithoutData) {
    // The result is a string but not a dataset's text form. The gateway still takes the reply as
    // answered, so there is no retry and no failover.
    first.Reply({"POST", "/wek1/getcds"}, ScriptedReply::Json(R"({"result":"no dataset"})"));
    ByteString data = "untouched";

    Wek_Kavix_GetDataSet8099("select 1", data);

    EXPECT_EQ(data, "untouched");
    EXPECT_EQ(first.RequestCount(), 1u);
    // The dataset text form says why it read nothing; the gateway itself reports no error.
    EXPECT_THAT(log.Errors(), ElementsAre(StartsWith("TextToClientDataSet : ")));
    // With the same reply, OfficeQueryValue throws DataPacketError instead of giving null.
    EXPECT_THROW(OfficeQueryValue("select 1"), DataPacketError);
}

TEST_F(WekCloudGatewayTest, QueryValueIsTheFirstFieldOfTheFirstRowOrNull) {
    // The queued replies are used in order: the first call gets rows 41 and 42, and the second
    // gets an empty dataset.
    first.ReplyOnce({"POST", "/wek1/getcds"},
                    ScriptedReply::Json(ResultReply(Rows({{41, "a"}, {42, "b"}}))));
    first.ReplyOnce({"POST", "/wek1/getcds"}, ScriptedReply::Json(ResultReply(Rows({}))));

    // Only the first field of the first row counts, and it comes back as a 64-bit integer.
    EXPECT_EQ(OfficeQueryValue("select id from t"), FieldValue{std::int64_t{41}});
    // No rows gives null.
    EXPECT_TRUE(IsNull(OfficeQueryValue("select id from t where 0")));
}

TEST_F(WekCloudGatewayTest, ATryAfterMidnightCarriesTheNextDaysToken) {
    // The first localNow call reads just before midnight and every later call just after it. The
    // first try therefore carries the earlier day's token, and the retry that follows the failure
    // carries the next day's token.
    clock = {EncodeDateTime(2024, 3, 5, 23, 59, 59, 900), EncodeDateTime(2024, 3, 6, 0, 0, 1)};
    // The 502 reply fails the first host's try, which sends the retry to the second host.
    first.Reply({"POST", "/wek1/getcds"}, ScriptedReply::Text("", 502));
    second.Reply({"POST", "/wek1/getcds"}, ScriptedReply::Json(ResultReply(Rows({{1, "a"}}))));
    ByteString data;

    Wek_Kavix_GetDataSet8099("select 1", data);

    EXPECT_EQ(first.Requests()[0].Header("Authorization"), std::string("Bearer ") + kTokenMarch5);
    EXPECT_EQ(second.Requests()[0].Header("Authorization"), std::string("Bearer ") + kTokenMarch6);
}

TEST_F(WekCloudGatewayTest, UpdateSendsTheChangesAndTakesAnyJsonAnswer) {
    // Editing one row gives Delta a change to send.
    TClientDataSet rows = Rows({{1, "a"}});
    rows.First();
    rows.Edit();
    rows.FieldByName("name").SetAsString("changed");
    rows.Post();
    // An update accepts any JSON reply, even one with a failing MessageCode, so a single request
    // ends it.
    first.Reply({"POST", "/wek1/updatecds"},
                ScriptedReply::Json(R"({"MessageCode":500,"Message":"duplicate key"})"));

    Wek_Kavix_UpdateDelta(rows.Delta(), "select * from t");

    ASSERT_EQ(first.RequestCount(), 1u);
    const OrderedJson body = OrderedJson::parse(first.Requests()[0].body);
    // sql is the first key of the body, ahead of cds.
    EXPECT_EQ(body.begin().key(), "sql");
    EXPECT_EQ(body["sql"], "select * from t");
    TClientDataSet sent;
    // cds holds the delta in dataset text form, and reading it back must give the same delta
    // bytes.
    TextToClientDataSet(body["cds"].get<std::string>(), sent);
    ASSERT_TRUE(sent.Active());
    EXPECT_TRUE(sent.IsDelta());
    EXPECT_EQ(sent.Data(), rows.Delta());
    EXPECT_TRUE(
        log.Contains(R"(Wek_Kavix_UpdateDelta>{"MessageCode":500,"Message":"duplicate key"})"));
}

TEST_F(WekCloudGatewayTest, UpdateGivesUpAfterElevenTriesWithoutJson) {
    // The first host answers with HTML and the second refuses connections, so no try gets JSON.
    first.Reply({"POST", "/wek1/updatecds"}, ScriptedReply::Text("<html>busy</html>", 503));
    second.Stop();

    EXPECT_THROW(
        {
            try {
                Wek_Kavix_UpdateDelta(Rows({{1, "a"}}).Delta(), "select * from t");
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Error Wek_Kavix_UpdateDelta");
                throw;
            }
        },
        std::runtime_error);

    // Eleven tries alternate from the first host: tries 1, 3, 5, 7, 9 and 11 reach it, six in all.
    EXPECT_EQ(first.RequestCount(), 6u);
    // Updates pause 1000 ms between tries, where /wek1 queries pause 2000 ms.
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(10, 1000ms));
}

// The "/wek2" pair.

TEST_F(WekCloudGatewayTest, CloudQueryIsNotSentWhileTheProbeFindsThePortClosed) {
    // With the port closed, the call sends no request and throws nothing. It logs one error line
    // and returns.
    portOpen = false;
    ByteString data = "untouched";

    Wek_Cloud_GetDataSet("select 1", data);

    // The probe goes to the current host on port 443.
    EXPECT_THAT(probes, ElementsAre(kFirst + ":443"));
    EXPECT_THAT(log.Errors(), ElementsAre("xWekCloudGatewayServerConnectCheckOK = false !"));
    EXPECT_EQ(first.RequestCount() + second.RequestCount(), 0u);
    EXPECT_EQ(data, "untouched");
}

TEST_F(WekCloudGatewayTest, CloudQueryProbesAtMostOncePerHalfHour) {
    first.Reply({"POST", "/wek2/getcds"}, ScriptedReply::Json(ResultReply(Rows({{1, "a"}}))));
    ByteString data;

    // First call: the tick is far past the interval from zero, so it probes. Second call: exactly
    // one interval later, it probes again. Third call: one tick later, it does not, which makes
    // two probes for three queries.
    GetDataCenterDataSet("select 1", data);
    tick += kGatewayCheckIntervalMs;
    GetDataCenterDataSet("select 1", data);
    tick += 1;
    GetDataCenterDataSet("select 1", data);

    EXPECT_EQ(probes.size(), 2u);
    EXPECT_EQ(first.RequestCount(), 3u);
    // The log line shows the host and port in brackets, followed by the statement.
    EXPECT_TRUE(log.Contains("Wek_Cloud_GetDataSet [" + kFirst + ":443]_>select 1"));
}

TEST_F(WekCloudGatewayTest, CloudQueryTestsTheMessageCodeOfSelectsOnly) {
    // Leading whitespace and letter case do not hide a select. A statement that is no select is
    // accepted whatever its MessageCode.
    const struct {
        const char* sql;
        int messageCode;
        bool accepted;
    } cases[] = {
        {"select id from t", 500, false},
        {" \r\n\tSeLeCt id from t", 500, false},
        {"select id from t", 200, true},
        {"call refresh_t()", 500, true},
    };
    // The second host's row has id 2, so the id read back shows which host's reply was kept.
    second.Reply({"POST", "/wek2/getcds"}, ScriptedReply::Json(ResultReply(Rows({{2, "b"}}))));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        SetWekCloudGatewayHost(kFirst);
        first.ReplyOnce({"POST", "/wek2/getcds"},
                        ScriptedReply::Json(ResultReply(Rows({{1, "a"}}), c.messageCode)));
        ByteString data;

        Wek_Cloud_GetDataSet(c.sql, data);

        TClientDataSet rows;
        rows.SetData(data);
        rows.First();
        EXPECT_EQ(rows.FieldByName("id").AsInteger(), c.accepted ? 1 : 2);
        // A rejected reply fails over, and the gateway stays on the host that answered.
        EXPECT_EQ(WekCloudGatewayHost(), c.accepted ? kFirst : kSecond);
    }
}

TEST_F(WekCloudGatewayTest, CloudQueryRetriesAreBounded) {
    // A result that is no dataset makes the /wek2 call repeat on the same host: six requests reach
    // the first server with no pause, and the call ends without data and without an exception.
    first.Reply({"POST", "/wek2/getcds"}, ScriptedReply::Json(R"({"result":"not a dataset"})"));
    ByteString data = "untouched";

    Wek_Cloud_GetDataSet("select 1", data);

    EXPECT_EQ(first.RequestCount(), 6u);
    EXPECT_EQ(data, "untouched");
    EXPECT_THAT(pauses, IsEmpty());

    // With both hosts down, failed connections are retried with ten 1000 ms pauses, and then the
    // call throws.
    first.Stop();
    second.Stop();
    EXPECT_THROW(Wek_Cloud_GetDataSet("select 1", data), std::runtime_error);
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(10, 1000ms));
}

TEST_F(WekCloudGatewayTest, CloudReplyThatIsNoDocumentFailsTheCall) {
    // A JSON reply that is a number rather than an object throws after one request, with no retry.
    first.Reply({"POST", "/wek2/getcds"}, ScriptedReply::Json("5"));
    ByteString data;

    EXPECT_THROW(Wek_Cloud_GetDataSet("select 1", data), std::runtime_error);
    EXPECT_EQ(first.RequestCount(), 1u);
}

TEST_F(WekCloudGatewayTest, CloudUpdateWantsAResultAndNoFailingMessageCode) {
    // MessageCode 500 fails the first host's try even though a result is present. The second
    // host's 200 is then accepted after one 1000 ms pause.
    first.Reply({"POST", "/wek2/updatecds"},
                ScriptedReply::Json(R"({"MessageCode":500,"result":""})"));
    second.Reply({"POST", "/wek2/updatecds"},
                 ScriptedReply::Json(R"({"MessageCode":200,"result":""})"));

    // UpdateDataCenterDelta gives 0 when an update succeeds.
    EXPECT_EQ(UpdateDataCenterDelta(Rows({{1, "a"}}).Delta(), "select * from t"), 0);

    EXPECT_EQ(first.RequestCount(), 1u);
    EXPECT_EQ(second.RequestCount(), 1u);
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>{1000ms});
    // The log line uses the Wek_Kavix_UpdateDelta label even for this /wek2 update.
    EXPECT_TRUE(log.Contains(R"(Wek_Kavix_UpdateDelta>{"MessageCode":200,"result":""})"));

    second.Stop();
    first.Stop();
    // With both hosts down, the /wek2 update throws.
    EXPECT_THROW(Wek_Cloud_UpdateDelta(Rows({{1, "a"}}).Delta(), "select * from t"),
                 std::runtime_error);
}

}  // namespace
}  // namespace mirun

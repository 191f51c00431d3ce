// The main form's identity API requests against an HTTPS stand-in of the identity API.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>

#include "ApplicationSupport/settings/SettingsStore.h"
#include "ApplicationSupport/settings/WekApplicationConstUnit.h"
#include "ServiceHosts.h"
#include "capture/card/thaiid/SmartCardReaderResult.h"
#include "station/identityapi/WorkflowRequest.h"
#include "station/mainform/MainFormUnit.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/StandInFixture.h"
#include "tests/support/StationFolder.h"
#include "tools/standin/http/HttpsStandIn.h"

namespace mirun {
namespace {

using test::RecordedRequest;
using test::ScriptedReply;

// The account centre token, set as the bearer. No log line may hold it.
constexpr char kBearer[] = "account-centre-jwt.payload.signature";
constexpr char kOfficerCid[] = "1101700230708";
// Sent in the provider request's body, and shown only as *** in the log.
constexpr char kOfficerPin[] = "482915";
constexpr char kPersonCid[] = "3100500123457";
// The device and provider requests share the route /idp/api/token and differ only in the Action
// query.
constexpr char kDevicePath[] = "/idp/api/token?Action=GetDeviceAccessToken";
constexpr char kProviderPath[] = "/idp/api/token?Action=GetProviderAccessToken";
constexpr char kEKYCPath[] = "/idp/api/check_ekyc";
// A token handed out by an earlier request in a case. No log line may hold it.
constexpr char kHeldToken[] = "HELD-TOKEN-0001";

// Selects which of the form's three identity API calls a case makes.
enum class Request { Device, Provider, EKYC };

struct ReplyCase {
    const char* name;
    Request request;
    ScriptedReply reply;
    // A token from an earlier request is held before this one.
    bool tokenHeld = false;
    // An empty bearer sends no Authorization header at all.
    std::string bearer = kBearer;
    // What the red error box shows; nothing: it stays hidden.
    std::optional<std::string> errorBox;
    // The token field after the request (token requests).
    std::string token;
    // The eKYC label's text; visible when not empty.
    std::string eKYCLabel;
    // The reply as the log shows it, when its secrets make it differ from the reply.
    std::optional<std::string> logged;
};

class MainFormIdentityApiTest : public test::StandInFixture {
protected:
    // These settings become organization_code and idp_device_token in the request bodies.
    MainFormIdentityApiTest() {
        HospitalCode.Set("12345");
        IDPDeviceID.Set("IDP-9");
    }
    // Empties the account centre token, so later tests do not send it as a bearer.
    ~MainFormIdentityApiTest() override { MophAccessToken.Set({}); }

    // The card's citizen ID goes into the provider request's cid.
    static std::unique_ptr<TSmartCardReaderResult> OfficerCard() {
        auto card = std::make_unique<TSmartCardReaderResult>();
        SmartCardResultRecord record;
        record.CID = kOfficerCid;
        card->CopyFromRecord(record);
        return card;
    }

    // Returns the full target, query included. The eKYC path is returned after the switch so that
    // every path out of the function returns a value.
    static const char* PathOf(Request request) {
        switch (request) {
            case Request::Device:
                return kDevicePath;
            case Request::Provider:
                return kProviderPath;
            case Request::EKYC:
                break;
        }
        return kEKYCPath;
    }

    static void Send(TMainForm& form, Request request) {
        switch (request) {
            case Request::Device:
                form.CheckDeviceAccessToken();
                break;
            case Request::Provider:
                form.CheckProviderAccessToken();
                break;
            case Request::EKYC:
                form.CheckEKYCStatus(kPersonCid);
                break;
        }
    }

    // The stand-in routes by the path before the query.
    static std::string RoutePathOf(Request request) {
        return request == Request::EKYC ? kEKYCPath : "/idp/api/token";
    }

    // eKYC cases have no token, so this is only checked for the two token requests.
    static std::string Token(const TMainForm& form, Request request) {
        return request == Request::Device ? form.IDPDeviceAccessToken()
                                          : form.ProviderAccessToken();
    }

    test::StationFolder station_;
};

TEST_F(MainFormIdentityApiTest, RepliesAreJudgedByTheirEnvelope) {
    const std::string page = "<html><body><h1>502 Bad Gateway</h1></body></html>";
    std::vector<ReplyCase> cases;
    // Code 401 with a message and an empty result: the box shows M and the held token stays.
    cases.push_back(
        {.name = "device refusal shows its message and keeps the held token",
         .request = Request::Device,
         .reply = ScriptedReply::Json(R"({"MessageCode":401,"Message":"M","result":{}})"),
         .tokenHeld = true,
         .errorBox = "M",
         .token = kHeldToken});
    cases.push_back({.name = "device token without a message code",
                     .request = Request::Device,
                     .reply = ScriptedReply::Json(R"({"result":{"access_token":"DEVICE-T"}})"),
                     .token = "DEVICE-T",
                     .logged = R"({"result":{"access_token":"***"}})"});
    // The token is stored even with code 500, and the message is shown beside it.
    cases.push_back(
        {.name = "provider token taken despite the code, its message shown",
         .request = Request::Provider,
         .reply = ScriptedReply::Json(
             R"({"MessageCode":500,"Message":"M","result":{"access_token":"PROVIDER-T"}})"),
         .errorBox = "M",
         .token = "PROVIDER-T",
         .logged = R"({"MessageCode":500,"Message":"M","result":{"access_token":"***"}})"});
    // This differs from the first case only in lacking result, and then the box stays hidden.
    cases.push_back({.name = "code and message without result: nothing shown or stored",
                     .request = Request::Provider,
                     .reply = ScriptedReply::Json(R"({"MessageCode":401,"Message":"M"})"),
                     .tokenHeld = true,
                     .token = kHeldToken});
    cases.push_back({.name = "an HTML page changes nothing",
                     .request = Request::Device,
                     .reply = ScriptedReply::Text(page, 502, "text/html"),
                     .tokenHeld = true,
                     .token = kHeldToken});
    cases.push_back({.name = "no reply at all changes nothing",
                     .request = Request::Provider,
                     .reply = ScriptedReply::CloseWithoutAnswer(),
                     .tokenHeld = true,
                     .token = kHeldToken});
    // Even a null token shows as *** in the logged reply.
    cases.push_back(
        {.name = "an empty token is no token",
         .request = Request::Provider,
         .reply = ScriptedReply::Json(R"({"MessageCode":200,"result":{"access_token":null}})"),
         .tokenHeld = true,
         .token = kHeldToken,
         .logged = R"({"MessageCode":200,"result":{"access_token":"***"}})"});
    cases.push_back({.name = "eKYC count as a number",
                     .request = Request::EKYC,
                     .reply = ScriptedReply::Json(R"({"MessageCode":200,"result":3})"),
                     .eKYCLabel = "มีข้อมูลการทำ eKYC แล้ว : 3"});
    // Key names match whatever their case, and a count written as text is read as a number.
    cases.push_back({.name = "eKYC count as a text",
                     .request = Request::EKYC,
                     .reply = ScriptedReply::Json(R"({"messagecode":"200","Result":"3"})"),
                     .eKYCLabel = "มีข้อมูลการทำ eKYC แล้ว : 3"});
    // A count of 0 leaves the label empty and hidden.
    cases.push_back({.name = "eKYC count 0 leaves the label empty",
                     .request = Request::EKYC,
                     .reply = ScriptedReply::Json(R"({"MessageCode":200,"result":0})")});
    cases.push_back({.name = "eKYC count that is no number leaves the label empty",
                     .request = Request::EKYC,
                     .reply = ScriptedReply::Json(R"({"MessageCode":200,"result":"abc"})")});
    cases.push_back({.name = "eKYC reply without a code shows the whole reply",
                     .request = Request::EKYC,
                     .reply = ScriptedReply::Json(R"({"Message":"M"})"),
                     .errorBox = R"({"Message":"M"})"});
    // A code given as the text "403" is still not 200.
    cases.push_back({.name = "eKYC refusal shows its message",
                     .request = Request::EKYC,
                     .reply = ScriptedReply::Json(R"({"MessageCode":"403","Message":"M"})"),
                     .errorBox = "M"});
    cases.push_back({.name = "without a bearer token no Authorization header goes",
                     .request = Request::Device,
                     .reply = ScriptedReply::Json(R"({"result":{"access_token":"DEVICE-T"}})"),
                     .bearer = "",
                     .token = "DEVICE-T",
                     .logged = R"({"result":{"access_token":"***"}})"});

    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh log and form for each case, so no token or log line carries over from an earlier
        // case.
        test::CapturedLog log;
        TMainForm form;
        form.SetOfficerCredentials(OfficerCard(), kOfficerPin);
        // Set before any send, since every request of the case, the priming one too, takes it as
        // its bearer.
        MophAccessToken.Set(c.bearer);
        const std::string route = RoutePathOf(c.request);
        if (c.tokenHeld) {
            // A one-time reply that hands out kHeldToken first. The Reply below then answers the
            // case's own request.
            standIn.ReplyOnce({"POST", route},
                              ScriptedReply::Json(std::string(R"({"MessageCode":200,"result":)") +
                                                  R"({"access_token":")" + kHeldToken + "\"}}"));
            Send(form, c.request);
            ASSERT_EQ(Token(form, c.request), kHeldToken);
        }
        standIn.Reply({"POST", route}, c.reply);
        // Counted here so that only the case's own request is checked.
        const size_t before = standIn.RequestCount();
        Send(form, c.request);

        // One send, also when the server closes without a word right after an earlier request
        // to the same host: the request is never sent again.
        ASSERT_EQ(standIn.RequestCount(), before + 1);
        const RecordedRequest sent = standIn.Requests().back();
        EXPECT_EQ(sent.method, "POST");
        // The target includes the query with its Action.
        EXPECT_EQ(sent.target, PathOf(c.request));
        EXPECT_EQ(sent.Host(), service_hosts::kIdentityApiHost);
        EXPECT_EQ(sent.Header("Content-Type"), "application/json");
        if (c.bearer.empty()) {
            EXPECT_FALSE(sent.Header("Authorization").has_value());
        } else {
            EXPECT_EQ(sent.Header("Authorization"), "Bearer " + c.bearer);
        }
        switch (c.request) {
            case Request::Device:
                EXPECT_EQ(sent.body, R"({"organization_code":"12345","idp_device_token":"IDP-9"})");
                break;
            case Request::Provider:
                EXPECT_EQ(sent.body, R"({"organization_code":"12345","idp_device_token":"IDP-9",)"
                                     R"("cid":"1101700230708","pin_code":"482915"})");
                // The logged payload masks idp_device_token and pin_code but shows the officer's
                // cid.
                EXPECT_TRUE(log.Contains(R"(Payload : {"organization_code":"12345",)"
                                         R"("idp_device_token":"***","cid":"1101700230708",)"
                                         R"("pin_code":"***"})"));
                break;
            case Request::EKYC:
                EXPECT_EQ(sent.body, R"({"cid":"3100500123457"})");
                break;
        }

        EXPECT_EQ(form.ErrorGroupBox->isHidden(), !c.errorBox.has_value());
        // A hidden box also has an empty memo.
        EXPECT_EQ(form.ErrorMemo->toPlainText().toStdString(), c.errorBox.value_or(""));
        if (c.request == Request::EKYC) {
            EXPECT_EQ(form.eKYCStatusLabel->text().toStdString(), c.eKYCLabel);
            // The label is hidden exactly when it is empty.
            EXPECT_EQ(form.eKYCStatusLabel->isHidden(), c.eKYCLabel.empty());
        } else {
            EXPECT_EQ(Token(form, c.request), c.token);
        }

        // The log holds the exchange, its secrets masked.
        EXPECT_TRUE(log.Contains("URL : https://" + std::string(service_hosts::kIdentityApiHost) +
                                 ":443" + PathOf(c.request)));
        EXPECT_TRUE(log.Contains("PostCurlWithContentType : " +
                                 std::string(service_hosts::kIdentityApiHost) + " : /idp/api/"));
        if (c.reply.kind == ScriptedReply::Kind::Answer) {
            // The response line shows the masked text, but the size line counts the raw reply. For
            // example, {"result":{"access_token":"DEVICE-T"}} is logged with *** yet reported as
            // <38 bytes>.
            EXPECT_TRUE(log.Contains("Receive Response : " + c.logged.value_or(c.reply.body)));
            // The routine's own line gives the size: the reply is logged once.
            EXPECT_TRUE(log.Contains("PostCurlWithContentType > <" +
                                     std::to_string(c.reply.body.size()) + " bytes>"));
        } else {
            // With no answer, at least one error line must be logged instead.
            EXPECT_FALSE(log.Errors().empty());
        }
        // Scans every message line for the PIN, each token and the bearer.
        for (const std::string& line : log.Messages()) {
            EXPECT_EQ(line.find(kOfficerPin), std::string::npos) << line;
            EXPECT_EQ(line.find(kHeldToken), std::string::npos) << line;
            EXPECT_EQ(line.find("DEVICE-T"), std::string::npos) << line;
            EXPECT_EQ(line.find("PROVIDER-T"), std::string::npos) << line;
            // Skipped when the bearer is empty, because std::string::find with "" matches position
            // 0 of every line.
            if (!c.bearer.empty()) {
                EXPECT_EQ(line.find(c.bearer), std::string::npos) << line;
            }
        }
    }
}

TEST_F(MainFormIdentityApiTest, PostNeverRaisesAndTrustsOnlyVerifiedServers) {
    // The Thai reply text must come back byte for byte. The size line counts bytes, not
    // characters.
    standIn.Reply({"POST", "/echo"},
                  ScriptedReply::Json(R"({"MessageCode":200,"result":"ภาษาไทย"})"));
    WorkflowRequest request;
    request.host = service_hosts::kIdentityApiHost;
    request.path = "/echo";
    request.body = "{}";
    ByteString reply = SendWorkflowRequest(request);
    EXPECT_EQ(reply, R"({"MessageCode":200,"result":"ภาษาไทย"})");
    EXPECT_TRUE(log.Contains(
        "PostCurlWithContentType : " + std::string(service_hosts::kIdentityApiHost) + " : /echo"));
    EXPECT_TRUE(
        log.Contains("PostCurlWithContentType > <" + std::to_string(reply.size()) + " bytes>"));

    // A certificate the station cannot verify: no request is made and the reply is empty.
    {
        // With no extra CA file, the server's certificate cannot be verified, so the handshake
        // fails before any request is sent.
        test::ScopedCurlRouting untrusted({.extraCaFile = ""});
        const size_t before = standIn.RequestCount();
        request.bearerToken = kBearer;
        reply = SendWorkflowRequest(request);
        EXPECT_EQ(reply, "");
        EXPECT_EQ(standIn.RequestCount(), before);
        // The stand-in notes the refused handshake on its own thread.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Polls in 10 ms steps for up to 5 s, since the failed handshake is counted on the
        // server's own thread.
        while (standIn.FailedHandshakes() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_GE(standIn.FailedHandshakes(), 1u);
    }
}

}  // namespace
}  // namespace mirun

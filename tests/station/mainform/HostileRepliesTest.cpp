// Hostile replies through the real routines of the main form, the result form and the login,
// against the HTTPS stand-in: nothing crashes, the Part's error shows where it has one, no
// planted secret reaches a log line, and one call adds less than 1 MiB to the log. A
// trickling server is ended by the total bound.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "ApplicationSupport/settings/SettingsStore.h"
#include "ApplicationSupport/settings/WekApplicationConstUnit.h"
#include "ApplicationSupport/ui/MessageBox.h"
#include "ServiceHosts.h"
#include "capture/card/thaiid/SmartCardReaderResult.h"
#include "services/accountcentre/MophAccountCenterLogin.h"
#include "station/identityapi/WorkflowRequest.h"
#include "station/identityservice/IdentityService.h"
#include "station/mainform/MainFormUnit.h"
#include "station/result/AALQRCodeNotifyFormUnit.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/StandInFixture.h"
#include "tests/support/StationFolder.h"

namespace mirun {
namespace {

using namespace std::chrono_literals;
using test::ScriptedReply;

// LogBytes adds up line lengths for each routine call. A body of 200k nested arrays is already
// 400000 bytes, so logging it whole three times would pass this bound.
constexpr std::size_t kMaxLogGrowthPerCall = 1024 * 1024;

// Nested(3) is [[[]]]: 2 * levels bytes, brackets nested levels deep.
std::string Nested(std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

// A secret of the given length that no other text of the test holds.
std::string Secret(const std::string& tag, std::size_t length) {
    // Grows by four characters at a time until it reaches the length. For 20000: "PLANT-A-" is 8
    // characters, and 4998 steps bring it to exactly 20000. A length not 8 plus a multiple of 4
    // overshoots by up to 3.
    std::string secret = "PLANT-" + tag + "-";
    while (secret.size() < length) {
        secret += "q7Zk";
    }
    return secret;
}

struct HostileCase {
    std::string name;
    std::string body;
    // None of these may show in any log line.
    std::vector<std::string> planted;
    // The eKYC request's error box (nothing: it stays hidden) and label.
    std::optional<std::string> eKYCErrorBox;
    // No case sets it, so the eKYC label must stay empty after every hostile reply.
    std::string eKYCLabel;
    // The provider token the reply leaves (none held before).
    std::string providerToken;
    // Also through the laser check, which waits 3 s between checks: only for some.
    bool laser = false;
    // The laser check's label.
    std::string laserLabel;
};

// Each case runs through every routine. Only those with laser set also go through the card check.
std::vector<HostileCase> Cases() {
    std::vector<HostileCase> cases;
    const std::string s20k = Secret("A", 20000);
    const std::string s200k = Secret("B", 200000);
    // In the laser cases labelled "Invalid response", the whole body is shown as HTML.
    cases.push_back({.name = "50k nested arrays are no JSON",
                     .body = Nested(50000),
                     .laser = true,
                     .laserLabel = "Invalid response"});
    cases.push_back({.name = "200k nested arrays are no JSON", .body = Nested(200000)});
    // At only 514 bytes, this reply is refused for its depth, not for its size.
    cases.push_back({.name = "257 nested levels are no JSON",
                     .body = Nested(257),
                     .laser = true,
                     .laserLabel = "Invalid response"});
    // The token is taken whole, all 20000 characters. Its first 40, which begin with the unique
    // PLANT-A- prefix, must show in no log line or message box.
    cases.push_back({.name = "20k-character token in JSON",
                     .body = R"({"MessageCode":200,"result":{"access_token":")" + s20k + "\"}}",
                     .planted = {s20k.substr(0, 40)},
                     .providerToken = s20k});
    cases.push_back({.name = "200k-character token in JSON",
                     .body = R"({"MessageCode":200,"result":{"access_token":")" + s200k + "\"}}",
                     .planted = {s200k.substr(0, 40)},
                     .providerToken = s200k});
    // The text never closes, so there is no token. LEAK-A1 sits right after the opening quote.
    cases.push_back({.name = "token in JSON cut short",
                     .body = R"({"MessageCode":200,"result":{"access_token":"LEAK-A1)" + s20k,
                     .planted = {"LEAK-A1"},
                     .laser = true,
                     .laserLabel = "Invalid response"});
    cases.push_back({.name = "unclosed token text of 200k characters",
                     .body = R"({"token":")" + s200k,
                     .planted = {s200k.substr(0, 40)}});
    cases.push_back({.name = "bearer token in plain text",
                     .body = "Bearer " + s200k,
                     .planted = {s200k.substr(0, 40)}});
    // An out-of-range count is read as 0, so both the error box and the label stay empty.
    cases.push_back(
        {.name = "1e300 as the count", .body = R"({"MessageCode":200,"result":1e300})"});
    // An out-of-range code is read as a code other than 200, so the message M is shown.
    cases.push_back({.name = "1e300 as the code",
                     .body = R"({"MessageCode":1e300,"Message":"M","result":{}})",
                     .eKYCErrorBox = "M"});
    // The array Message is shown as its JSON text [1]. The laser label stays empty because it is
    // cleared first and this case expects nothing there.
    cases.push_back({.name = "wrong types and nulls",
                     .body = R"({"MessageCode":null,"Message":[1],"result":{"access_token":null}})",
                     .eKYCErrorBox = "[1]",
                     .laser = true});
    // From here on, each secret sits where the token reader must not take it. It must stay out of
    // the token and out of every log line and message box.
    cases.push_back({.name = "single quotes",
                     .body = "{'MessageCode':200,'result':{'access_token':'SQ-SECRET-1'}}",
                     .planted = {"SQ-SECRET-1"}});
    cases.push_back({.name = "form encoding",
                     .body = "access_token=FORM-SECRET-1&refresh_token=FORM-SECRET-2",
                     .planted = {"FORM-SECRET-1", "FORM-SECRET-2"}});
    cases.push_back(
        {.name = "JSON in a JSON string",
         .body = R"({"MessageCode":200,"result":"{\"access_token\":\"STR-SECRET-1\"}"})",
         .planted = {"STR-SECRET-1"}});
    cases.push_back({.name = "array secret is no token",
                     .body = R"({"MessageCode":200,"result":{"access_token":["ARR-SECRET-1"]}})",
                     .planted = {"ARR-SECRET-1"}});
    cases.push_back(
        {.name = "object secret is no token",
         .body = R"({"MessageCode":200,"result":{"access_token":{"v":"OBJ-SECRET-1"}}})",
         .planted = {"OBJ-SECRET-1"}});
    return cases;
}

class HostileRepliesTest : public test::StandInFixture {
protected:
    // The hospital code and device ID go into the request bodies. The account centre token is
    // checked as unchanged at the end of each case.
    HostileRepliesTest() {
        HospitalCode.Set("12345");
        IDPDeviceID.Set("IDP-9");
        MophAccessToken.Set("account-centre-jwt.payload.signature");
        // Every message box's text is collected into shown_ instead of being shown. The previous
        // presenter is kept so it can be restored.
        previousPresenter_ = SetMessageBoxPresenter(
            [this](const std::string&, const std::string& text) { shown_.push_back(text); });
        // Every reset confirmation is answered with true.
        TAALQRCodeNotifyForm::SetResetConfirmation([](const std::string&) { return true; });
    }
    // Restores the presenter, clears the confirmation and empties the account centre token, so
    // later tests start without them.
    ~HostileRepliesTest() override {
        SetMessageBoxPresenter(previousPresenter_);
        TAALQRCodeNotifyForm::SetResetConfirmation({});
        MophAccessToken.Set({});
    }

    // An officer card that holds only a citizen ID.
    static std::unique_ptr<TSmartCardReaderResult> OfficerCard() {
        auto card = std::make_unique<TSmartCardReaderResult>();
        SmartCardResultRecord record;
        record.CID = "1101700230708";
        card->CopyFromRecord(record);
        return card;
    }

    // Counts only the text of the lines, not their levels or any other parts.
    static std::size_t LogBytes(const test::CapturedLog& captured) {
        std::size_t bytes = 0;
        for (const test::LogLine& line : captured.Lines()) {
            bytes += line.text.size();
        }
        return bytes;
    }

    // Runs one routine and checks what every routine owes a hostile reply.
    template <typename Routine>
    void Through(const char* routine, const HostileCase& c, Routine run) {
        SCOPED_TRACE(routine);
        // Captures only the lines written by this one routine call.
        test::CapturedLog captured;
        run();
        EXPECT_LT(LogBytes(captured), kMaxLogGrowthPerCall);
        for (const test::LogLine& line : captured.Lines()) {
            for (const std::string& secret : c.planted) {
                EXPECT_EQ(line.text.find(secret), std::string::npos) << line.text.substr(0, 200);
            }
        }
        for (const std::string& text : shown_) {
            // A message box may show the reply, never a secret of it.
            for (const std::string& secret : c.planted) {
                EXPECT_EQ(text.find(secret), std::string::npos) << routine;
            }
        }
        // Cleared so the next routine's check sees only its own boxes.
        shown_.clear();
    }

    test::StationFolder station_;
    std::vector<std::string> shown_;
    MessageBoxPresenter previousPresenter_;
};

TEST_F(HostileRepliesTest, NoReplyCrashesFloodsOrLeaksThroughTheRealRoutines) {
    for (const HostileCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        // All three methods answer with the case's body.
        standIn.Reply({"POST", ""}, ScriptedReply::Text(c.body));
        standIn.Reply({"PUT", ""}, ScriptedReply::Text(c.body));
        standIn.Reply({"GET", ""}, ScriptedReply::Text(c.body));

        // A fresh form for each case, so no token from an earlier case is held.
        TMainForm form;
        form.SetOfficerCredentials(OfficerCard(), "482915");
        std::size_t htmlShown = 0;
        // Records the size of any HTML the form shows, so the laser check can be compared with the
        // body.
        form.Dialogs().ShowHtml = [&](const std::string& html) { htmlShown = html.size(); };

        Through("CheckEKYCStatus", c, [&] { form.CheckEKYCStatus("3100500123457"); });
        // The box is hidden unless the case expects a message in it.
        EXPECT_EQ(form.ErrorGroupBox->isHidden(), !c.eKYCErrorBox.has_value());
        if (c.eKYCErrorBox) {
            EXPECT_EQ(form.ErrorMemo->toPlainText().toStdString(), *c.eKYCErrorBox);
        }
        EXPECT_EQ(form.eKYCStatusLabel->text().toStdString(), c.eKYCLabel);

        Through("CheckProviderAccessToken", c, [&] { form.CheckProviderAccessToken(); });
        EXPECT_EQ(form.ProviderAccessToken(), c.providerToken);

        if (c.laser) {
            // The label is cleared so that afterwards it holds only what this check writes.
            form.PersonLaserCodeEdit->setText("JT1234567890");
            form.LaserStatusLabel->clear();
            Through("VerifyCardStatus", c, [&] { EXPECT_FALSE(form.VerifyCardStatus()); });
            EXPECT_EQ(form.LaserStatusLabel->text().toStdString(), c.laserLabel);
            if (c.laserLabel == "Invalid response") {
                // The whole reply is shown, not a cut-down part of it.
                EXPECT_EQ(htmlShown, c.body.size());
            }
        }

        TAALQRCodeNotifyForm result;
        result.Fill("3100500123457", "R", "123456", 0.9);
        Through("TAALQRCodeNotifyForm.Timer1Timer", c, [&] { result.Timer1Timer(); });
        Through("TAALQRCodeNotifyForm.cxButton1Click", c, [&] { result.cxButton1Click(); });

        Through("RequestAccessTokenSilently", c,
                [&] { EXPECT_FALSE(RequestAccessTokenSilently()); });
        // No hostile reply replaces the account centre token.
        EXPECT_EQ(MophAccessToken.Get(), "account-centre-jwt.payload.signature");
    }
}

TEST_F(HostileRepliesTest, AReplyTooLargeToReadAsJsonIsTheRoutinesFailure) {
    // Well-formed, and past the size any reply is read at: refused while it arrives.
    std::string body = "[{}";
    while (body.size() < 1024 * 1024 + 1024) {
        body += ",{}";
    }
    body += "]";
    standIn.Reply({"POST", ""}, ScriptedReply::Json(body));
    TMainForm form;
    form.SetOfficerCredentials(OfficerCard(), "482915");
    std::size_t htmlShown = 0;
    form.Dialogs().ShowHtml = [&](const std::string& html) { htmlShown = html.size(); };
    form.PersonLaserCodeEdit->setText("JT1234567890");

    test::CapturedLog captured;
    form.CheckEKYCStatus("3100500123457");
    form.CheckProviderAccessToken();
    EXPECT_FALSE(form.VerifyCardStatus());

    EXPECT_TRUE(form.ErrorGroupBox->isHidden());
    EXPECT_EQ(form.eKYCStatusLabel->text().toStdString(), "");
    EXPECT_EQ(form.ProviderAccessToken(), "");
    EXPECT_EQ(form.LaserStatusLabel->text().toStdString(), "Invalid response");
    // Nothing of the refused reply is shown, unlike the laser cases where the whole body is.
    EXPECT_EQ(htmlShown, 0u);
    const std::string refused = "(reply larger than 1048576 bytes)";
    // Exactly one error from each of the three routines, each naming the limit.
    ASSERT_EQ(captured.Errors().size(), 3u);
    for (const std::string& error : captured.Errors()) {
        EXPECT_NE(error.find(refused), std::string::npos) << error;
    }
}

TEST_F(HostileRepliesTest, ATricklingServerIsEndedByTheTotalBound) {
    // One byte every 200 ms: the whole reply would take about 40 s, and bytes keep moving.
    const std::string body(200, 'x');
    standIn.Reply({"POST", "/trickle"},
                  ScriptedReply::Trickled(200ms, ScriptedReply::Json("{\"v\":\"" + body + "\"}")));
    // Shortens the timeouts to the pair 1000 ms and 2000 ms. The previous pair is restored right
    // after the call, before any assertion can stop the test.
    const WorkflowTimeouts previous = SetWorkflowTimeouts({1000ms, 2000ms});

    const auto start = std::chrono::steady_clock::now();
    WorkflowRequest request;
    request.host = service_hosts::kIdentityApiHost;
    request.path = "/trickle";
    request.body = "{}";
    const ByteString reply = SendWorkflowRequest(request);
    const auto took = std::chrono::steady_clock::now() - start;
    SetWorkflowTimeouts(previous);

    EXPECT_EQ(reply, "");
    ASSERT_EQ(log.Errors().size(), 1u);
    // libcurl error 28 is its timeout error.
    EXPECT_NE(log.Errors()[0].find("libcurl error 28"), std::string::npos) << log.Errors()[0];
    // Ended by the bound, long before the trickle would have.
    EXPECT_LT(took, 20s);
}

}  // namespace
}  // namespace mirun

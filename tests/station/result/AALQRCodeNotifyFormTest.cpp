// The result form: its QR code, the similarity label, the identity-service session and kiosk
// registration, and the IAL reset, against an HTTPS stand-in.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>

#include "ApplicationSupport/ui/MessageBox.h"
#include "ServiceHosts.h"
#include "station/result/AALQRCodeNotifyFormUnit.h"
#include "tests/support/QRCodeReading.h"
#include "tests/support/StandInFixture.h"

namespace mirun {
namespace {

using test::ScriptedReply;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr char kCid[] = "1101700230708";
// SHA-256 of the 13 digits above, lower-case hex.
constexpr char kCidHash[] = "51d11c9230d9716e11269d91b953260feb2c9d0536f11e2290c27420fbc09685";
const std::string kHost = service_hosts::kIdentityServiceHost;

TEST(AALQRCodeNotifyForm, TheQRCodeDecodesToTheRegistrationsText) {
    const std::string text = "eyJhbGciOi.result-token.with-symbols_/+=";
    const QImage picture = DrawQRCode(text, 10);
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(test::DecodeQRCode(picture), text);
    // Modules of 10 px and a quiet zone of four modules on each side.
    EXPECT_EQ(picture.width() % 10, 0);
    EXPECT_EQ(picture.pixelColor(39, 39), QColor(Qt::white));
    EXPECT_EQ(picture.pixelColor(40, 40), QColor(Qt::black));
}

TEST(AALQRCodeNotifyForm, SimilarityLabelHasOneDecimalAndItsColourBand) {
    const QLocale locale = QLocale::system();
    struct Case {
        double similarity;
        double shown;
        QColor colour;
    } cases[] = {{0.9234, 92.3, QColor(0, 128, 0)}, {0.45, 45.0, QColor(255, 255, 0)},
                 {0.2, 20.0, QColor(255, 0, 0)},    {0.6, 60.0, QColor(0, 128, 0)},
                 {0.3, 30.0, QColor(255, 255, 0)},  {12.345, 1234.5, QColor(0, 128, 0)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.similarity);
        EXPECT_EQ(SimilarityLabelText(c.similarity),
                  locale.toString(c.shown, 'f', 1).toStdString() + " %");
        EXPECT_EQ(SimilarityLabelColour(c.similarity * 100), c.colour);
    }
}

TEST(AALQRCodeNotifyForm, ResetPathCarriesTheSha256OfTheCitizenId) {
    EXPECT_EQ(IalResetPath(kCid), std::string("/api/v1/ial/level/?hash_cid=") + kCidHash);
}

class AALQRCodeNotifyFormServiceTest : public test::StandInFixture {
protected:
    void SetUp() override {
        form_.Fill(kCid, "R", "123456", 0.9);
        previousPresenter_ = SetMessageBoxPresenter(
            [this](const std::string&, const std::string& text) { shown_.push_back(text); });
    }
    void TearDown() override {
        SetMessageBoxPresenter(previousPresenter_);
        TAALQRCodeNotifyForm::SetResetConfirmation({});
    }

    TAALQRCodeNotifyForm form_;
    std::vector<std::string> shown_;
    MessageBoxPresenter previousPresenter_;
};

TEST_F(AALQRCodeNotifyFormServiceTest, AnOkSessionRegistersTheCodeWithTheSessionToken) {
    standIn.Reply({"POST", "/api/v1/sessions", kHost},
                  ScriptedReply::Json(R"({"Message":"OK","data":"SESSION-T"})"));
    standIn.Reply({"POST", "/api/v1/kiosk-register", kHost}, ScriptedReply::Json("{}"));

    form_.Timer1Timer();

    const auto requests = standIn.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, R"({"secret_key":"Nk4Tp9Wq2Lx7Vr3Hs8Jd1Fb6Zm0Yc5Ge2Ua7Ko4P",)"
                                R"("client_id":"3b1de7a0-58c4-4e92-9f6d-0c7b3a9e5d21"})");
    EXPECT_FALSE(requests[0].Header("Authorization"));
    EXPECT_EQ(requests[1].Header("Authorization"), "Bearer SESSION-T");
    EXPECT_EQ(requests[1].body,
              R"({"cid":"1101700230708","password":"123456","token_key_code":"123456"})");
    EXPECT_TRUE(form_.MophIDMessageLabel->text().isEmpty());
    // Neither the session token nor the one-time code reaches the log.
    EXPECT_FALSE(log.Contains("SESSION-T"));
    EXPECT_FALSE(log.Contains("123456"));
    EXPECT_FALSE(log.Contains("Nk4Tp9Wq2Lx7Vr3Hs8Jd1Fb6Zm0Yc5Ge2Ua7Ko4P"));
}

TEST_F(AALQRCodeNotifyFormServiceTest, ASessionRefusalIsShownAndNothingMoreSent) {
    standIn.Reply({"POST", "/api/v1/sessions", kHost},
                  ScriptedReply::Json(R"({"message":"client locked"})"));
    form_.Timer1Timer();
    EXPECT_EQ(standIn.RequestCount(), 1u);
    EXPECT_EQ(form_.MophIDMessageLabel->text(), "client locked");

    // No JSON, no "message", or "OK" without "data": nothing shown, no kiosk registration.
    std::size_t sent = standIn.RequestCount();
    for (const std::string reply :
         {"<html>down</html>", R"({"status":"x"})", R"({"message":"OK"})"}) {
        SCOPED_TRACE(reply);
        standIn.ReplyOnce({"POST", "/api/v1/sessions", kHost}, ScriptedReply::Json(reply));
        form_.Timer1Timer();
        EXPECT_EQ(standIn.RequestCount(), ++sent);
        EXPECT_TRUE(form_.MophIDMessageLabel->text().isEmpty());
    }
}

TEST_F(AALQRCodeNotifyFormServiceTest, TheResetSendsTheHashAndTheClientHeadersAfterAYes) {
    std::vector<std::string> asked;
    TAALQRCodeNotifyForm::SetResetConfirmation([&](const std::string& question) {
        asked.push_back(question);
        return false;
    });
    form_.cxButton1Click();
    EXPECT_EQ(standIn.RequestCount(), 0u);
    EXPECT_THAT(asked, ElementsAre("กรุณายืนยันการ Reset Mirun eKYC ?"));

    TAALQRCodeNotifyForm::SetResetConfirmation([](const std::string&) { return true; });
    standIn.ReplyOnce({"PUT"}, ScriptedReply::Json(R"({"status":200,"message":"reset done"})"));
    standIn.ReplyOnce({"PUT"}, ScriptedReply::Json(R"({"message":"no status"})"));
    standIn.ReplyOnce({"PUT"}, ScriptedReply::Text("<html>502</html>", 502, "text/html"));
    form_.cxButton1Click();
    form_.cxButton1Click();
    form_.cxButton1Click();

    const auto requests = standIn.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "PUT");
    EXPECT_EQ(requests[0].target, std::string("/api/v1/ial/level/?hash_cid=") + kCidHash);
    EXPECT_EQ(requests[0].Header("Client-Id"), "3b1de7a0-58c4-4e92-9f6d-0c7b3a9e5d21");
    EXPECT_EQ(requests[0].Header("Secret-Key"), "Nk4Tp9Wq2Lx7Vr3Hs8Jd1Fb6Zm0Yc5Ge2Ua7Ko4P");
    EXPECT_EQ(requests[0].body, "");
    EXPECT_THAT(shown_, ElementsAre("reset done", "Invalid response : <html>502</html>"));
    EXPECT_FALSE(QApplication::overrideCursor());
}

}  // namespace
}  // namespace mirun

// The result form: its QR code, the similarity label, the identity-service session and kiosk
// registration, and the IAL reset, against an HTTPS stand-in.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "ApplicationSupport/ui/MessageBox.h"
#include "ServiceHosts.h"
#include "station/result/AALQRCodeNotifyFormUnit.h"
#include "tests/capture/card/pcsc/FakePcscApi.h"
#include "tests/support/QRCodeReading.h"
#include "tests/support/StandInFixture.h"

namespace mirun {
namespace {

using namespace std::chrono_literals;
using test::ScriptedReply;
using testing::ElementsAre;
using testing::IsEmpty;

// The same ID is used to fill the form and to check the hashed reset path.
constexpr char kCid[] = "1101700230708";
// SHA-256 of the 13 digits above, lower-case hex.
constexpr char kCidHash[] = "51d11c9230d9716e11269d91b953260feb2c9d0536f11e2290c27420fbc09685";
// The host against which every scripted reply is matched.
const std::string kHost = service_hosts::kIdentityServiceHost;

TEST(AALQRCodeNotifyForm, TheQRCodeDecodesToTheRegistrationsText) {
    const std::string text = "eyJhbGciOi.result-token.with-symbols_/+=";
    // The second argument is the size of one module in pixels.
    const QImage picture = DrawQRCode(text, 10);
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(test::DecodeQRCode(picture), text);
    // Modules of 10 px and a quiet zone of four modules on each side.
    EXPECT_EQ(picture.width() % 10, 0);
    // The pixel at 39 is the last one of the 40 px quiet zone; at 40 the top-left finder pattern
    // starts, and that corner module is always dark.
    EXPECT_EQ(picture.pixelColor(39, 39), QColor(Qt::white));
    EXPECT_EQ(picture.pixelColor(40, 40), QColor(Qt::black));
}

// The colour takes a percentage. In these cases 92.34, 60 and 1234.5 are green, 45 and 30 yellow,
// and 20 red, so 60 and 30 already belong to the higher band.
TEST(AALQRCodeNotifyForm, SimilarityLabelColourFollowsItsBand) {
    struct Case {
        double similarity;
        QColor colour;
    } cases[] = {{0.9234, QColor(0, 128, 0)}, {0.45, QColor(255, 255, 0)},
                 {0.2, QColor(255, 0, 0)},    {0.6, QColor(0, 128, 0)},
                 {0.3, QColor(255, 255, 0)},  {12.345, QColor(0, 128, 0)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.similarity);
        EXPECT_EQ(SimilarityLabelColour(c.similarity * 100), c.colour);
    }
}

// The label in the system's number format, as a Thai station shows it (run with the th_TH
// locale by its own test entry; elsewhere it skips).
TEST(AALQRCodeNotifyFormThaiLocale, SimilarityLabelHasOneDecimalAndThousandsSeparated) {
    if (QLocale::system().name() != "th_TH") {
        GTEST_SKIP() << "runs under LC_ALL=th_TH.UTF-8 (test entry station_thai_locale)";
    }
    struct Case {
        double similarity;
        const char* shown;
    } cases[] = {{0.9234, "92.3 %"}, {0.45, "45.0 %"}, {0.2, "20.0 %"},
                 {0.6, "60.0 %"},    {0.3, "30.0 %"},  {12.345, "1,234.5 %"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.similarity);
        EXPECT_EQ(SimilarityLabelText(c.similarity), c.shown);
    }
}

// On a 1366 x 768 screen the whole form shows, its OTP and close rows included, and the QR
// code still reads back, for short and long tokens.
TEST(AALQRCodeNotifyForm, FitsA1366x768ScreenAndItsQRCodeStillReads) {
    // Stepping by 7 through the 64 characters gives a varied, repeatable token of any length.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    for (const std::size_t length : {28u, 100u, 300u}) {
        SCOPED_TRACE(length);
        std::string token;
        for (std::size_t i = 0; i < length; ++i) {
            token += alphabet[(i * 7) % alphabet.size()];
        }
        TAALQRCodeNotifyForm form;
        // The arguments are the citizen ID, the token drawn as the QR code, the one-time code and
        // the similarity ratio.
        form.Fill(kCid, token, "123456", 0.9);
        form.resize(1366, 768);
        form.show();
        // Only the layout is looked at here: no kiosk registration.
        form.Timer1->stop();
        // Waits up to 5 s for layout, because the QR picture exists only once the form has been
        // laid out and painted.
        ASSERT_TRUE(test::PumpEventsUntil(
            [&] {
                return form.isVisible() && form.QRCodeEdit->height() > 0 &&
                       !form.QRCodePicture().isNull();
            },
            5s));
        EXPECT_EQ(form.size(), QSize(1366, 768));
        for (const QWidget* row : std::initializer_list<const QWidget*>{
                 form.TokenGroupBox, form.TokenCodeEdit, form.SimilaritLabel,
                 form.MophIDMessageLabel, form.CloseButton}) {
            // Each row's rectangle, mapped into form coordinates, must lie wholly inside the form.
            const QRect shown(row->mapTo(&form, QPoint(0, 0)), row->size());
            EXPECT_TRUE(form.rect().contains(shown)) << row->objectName().toStdString();
        }
        const QImage& picture = form.QRCodePicture();
        EXPECT_LE(picture.height(), form.QRCodeEdit->height());
        EXPECT_LE(picture.width(), form.QRCodeEdit->width());
        EXPECT_EQ(test::DecodeQRCode(picture), token);
        form.close();
    }
}

TEST(AALQRCodeNotifyForm, ModulesAreAsLargeAsTheRoomAllowsUpToTheDesignsTen) {
    // 800 / 33 would allow 24 px modules, but 10 is the cap; 480 / 69 gives 6 by the smaller side;
    // and 100 / 69 is under 2, yet the result is still 2.
    EXPECT_EQ(QRCodeModuleSize(33, QSize(1000, 800)), 10);
    EXPECT_EQ(QRCodeModuleSize(69, QSize(1366, 480)), 6);
    EXPECT_EQ(QRCodeModuleSize(69, QSize(100, 100)), 2);
    const std::string token(28, 'A');
    // The module count equals the width of the code drawn at 1 px per module, quiet zone included;
    // an empty token counts 0.
    EXPECT_EQ(QRCodeModules(token), DrawQRCode(token, 1).width());
    EXPECT_EQ(QRCodeModules(""), 0);
}

TEST(AALQRCodeNotifyForm, ResetPathCarriesTheSha256OfTheCitizenId) {
    // The query carries the lower-case hex SHA-256 of the ID text.
    EXPECT_EQ(IalResetPath(kCid), std::string("/api/v1/ial/level/?hash_cid=") + kCidHash);
}

// The form is filled with token "R" and one-time code "123456". Message boxes are collected into
// shown_ instead of appearing, and TearDown restores the previous presenter and clears the reset
// confirmation hook so later tests get the defaults.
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

    // Called directly, the tick first posts the client credentials to the sessions endpoint, then
    // posts the kiosk registration with the "data" value as a Bearer token.
    form_.Timer1Timer();

    const auto requests = standIn.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, R"({"secret_key":"Nk4Tp9Wq2Lx7Vr3Hs8Jd1Fb6Zm0Yc5Ge2Ua7Ko4P",)"
                                R"("client_id":"3b1de7a0-58c4-4e92-9f6d-0c7b3a9e5d21"})");
    EXPECT_FALSE(requests[0].Header("Authorization"));
    EXPECT_EQ(requests[1].Header("Authorization"), "Bearer SESSION-T");
    // Both password and token_key_code carry the one-time code, not the token "R".
    EXPECT_EQ(requests[1].body,
              R"({"cid":"1101700230708","password":"123456","token_key_code":"123456"})");
    // An OK session leaves the message label empty.
    EXPECT_TRUE(form_.MophIDMessageLabel->text().isEmpty());
    // Neither the session token nor the one-time code reaches the log.
    EXPECT_FALSE(log.Contains("SESSION-T"));
    EXPECT_FALSE(log.Contains("123456"));
    EXPECT_FALSE(log.Contains("Nk0Uk7Qs8Eu7Nx0Vj3Ez0Ue2Es4Bz6Xn0Ol1Ga3R"));
}

TEST_F(AALQRCodeNotifyFormServiceTest, ShownAgainTheFormRegistersNoSecondTime) {
    standIn.Reply({"POST", "/api/v1/sessions", kHost},
                  ScriptedReply::Json(R"({"message":"OK","data":"SESSION-T"})"));
    standIn.Reply({"POST", "/api/v1/kiosk-register", kHost}, ScriptedReply::Json("{}"));
    form_.show();
    // Showing the form starts Timer1; this waits until both requests have arrived.
    ASSERT_TRUE(test::PumpEventsUntil([&] { return standIn.RequestCount() == 2; }, 10s));

    // Minimised and restored: the form is shown again.
    form_.showMinimized();
    form_.hide();
    form_.showNormal();
    // After the first registration the timer is not restarted by showing again, and three
    // intervals later no further request has been sent.
    EXPECT_FALSE(form_.Timer1->isActive());
    test::PumpEventsFor(3 * form_.Timer1->interval() * 1ms);
    EXPECT_EQ(standIn.RequestCount(), 2u);
    form_.close();
}

TEST_F(AALQRCodeNotifyFormServiceTest, ASessionRefusalIsShownAndNothingMoreSent) {
    standIn.Reply({"POST", "/api/v1/sessions", kHost},
                  ScriptedReply::Json(R"({"message":"client locked"})"));
    form_.Timer1Timer();
    EXPECT_EQ(standIn.RequestCount(), 1u);
    // A message other than OK goes to the label, and no kiosk registration follows.
    EXPECT_EQ(form_.MophIDMessageLabel->text(), "client locked");

    // No JSON, no "message", or "OK" without "data": nothing shown, no kiosk registration.
    std::size_t sent = standIn.RequestCount();
    for (const std::string reply :
         {"<html>down</html>", R"({"status":"x"})", R"({"message":"OK"})"}) {
        SCOPED_TRACE(reply);
        // Each one-off reply serves a single session request.
        standIn.ReplyOnce({"POST", "/api/v1/sessions", kHost}, ScriptedReply::Json(reply));
        form_.Timer1Timer();
        EXPECT_EQ(standIn.RequestCount(), ++sent);
        // The label is cleared too, so the "client locked" text from before does not linger.
        EXPECT_TRUE(form_.MophIDMessageLabel->text().isEmpty());
    }
}

TEST_F(AALQRCodeNotifyFormServiceTest, TheResetSendsTheHashAndTheClientHeadersAfterAYes) {
    std::vector<std::string> asked;
    // The hook answers the confirmation question; false means no request is sent at all.
    TAALQRCodeNotifyForm::SetResetConfirmation([&](const std::string& question) {
        asked.push_back(question);
        return false;
    });
    form_.cxButton1Click();
    EXPECT_EQ(standIn.RequestCount(), 0u);
    EXPECT_THAT(asked, ElementsAre("กรุณายืนยันการ Reset Mirun eKYC ?"));

    TAALQRCodeNotifyForm::SetResetConfirmation([](const std::string&) { return true; });
    // The three replies serve the three clicks in order: status 200 shows its message, a reply
    // without a status shows nothing, and the 502 page is shown after "Invalid response : ".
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
    // The reset authenticates with client headers rather than a session, and sends an empty body.
    EXPECT_EQ(requests[0].Header("Client-Id"), "3b1de7a0-58c4-4e92-9f6d-0c7b3a9e5d21");
    EXPECT_EQ(requests[0].Header("Secret-Key"), "Nk0Uk7Qs8Eu7Nx0Vj3Ez0Ue2Es4Bz6Xn0Ol1Ga3R");
    EXPECT_EQ(requests[0].body, "");
    EXPECT_THAT(shown_, ElementsAre("reset done", "Invalid response : <html>502</html>"));
    // No override cursor is left set after the three requests, the failed one included.
    EXPECT_FALSE(QApplication::overrideCursor());
}

}  // namespace
}  // namespace mirun

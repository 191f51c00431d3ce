// The officer identification end to end: the real pcscd with the virtual reader and the
// virtual Thai ID card, the station's real dialogs, and HTTPS stand-ins for the account centre
// and the identity API.
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>

#include "ApplicationSupport/settings/SettingsStore.h"
#include "ApplicationSupport/settings/WekApplicationConstUnit.h"
#include "ApplicationSupport/text/JsonText.h"
#include "ServiceHosts.h"
#include "capture/card/reader/SmartCardReaderThread.h"
#include "services/accountcentre/MophAccountCenterLogin.h"
#include "station/dialogs/RemoveSmartCardNoticeFormUnit.h"
#include "station/mainform/MainFormUnit.h"
#include "tests/capture/card/reader/SmartCardReaderTestSupport.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/OfficerIdentificationDriver.h"
#include "tests/support/PcscdBenchFixture.h"
#include "tests/support/StationFolder.h"

namespace mirun {
namespace {

using namespace std::chrono_literals;
using test::RecordedRequest;

constexpr char kOfficerCid[] = "1101700230708";
constexpr char kRightPin[] = "739146";
constexpr char kWrongPin[] = "205813";
constexpr char kProviderToken[] = "PROVIDER-TOKEN-5f1c";
constexpr char kDeviceRefusal[] = "ไม่พบรหัสอุปกรณ์นี้ในระบบ";

// The default fixture card with a citizen ID whose check digit is wrong.
test::ThaiIdCardModel CardWithWrongCheckDigit() {
    test::ThaiIdCardFixture fixture = test::DefaultThaiIdCardFixture();
    fixture.citizenId = "1101700230709";
    return test::ThaiIdCardModel(test::ThaiIdCardImage(fixture));
}

using OfficerIdentificationPcscdTest = test::WorkflowPcscdFixture;

TEST_F(OfficerIdentificationPcscdTest, OfficerIsIdentifiedThroughEveryDetourAndTheStationWaits) {
    // The device id is missing: the settings form comes until both values are saved.
    SetHosVariable("hospital_code", "12345");
    services_->RefuseNextLogin();
    services_->AcceptOfficer(kOfficerCid, kRightPin, kProviderToken);
    services_->AnswerDeviceToken("", kDeviceRefusal);

    auto form = std::make_unique<TMainForm>();
    test::OfficerIdentificationDriver officer(*form);
    officer.settingsAnswers = {{.save = false}, {"12345", "IDP-DEVICE-1"}};
    officer.beforeCardDialog = [&](int dialog) {
        // A card whose check digit is wrong first, then the officer's own.
        if (dialog == 0) {
            Bench().InsertCard(CardWithWrongCheckDigit());
        } else if (dialog == 1) {
            Bench().InsertCard(test::FixtureCard());
        }
    };
    officer.pins = {kWrongPin, kRightPin};
    officer.takeCardOut = [&] { Bench().RemoveCard(); };

    ASSERT_TRUE(officer.Run()) << testing::PrintToString(officer.steps);
    EXPECT_FALSE(officer.timedOut);
    EXPECT_FALSE(officer.terminated);

    // The steps in order: settings twice, a refused and a good login, the wrong card read
    // again at once without a PIN, the wrong PIN answered by the message and another read.
    EXPECT_EQ(officer.steps,
              (std::vector<std::string>{"settings", "settings", "login", "login", "card", "card",
                                        "pin", "message", "card", "pin", "notice"}));
    EXPECT_EQ(officer.settingsShown.front(), (std::pair<std::string, std::string>{"12345", ""}));
    EXPECT_EQ(officer.cardCaptions.front(), "กรุณาเสียบบัตรประชาชนของเจ้าหน้าที่");
    ASSERT_FALSE(officer.messages.empty());
    EXPECT_EQ(officer.messages.back(), "ไม่ใช่เจ้าหน้าที่พิสูจน์ตัวตน หรือ รหัส PIN Code ใส่ไม่ถูกต้อง");
    for (const std::string& shown : officer.pinDisplays) {
        EXPECT_EQ(shown.find_first_of("0123456789"), std::string::npos) << shown;
    }

    // The account centre: its key, the refused token request, the good one.
    const std::vector<RecordedRequest> accountCentre =
        services_->RequestsTo(service_hosts::kAccountCentreHost);
    ASSERT_EQ(accountCentre.size(), 3u);
    EXPECT_EQ(accountCentre[0].method, "GET");
    EXPECT_EQ(accountCentre[1].method, "POST");
    EXPECT_EQ(accountCentre[2].method, "POST");

    // The identity API: the wrong PIN, the right one, then the device token.
    const std::vector<RecordedRequest> identityApi =
        services_->RequestsTo(service_hosts::kIdentityApiHost);
    ASSERT_EQ(identityApi.size(), 3u);
    const std::string providerBody = R"({"organization_code":"12345",)"
                                     R"("idp_device_token":"IDP-DEVICE-1","cid":"1101700230708",)"
                                     R"("pin_code":")";
    EXPECT_EQ(identityApi[0].target, "/idp/api/token?Action=GetProviderAccessToken");
    EXPECT_EQ(identityApi[0].body, providerBody + kWrongPin + "\"}");
    EXPECT_EQ(identityApi[1].target, "/idp/api/token?Action=GetProviderAccessToken");
    EXPECT_EQ(identityApi[1].body, providerBody + kRightPin + "\"}");
    EXPECT_EQ(identityApi[2].target, "/idp/api/token?Action=GetDeviceAccessToken");
    EXPECT_EQ(identityApi[2].body,
              R"({"organization_code":"12345","idp_device_token":"IDP-DEVICE-1"})");
    for (const RecordedRequest& request : identityApi) {
        EXPECT_EQ(request.Header("Authorization"), "Bearer " + services_->accountCentreToken);
    }

    // The log shows the requests with the PIN masked, and no PIN or token anywhere.
    EXPECT_TRUE(log_.Contains(R"({"organization_code":"12345","idp_device_token":"***",)"
                              R"("cid":"1101700230708","pin_code":"***"})"));
    for (const test::LogLine& line : log_.Lines()) {
        for (const std::string& secret :
             {std::string(kRightPin), std::string(kWrongPin), std::string(kProviderToken),
              services_->accountCentreToken, MophAccountPasswordHash()}) {
            EXPECT_EQ(line.text.find(secret), std::string::npos) << line.text;
        }
    }

    // The officer on the header bar, the tokens held, the red box for the missing device token.
    EXPECT_EQ(form->OfficerLabel->text().toStdString(), "นายสมชาย ใจดี  [12345]");
    EXPECT_FALSE(form->OfficerImage->pixmap().isNull());
    EXPECT_EQ(form->ProviderAccessToken(), kProviderToken);
    EXPECT_EQ(form->IDPDeviceAccessToken(), "");
    EXPECT_TRUE(form->ErrorGroupBox->isVisible());
    EXPECT_EQ(form->ErrorMemo->toPlainText().toStdString(), kDeviceRefusal);

    // The notice closed when the card was pulled; the station waits for a person's card.
    EXPECT_EQ(TRemoveSmartCardNoticeForm::ShownForm(), nullptr);
    EXPECT_TRUE(form->Panel1->isVisible());
    EXPECT_TRUE(form->InsertPersonSmartCardNotifyPanel->isVisible());
    EXPECT_EQ(form->InsertPersonSmartCardNotifyPanel->text().toStdString(),
              "กรุณาเสียบบัตรประชาชนในเครื่องอ่านบัตร");
    // The notice lies over the card-data box: both fill the same cell.
    auto* cardArea =
        qobject_cast<QGridLayout*>(form->PersonSmartCardGroupBox->parentWidget()->layout());
    ASSERT_NE(cardArea, nullptr);
    EXPECT_EQ(form->InsertPersonSmartCardNotifyPanel->parentWidget(),
              form->PersonSmartCardGroupBox->parentWidget());
    int noticeCell[4];
    int boxCell[4];
    cardArea->getItemPosition(cardArea->indexOf(form->InsertPersonSmartCardNotifyPanel),
                              &noticeCell[0], &noticeCell[1], &noticeCell[2], &noticeCell[3]);
    cardArea->getItemPosition(cardArea->indexOf(form->PersonSmartCardGroupBox), &boxCell[0],
                              &boxCell[1], &boxCell[2], &boxCell[3]);
    EXPECT_TRUE(std::equal(noticeCell, noticeCell + 4, boxCell));
    TSmartCardReaderThread* reader = TSmartCardReaderThread::GetSmartCardReaderThread();
    EXPECT_TRUE(reader->CardReadDoneEvent.Assigned());
    EXPECT_TRUE(reader->CardInsertEvent.Assigned());
    EXPECT_TRUE(reader->CardRemoveEvent.Assigned());
    EXPECT_TRUE(reader->UILogEvent.Assigned());
    EXPECT_TRUE(reader->CanReadPicture);
    EXPECT_EQ(reader->ProgressBar.data(), form->ImageProgressBar);
    EXPECT_TRUE(reader->Connector() != nullptr && reader->Connector()->Opened());

    // The handlers belong to the form: none is left to call once it is gone.
    form.reset();
    EXPECT_FALSE(reader->CardReadDoneEvent.Assigned());
    EXPECT_FALSE(reader->CardInsertEvent.Assigned());
    EXPECT_FALSE(reader->CardRemoveEvent.Assigned());
    EXPECT_FALSE(reader->UILogEvent.Assigned());
    EXPECT_TRUE(reader->ProgressBar.isNull());
}

// A step that fails after the provider token came starts the identification over; each pass
// starts from nothing, so a wrong PIN on the new pass is refused as on the first.
TEST_F(OfficerIdentificationPcscdTest, ARestartedIdentificationKeepsNoTokenOfTheFailedPass) {
    SetHosVariable("hospital_code", "12345");
    SetHosVariable("idp_device_id", "IDP-DEVICE-1");
    services_->AcceptOfficer(kOfficerCid, kRightPin, kProviderToken);
    services_->AnswerDeviceToken("DEVICE-TOKEN-1");

    auto form = std::make_unique<TMainForm>();
    test::OfficerIdentificationDriver officer(*form);
    officer.beforeCardDialog = [&](int dialog) {
        if (dialog == 0) {
            Bench().InsertCard(test::FixtureCard());
        }
    };
    officer.pins = {kRightPin, kWrongPin, kRightPin};
    officer.takeCardOut = [&] { Bench().RemoveCard(); };
    // The notice fails once, after the first pass got its token.
    TMainFormDialogs& dialogs = form->Dialogs();
    bool failed = false;
    dialogs.WaitForCardRemoval = [&, next = dialogs.WaitForCardRemoval] {
        if (!std::exchange(failed, true)) {
            throw std::runtime_error("notice failed");
        }
        next();
    };

    ASSERT_TRUE(officer.Run()) << testing::PrintToString(officer.steps);
    EXPECT_EQ(officer.steps, (std::vector<std::string>{"login", "card", "pin", "login", "card",
                                                       "pin", "message", "card", "pin", "notice"}));
    std::vector<std::string> pinsSent;
    for (const RecordedRequest& request : services_->RequestsTo(service_hosts::kIdentityApiHost)) {
        if (request.target.ends_with("GetProviderAccessToken")) {
            pinsSent.push_back(JsonMemberText(ParseJsonOrNull(request.body), "pin_code"));
        }
    }
    EXPECT_EQ(pinsSent, (std::vector<std::string>{kRightPin, kWrongPin, kRightPin}));
    EXPECT_EQ(form->ProviderAccessToken(), kProviderToken);
}

}  // namespace
}  // namespace mirun

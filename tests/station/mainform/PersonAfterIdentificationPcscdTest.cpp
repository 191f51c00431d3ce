// The person road as the real officer identification leaves it: the officer's card, PIN and
// notice through the station's dialogs, then a person's card in the reader after the officer's.
#include <memory>

#include <gtest/gtest.h>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ApplicationSupport/settings/SettingsStore.h"
#include "ApplicationSupport/text/JsonText.h"
#include "ServiceHosts.h"
#include "capture/card/reader/SmartCardReaderThread.h"
#include "station/mainform/MainFormUnit.h"
#include "tests/capture/face/FaceCaptureTestSupport.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/OfficerIdentificationDriver.h"
#include "tests/support/PcscdBenchFixture.h"
#include "tests/support/StationFolder.h"
#include "tests/support/TestClock.h"
#include "tools/standin/card/ThaiIdCardFixture.h"

namespace mirun {
namespace {

using namespace std::chrono_literals;
using test::ScriptedReply;

// The officer and the person have different CIDs, so the card-status body can show which card was
// checked.
constexpr char kOfficerCid[] = "1101700230708";
constexpr char kPin[] = "739146";
constexpr char kPersonCid[] = "3100500123458";

// A fixture that adds a test clock and a form owned for the whole test.
class PersonAfterIdentificationPcscdTest : public test::WorkflowPcscdFixture {
protected:
    // form_ is destroyed first, while the base fixture's bench and services are still running.
    void TearDown() override {
        form_.reset();
        WorkflowPcscdFixture::TearDown();
    }

    test::TestClock clock_;
    std::unique_ptr<TMainForm> form_;
};

TEST_F(PersonAfterIdentificationPcscdTest, APersonCardAfterTheOfficersOpensTheChecks) {
    SetHosVariable("hospital_code", "12345");
    SetHosVariable("idp_device_id", "IDP-DEVICE-1");
    // Sets up the services to accept this officer's CID and PIN and to return this provider token.
    services_->AcceptOfficer(kOfficerCid, kPin, "PROVIDER-TOKEN-1");
    services_->AnswerDeviceToken("DEVICE-TOKEN-1");
    test::HttpsStandIn& standIn = services_->standIn;
    // With result 2, the eKYC label is expected to end in ": 2".
    standIn.Reply({"POST", "/idp/api/check_ekyc", service_hosts::kIdentityApiHost},
                  ScriptedReply::Json(R"({"MessageCode":200,"result":2})"));
    standIn.Reply(
        {"POST", "/api/v1/verify/card-status", service_hosts::kCardStatusHost},
        ScriptedReply::Json(R"({"status":"success","data":{"status":true,"desc":"OK"}})"));

    // Both cards start from the same default fixture; the person's card differs only in its CID
    // and Thai name.
    const test::ThaiIdCardFixture officerCard = test::DefaultThaiIdCardFixture();
    test::ThaiIdCardFixture personCard = test::DefaultThaiIdCardFixture();
    personCard.citizenId = kPersonCid;
    personCard.thaiName = "นางสาว#มาลี##ศรีสุข";
    form_ = std::make_unique<TMainForm>(nullptr, clock_);
    test::OfficerIdentificationDriver officer(*form_);
    // The officer card goes into the reader only before the first card dialog, the one numbered 0.
    officer.beforeCardDialog = [&](int dialog) {
        if (dialog == 0) {
            Bench().InsertCard(test::ThaiIdCardModel(test::ThaiIdCardImage(officerCard)));
        }
    };
    officer.pins = {kPin};
    // At the notice the officer's card goes out; then the person's goes in.
    officer.takeCardOut = [&] { Bench().RemoveCard(); };
    // On failure, the steps the driver went through are printed.
    ASSERT_TRUE(officer.Run()) << testing::PrintToString(officer.steps);
    // The person's card goes in only after the identification has finished.
    Bench().InsertCard(test::ThaiIdCardModel(test::ThaiIdCardImage(personCard)));

    // Polls for up to 20 s until both the person's CID is shown and the laser step is open.
    ASSERT_TRUE(test::ProcessEventsUntil(
        [&] {
            return form_->PersonCIDEdit->text().toStdString() == kPersonCid &&
                   !form_->LaserGroupBox->isHidden();
        },
        20s));
    EXPECT_EQ(form_->PersonFNameEdit->text(), "มาลี");
    EXPECT_FALSE(form_->PersonImage->pixmap().isNull());
    EXPECT_TRUE(form_->InsertPersonSmartCardNotifyPanel->isHidden());
    EXPECT_EQ(form_->eKYCStatusLabel->text().toStdString(), "มีข้อมูลการทำ eKYC แล้ว : 2");

    // The code is typed with dashes. Exactly one card-status request must follow, carrying the
    // person's CID and not the officer's.
    form_->PersonLaserCodeEdit->setText("JT1-2345678-90");
    form_->ValidateLaserButton->click();
    EXPECT_EQ(form_->LaserStatusLabel->text(), "OK");
    EXPECT_FALSE(form_->PhoneGroupBox->isHidden());
    const auto checks = services_->RequestsTo(service_hosts::kCardStatusHost);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(JsonMemberText(ParseJsonOrNull(checks[0].body), "id_card"), kPersonCid);
}

}  // namespace
}  // namespace mirun

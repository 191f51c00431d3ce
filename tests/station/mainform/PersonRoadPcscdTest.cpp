// The person road on the main form, from the card to the result form: a real pcscd with the
// virtual card, the file camera with the face library, and HTTPS stand-ins for every service.
#include <QApplication>
#include <QCheckBox>
#include <QTimer>

#include <gmock/gmock.h>

#include <QListWidget>
#include "ApplicationSupport/crypto/WekEncryptionUtil.h"
#include "ApplicationSupport/time/ThaiDate.h"
#include "ApplicationSupport/ui/MessageBox.h"
#include "capture/face/camera/FileCamera.h"
#include "capture/face/forms/KavixPatientFaceRecognitionFaceLiveCaptureFrame2Unit.h"
#include "station/mainform/MainFormUnit.h"
#include "station/result/AALQRCodeNotifyFormUnit.h"
#include "tests/station/mainform/PersonRoadFixture.h"
#include "tests/support/QRCodeReading.h"
#include "tools/standin/face/FaceFixtures.h"
#include "tools/standin/face/LiveHeadFixture.h"

namespace mirun {
namespace {

using namespace std::chrono_literals;
using test::BangkokPerson;
using test::BodyOf;
using test::RecordedRequest;
using test::ScriptedReply;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::SizeIs;

std::vector<std::string> Paths(const std::vector<RecordedRequest>& requests,
                               const std::string& skip) {
    std::vector<std::string> paths;
    for (const RecordedRequest& request : requests) {
        if (request.Path() != skip) {
            paths.push_back(request.Path());
        }
    }
    return paths;
}

std::vector<std::string> Keys(const OrderedJson& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) {
        keys.push_back(it.key());
    }
    return keys;
}

TAALQRCodeNotifyForm* ShownResultForm() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* form = dynamic_cast<TAALQRCodeNotifyForm*>(widget);
            form != nullptr && form->isVisible()) {
            return form;
        }
    }
    return nullptr;
}

TPersonWebcamCaptureForm* ShownCaptureForm() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* form = dynamic_cast<TPersonWebcamCaptureForm*>(widget);
            form != nullptr && form->isVisible()) {
            return form;
        }
    }
    return nullptr;
}

class PersonRoadPcscdTest : public test::PersonRoadFixture {};

TEST_F(PersonRoadPcscdTest, AcceptedRegistrationFromCardToQrCode) {
    // The real capture dialog on the file camera, and the real result form.
    test::TempDir scenes;
    // A head that turns and blinks as a live person does: the capture gate refuses a photo.
    const std::filesystem::path scene = test::WriteLiveHeadFrames(scenes / "live-head");
    const test::ScopedFileCamera camera(scene);
    SetHosVariable("TKavixPatientFaceRecognitionFaceLiveCaptureFrame2:AutoStartCheckBox", "Y");
    form_->Dialogs().CaptureWebcam = [](const std::string& cid) {
        return TPersonWebcamCaptureForm::DoShowForm(cid);
    };
    form_->Dialogs().ShowResult = ShowRegistrationResult;

    const test::ThaiIdCardFixture person = BangkokPerson();
    InsertPerson(person);
    EXPECT_EQ(form_->PersonFNameEdit->text(), "สมชาย");
    CheckLaser();
    EXPECT_EQ(form_->LaserStatusLabel->text(), "ข้อมูลตรงกัน");
    EXPECT_EQ(form_->LaserStatusLabel->palette().color(QPalette::WindowText), QColor(0, 128, 0));
    ASSERT_FALSE(form_->PhoneGroupBox->isHidden());

    // The officer picks the first face crop the capture offers.
    test::LoopAgent officer(
        [] {
            TPersonWebcamCaptureForm* dialog = ShownCaptureForm();
            if (dialog == nullptr) {
                return false;
            }
            auto* frame = dialog->FKavixPatientFaceRecognitionFaceLiveCaptureFrame;
            if (frame->CID().empty() || !frame->Capturing() || frame->ImageEnMView1->count() == 0) {
                return false;
            }
            emit frame->ImageEnMView1->itemClicked(frame->ImageEnMView1->item(0));
            return true;
        },
        90s,
        [] {
            if (TPersonWebcamCaptureForm* dialog = ShownCaptureForm()) {
                dialog->FKavixPatientFaceRecognitionFaceLiveCaptureFrame->DoStop();
                dialog->CloseButtonClick();
            }
        });
    form_->PersonPhoneEdit->setText("081-234-5678");
    form_->ValidatePhoneButton->click();
    ASSERT_TRUE(officer.Done()) << "no face crop within the time limit";
    EXPECT_EQ(form_->PersonPhoneEdit->text(), "0812345678");
    ASSERT_FALSE(form_->RegisterButton->isHidden());
    EXPECT_THAT(form_->ImageLabel->text().toStdString(), HasSubstr(" x "));
    const std::string cameraName = FileCamera::CameraName(scene);
    EXPECT_EQ(LastWebCamName.Get(), cameraName);

    // The result form, as the person sees it once the kiosk registration went out.
    std::string decoded;
    QString similarityText;
    QColor similarityColour;
    test::LoopAgent person2(
        [&] {
            TAALQRCodeNotifyForm* result = ShownResultForm();
            if (result == nullptr || Journal("/api/v1/kiosk-register").empty()) {
                return false;
            }
            EXPECT_TRUE(result->windowState() & Qt::WindowMaximized);
            EXPECT_EQ(result->TokenCodeEdit->text(), "K482913");
            decoded = test::DecodeQRCode(result->QRCodePicture());
            similarityText = result->SimilaritLabel->text();
            similarityColour = result->SimilaritLabel->palette().color(QPalette::WindowText);
            result->CloseButton->click();
            return true;
        },
        30s,
        [] {
            if (TAALQRCodeNotifyForm* result = ShownResultForm()) {
                result->close();
            }
        });
    WaitPastPressSpacing();
    form_->RegisterButton->click();
    ASSERT_TRUE(person2.Done());
    EXPECT_EQ(decoded, "AAL-QR-RESULT-1");
    EXPECT_EQ(similarityText, "90.0 %");
    EXPECT_EQ(similarityColour, QColor(0, 128, 0));
    EXPECT_THAT(messages_, IsEmpty());
    EXPECT_FALSE(QApplication::overrideCursor());

    // The journal: the immunisation target runs on its own thread, the rest in this order.
    ASSERT_TRUE(TUpdateThread::WaitForThreads(30s));
    const auto journal = Journal();
    EXPECT_THAT(Paths(journal, "/api/SendImmunizationTarget"),
                ElementsAre("/idp/api/check_ekyc", "/api/v1/verify/card-status",
                            "/api/process_images", "/idp/api/register_identity", "/api/v1/sessions",
                            "/api/v1/kiosk-register", "/idp/api/token"));

    const auto laser = Journal("/api/v1/verify/card-status");
    ASSERT_THAT(laser, SizeIs(1));
    EXPECT_EQ(laser[0].body,
              R"({"secret_key":"Nk4Tp9Wq2Lx7Vr3Hs8Jd1Fb6Zm0Yc5Ge2Ua7Ko4P",)"
              R"("client_id":"3b1de7a0-58c4-4e92-9f6d-0c7b3a9e5d21","id_card":"1101700230708",)"
              R"("laser_code":"JT1234567890","first_name":"สมชาย","last_name":"ใจดี",)"
              R"("birth_date":"1987-01-15"})");
    EXPECT_FALSE(laser[0].Header("Authorization"));

    const auto immunisation = Journal("/api/SendImmunizationTarget");
    ASSERT_THAT(immunisation, SizeIs(1));
    EXPECT_EQ(immunisation[0].Header("Authorization"),
              std::string("Bearer ") + test::kMophAccessToken);
    EXPECT_EQ(immunisation[0].body,
              R"({"hospital":{"hospital_code":"12345","hospital_name":"Hospital : 12345",)"
              R"("his_identifier":"Kavix"},"from_kyc":true,"target":[{"cid":"1101700230708",)"
              R"("prefix":"นาย","first_name":"สมชาย","last_name":"ใจดี","birth_date":"1987-01-15",)"
              R"("gender":1,"moo":45,"chw_code":"10","amp_code":"39","tmb_code":"01",)"
              R"("mobile_phone":"0812345678","person_type_id":5,"person_risk_type_id":501,)"
              R"("need_vaccine":"N","vaccine_eligible":"N"}]})");

    const auto images = Journal("/api/process_images");
    const auto registration = Journal("/idp/api/register_identity");
    ASSERT_THAT(images, SizeIs(1));
    ASSERT_THAT(registration, SizeIs(1));
    EXPECT_FALSE(images[0].Header("Authorization"));
    EXPECT_EQ(registration[0].Header("Authorization"),
              std::string("Bearer ") + test::kMophAccessToken);
    EXPECT_EQ(registration[0].Header("Content-Type"), "application/json");
    const OrderedJson body = BodyOf(registration[0]);
    EXPECT_THAT(Keys(body), ElementsAre("person_smartcard", "provider_token", "idp_device_token",
                                        "person_image_jpg_base64", "webcam_name", "client_version",
                                        "library_version"));
    EXPECT_THAT(Keys(body["person_smartcard"]),
                ElementsAre("cid", "prefix", "first_name", "last_name", "birth_date", "gender_id",
                            "mobile_phone", "address_line1", "address_line2", "address_line3",
                            "prefix_eng", "first_name_eng", "last_name_eng", "province_name",
                            "district_name", "tambol_name", "image_jpg_base64"));
    EXPECT_EQ(body["person_smartcard"]["district_name"], "เขตวัฒนา");
    EXPECT_EQ(body["person_smartcard"]["tambol_name"], "คลองเตยเหนือ");
    EXPECT_EQ(body["person_smartcard"]["gender_id"], 1);
    EXPECT_EQ(body["provider_token"], test::kProviderToken);
    EXPECT_EQ(body["idp_device_token"], "DEVICE-1");
    EXPECT_EQ(body["webcam_name"], cameraName);
    EXPECT_EQ(body["client_version"], "Pravelo : " + form_->CurrentApplicationVersion());
    EXPECT_TRUE(body["library_version"].is_number_integer());
    EXPECT_EQ(body["person_smartcard"]["image_jpg_base64"],
              StreamToBase64(test::FixturePhotoJpeg()));
    // The webcam picture went fitted into 600 x 600, the same text to both requests.
    const std::string fitted = body["person_image_jpg_base64"].get<std::string>();
    EXPECT_EQ(BodyOf(images[0])["image2"], fitted);
    EXPECT_EQ(BodyOf(images[0])["image1"], body["person_smartcard"]["image_jpg_base64"]);
    const QByteArray fittedJpeg = QByteArray::fromBase64(QByteArray::fromStdString(fitted));
    const QImage fittedPicture = QImage::fromData(fittedJpeg, "JPEG");
    EXPECT_EQ(std::max(fittedPicture.width(), fittedPicture.height()), 600);

    // The station is ready for the next card, with a fresh provider token.
    EXPECT_EQ(loginChecks_, 1);
    EXPECT_FALSE(form_->InsertPersonSmartCardNotifyPanel->isHidden());
    EXPECT_EQ(form_->InsertPersonSmartCardNotifyPanel->text(), "กรุณาเสียบบัตรประชาชนในเครื่องอ่านบัตร");
    EXPECT_TRUE(form_->LaserGroupBox->isHidden());
    EXPECT_TRUE(form_->RegisterButton->isHidden());
    EXPECT_TRUE(form_->ConfirmFaceButton->isHidden());
    EXPECT_EQ(form_->AALToken(), "AAL-QR-RESULT-1");

    // No secret and no picture reaches the log.
    for (const std::string& secret :
         {std::string(test::kProviderToken), std::string(test::kMophAccessToken),
          std::string("AAL-QR-RESULT-1"), std::string("K482913"), std::string("SESSION-T"),
          std::string("Nk4Tp9Wq2Lx7Vr3Hs8Jd1Fb6Zm0Yc5Ge2Ua7Ko4P"), fitted.substr(0, 60)}) {
        EXPECT_FALSE(log_->Contains(secret)) << secret;
    }
    // The registration reply is logged by its first 50 characters, cut between two of them.
    const std::string cut = R"(Receive Response : {"MessageCode":200,"Message":"ลงทะเบียนสำเร็จแล้วเ)";
    const auto messages = log_->Messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), cut), messages.end());
}

// The card-status replies, each for the card it is about; every check is a click on the
// laser step's button.
TEST_F(PersonRoadPcscdTest, LaserRepliesOpenThePhoneStepOnlyForAMatch) {
    const std::string refused = R"({"status":"success","data":{"status":false,"desc":"D"}})";
    struct Case {
        const char* name;
        const char* birthDate;  // as the card holds it, Buddhist era
        ScriptedReply reply;
        std::vector<std::string> sentDates;
        std::string label;
        bool passed;
        std::vector<bool> reportsWithReply;  // one entry per report
        bool htmlShown;
    };
    const Case cases[] = {
        {"match",
         "25300115",
         ScriptedReply::Json(R"({"status":"success","data":{"status":true,"desc":"D"}})"),
         {"1987-01-15"},
         "D",
         true,
         {},
         false},
        {"refused, full date",
         "25300115",
         ScriptedReply::Json(refused),
         {"1987-01-15"},
         "D",
         false,
         {true},
         false},
        {"refused, month without day",
         "25300100",
         ScriptedReply::Json(refused),
         {"1987-01-00", "1987-00-00"},
         "D",
         false,
         {true, true},
         false},
        {"refused, no month",
         "25300000",
         ScriptedReply::Json(refused),
         {"1987-00-00"},
         "D",
         false,
         {true},
         false},
        {"service failure",
         "25300115",
         ScriptedReply::Json(R"({"status":"fail","message":"M"})"),
         {"1987-01-15"},
         "M",
         false,
         {false},
         false},
        {"success without data",
         "25300115",
         ScriptedReply::Json(R"({"status":"success"})"),
         {"1987-01-15"},
         "",
         false,
         {},
         false},
        {"html, full date",
         "25300115",
         ScriptedReply::Text("<html>busy</html>", 502, "text/html"),
         {"1987-01-15"},
         "Invalid response",
         false,
         {},
         true},
        {"html, no day",
         "25300100",
         ScriptedReply::Text("<html>busy</html>", 502, "text/html"),
         {"1987-01-00"},
         "Invalid response",
         true,
         {},
         true},
        // A network failure is no pass, whatever the card, and the check is not sent again.
        {"no reply, no day",
         "25300100",
         ScriptedReply::CloseWithoutAnswer(),
         {"1987-01-00"},
         "Invalid response",
         false,
         {},
         false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string cid = test::CitizenId("110170023" + std::to_string(100 + n++));
        InsertPerson(BangkokPerson(cid, c.birthDate));
        const std::size_t before = Journal().size();
        const std::size_t reportsBefore = Reports().size();
        const std::size_t htmlBefore = htmlShown_.size();
        standIn_->Reply({"POST", "/api/v1/verify/card-status", test::kCardStatus}, c.reply);

        CheckLaser();

        std::vector<std::string> dates;
        const auto journal = Journal();
        for (std::size_t i = before; i < journal.size(); ++i) {
            if (journal[i].Path() == "/api/v1/verify/card-status") {
                dates.push_back(JsonMemberText(BodyOf(journal[i]), "birth_date"));
                EXPECT_EQ(JsonMemberText(BodyOf(journal[i]), "id_card"), cid);
            }
        }
        EXPECT_EQ(dates, c.sentDates);
        EXPECT_EQ(form_->LaserStatusLabel->text().toStdString(), c.label);
        EXPECT_EQ(form_->PhoneGroupBox->isHidden(), !c.passed);
        EXPECT_EQ(form_->LaserStatusLabel->palette().color(QPalette::WindowText),
                  c.passed ? QColor(0, 128, 0) : QColor(255, 0, 0));
        const auto reports = Reports();
        std::vector<bool> withReply;
        for (std::size_t i = reportsBefore; i < reports.size(); ++i) {
            withReply.push_back(HasMember(reports[i], "vr"));
            EXPECT_EQ(JsonMemberText(reports[i], "id_card"), cid);
            EXPECT_EQ(JsonMemberText(reports[i], "raw"), c.birthDate);
        }
        EXPECT_EQ(withReply, c.reportsWithReply);
        EXPECT_EQ(htmlShown_.size() > htmlBefore, c.htmlShown);
        EXPECT_EQ(form_->NoValidBirthDateLabel->isHidden(), std::string(c.birthDate) == "25300115");
    }
    EXPECT_FALSE(QApplication::overrideCursor());
}

TEST_F(PersonRoadPcscdTest, LaserCheckAsksWithTheValuesOfTheClickAndOnlyOnce) {
    InsertPerson(BangkokPerson());
    // Four characters are not a laser code.
    CheckLaser("JT-12");
    EXPECT_THAT(messages_, ElementsAre("กรุณาระบุรหัส หลังบัตร"));
    EXPECT_EQ(form_->PersonLaserCodeEdit->text(), "JT12");

    // While the check waits out its spacing (the first events it lets through), the officer
    // edits the code and clicks again.
    QTimer::singleShot(0ms, [this] {
        form_->PersonLaserCodeEdit->setText("XX9999999999");
        form_->ValidateLaserButton->click();
    });
    CheckLaser("jt1-2345678-90");
    const auto checks = Journal("/api/v1/verify/card-status");
    ASSERT_THAT(checks, SizeIs(1));
    EXPECT_EQ(JsonMemberText(BodyOf(checks[0]), "laser_code"), "JT1234567890");
    EXPECT_FALSE(form_->PhoneGroupBox->isHidden());
    EXPECT_FALSE(log_->Contains("Nk4Tp9Wq2Lx7Vr3Hs8Jd1Fb6Zm0Yc5Ge2Ua7Ko4P"));

    // The phone step keeps the ten digits; anything else goes no further.
    form_->PersonPhoneEdit->setText("12-345");
    form_->ValidatePhoneButton->click();
    EXPECT_EQ(form_->PersonPhoneEdit->text(), "12345");
    EXPECT_TRUE(form_->WebcamGroupBox->isHidden());
    EXPECT_THAT(captureCids_, IsEmpty());
    form_->PersonPhoneEdit->setText("081-234-5678");
    form_->ValidatePhoneButton->click();
    EXPECT_FALSE(form_->WebcamGroupBox->isHidden());
    EXPECT_THAT(captureCids_, ElementsAre("1101700230708"));

    // Taking the card out closes the later steps and keeps the card data on the screen.
    Bench().RemoveCard();
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return form_->PhoneGroupBox->isHidden(); }, 10s));
    EXPECT_TRUE(form_->RegisterButton->isHidden());
    EXPECT_TRUE(form_->WebcamGroupBox->isHidden());
    EXPECT_EQ(form_->PersonCIDEdit->text(), "1101700230708");
    EXPECT_TRUE(form_->PersonLaserCodeEdit->text().isEmpty());
}

TEST_F(PersonRoadPcscdTest, RegistrationRepliesAndTheOfficerOverride) {
    CompleteChecks(BangkokPerson());
    const auto registrations = [this] { return Journal("/idp/api/register_identity").size(); };

    // A virtual camera: message C; only the immunisation target goes out. (The laser check
    // took longer than the press spacing.)
    LastWebCamName.Set("OBS Virtual Camera");
    form_->RegisterButtonClick();
    EXPECT_EQ(form_->ErrorMemo->toPlainText().toStdString(),
              "กรุณาปรับมุมกล้องใหม่ เนื่องจากคุณภาพของรูปถ่ายยังไม่ผ่านเกณฑ์ C");
    ASSERT_TRUE(TUpdateThread::WaitForThreads(30s));
    EXPECT_THAT(Journal("/api/process_images"), IsEmpty());
    EXPECT_THAT(Journal("/api/SendImmunizationTarget"), SizeIs(1));
    LastWebCamName.Set("Integrated Camera");
    form_->UpdateMOPHICCheck->setChecked(false);

    // A second press at once is refused and sends nothing.
    const std::size_t sent = Journal().size();
    form_->RegisterButtonClick();
    EXPECT_EQ(Journal().size(), sent);
    EXPECT_THAT(messages_, ElementsAre("กรุณารอสักครู่ก่อน"));
    messages_.clear();

    // Quality 9.5: message A and the confirm button; nothing more without the override.
    WaitPastPressSpacing();
    standIn_->ReplyOnce({"POST", "/api/process_images", test::kIdentityApi},
                        ScriptedReply::Json(R"({"image_quality":"9.5"})"));
    form_->RegisterButtonClick();
    EXPECT_EQ(form_->ErrorMemo->toPlainText().toStdString(),
              "กรุณาปรับมุมกล้องใหม่ เนื่องจากคุณภาพของรูปถ่ายยังไม่ผ่านเกณฑ์ A");
    EXPECT_FALSE(form_->ConfirmFaceButton->isHidden());
    EXPECT_EQ(registrations(), 0u);

    // A reply without a usable similarity is refused, whatever else it says.
    WaitPastPressSpacing();
    standIn_->ReplyOnce(
        {"POST", "/idp/api/register_identity", test::kIdentityApi},
        ScriptedReply::Json(R"({"MessageCode":200,"result":"R","token_key_code":"K"})"));
    form_->RegisterButtonClick();
    EXPECT_THAT(form_->ErrorMemo->toPlainText().toStdString(), HasSubstr("smartcard_similarity"));
    EXPECT_THAT(results_, IsEmpty());
    EXPECT_TRUE(form_->AALToken().empty());

    // Similarity 0.8: the message with 80.00, one report, the confirm button.
    WaitPastPressSpacing();
    standIn_->ReplyOnce(
        {"POST", "/idp/api/register_identity", test::kIdentityApi},
        ScriptedReply::Json(R"({"MessageCode":200,"result":"R","token_key_code":"K",)"
                            R"("smartcard_similarity":0.8})"));
    const std::size_t reportsBefore = Reports().size();
    form_->RegisterButtonClick();
    ASSERT_THAT(messages_, SizeIs(1));
    EXPECT_THAT(messages_[0], HasSubstr("< 85% [80.00]"));
    EXPECT_FALSE(form_->ConfirmFaceButton->isHidden());
    EXPECT_THAT(results_, IsEmpty());
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), reportsBefore + 1);
    EXPECT_EQ(JsonMemberText(reports.back(), "err"), messages_[0]);
    EXPECT_EQ(JsonMemberText(reports.back(), "id_card"), "1101700230708");
    messages_.clear();

    // A wrong one-time code: no override.
    answer_ = [] { return std::optional<std::string>("000000x"); };
    form_->ConfirmFaceButton->click();
    EXPECT_THAT(messages_, ElementsAre("รหัสไม่ถูกต้อง"));
    EXPECT_FALSE(form_->OfficerOverride());
    EXPECT_THAT(inputs_, ElementsAre("กรุณาใส่รหัส OTP ที่ส่งไปยังMirunของท่าน|OTP"));
    messages_.clear();

    // The code pushed to the officer's app: the override, and the next press is accepted.
    answer_ = [this] { return std::optional<std::string>(PushedCode()); };
    form_->ConfirmFaceButton->click();
    EXPECT_THAT(messages_, IsEmpty());
    EXPECT_TRUE(form_->OfficerOverride());
    EXPECT_TRUE(form_->ConfirmFaceButton->isHidden());
    const auto pushes = Journal(test::kMessagingWebhookPath);
    ASSERT_THAT(pushes, SizeIs(2));
    EXPECT_EQ(BodyOf(pushes.back())["target_cid"], OrderedJson::array({test::kOfficerCid}));
    EXPECT_EQ(JsonMemberText(BodyOf(pushes.back()), "message_title"), "แจ้งเตือนรหัส OTP ยืนยันบุคคล");
    const std::string code = PushedCode();
    EXPECT_EQ(code.size(), 6u);
    EXPECT_FALSE(log_->Contains("KYC OTP Code : " + code));

    WaitPastPressSpacing();
    standIn_->ReplyOnce(
        {"POST", "/idp/api/register_identity", test::kIdentityApi},
        ScriptedReply::Json(R"({"MessageCode":200,"result":"R8","token_key_code":"K8",)"
                            R"("smartcard_similarity":0.8})"));
    form_->RegisterButtonClick();
    ASSERT_THAT(results_, SizeIs(1));
    EXPECT_EQ(results_[0].qrcode, "R8");
    EXPECT_EQ(results_[0].cid, "1101700230708");
    EXPECT_DOUBLE_EQ(results_[0].similarity, 0.8);
    EXPECT_FALSE(form_->OfficerOverride());
    EXPECT_THAT(messages_, IsEmpty());

    // Similarity 0.9999 with quality 30, for the next person: the warning first, then the
    // result form.
    CompleteChecks(BangkokPerson(test::CitizenId("350010012345")));
    WaitPastPressSpacing();
    NearCertainNextRegistration(ScriptedReply::Json(R"({"image_quality":30})"));
    form_->RegisterButtonClick();
    ASSERT_THAT(messages_, SizeIs(1));
    EXPECT_THAT(messages_[0], HasSubstr("[30.00]"));
    ASSERT_THAT(results_, SizeIs(2));
    EXPECT_EQ(results_[1].qrcode, "R9");
    EXPECT_FALSE(QApplication::overrideCursor());
}

TEST_F(PersonRoadPcscdTest, ACardSwappedDuringTheLoginCheckIsANewPersonWithoutTheOldToken) {
    const test::ThaiIdCardFixture first = BangkokPerson();
    const test::ThaiIdCardFixture second = BangkokPerson(test::CitizenId("350010012345"));
    CompleteChecks(first);
    onLoginCheck_ = [&] { InsertPerson(second); };
    WaitPastPressSpacing();
    form_->RegisterButtonClick();

    ASSERT_THAT(results_, SizeIs(1));
    EXPECT_EQ(results_[0].cid, first.citizenId);
    EXPECT_EQ(results_[0].qrcode, "AAL-QR-RESULT-1");
    EXPECT_EQ(loginChecks_, 1);
    // The new person's card and laser step stay; the old person's token is gone.
    EXPECT_EQ(form_->PersonCIDEdit->text().toStdString(), second.citizenId);
    EXPECT_FALSE(form_->LaserGroupBox->isHidden());
    EXPECT_TRUE(form_->InsertPersonSmartCardNotifyPanel->isHidden());
    EXPECT_TRUE(form_->AALToken().empty());
    EXPECT_TRUE(form_->AALTokenCode().empty());
    EXPECT_FALSE(form_->OfficerOverride());
    const auto registration = Journal("/idp/api/register_identity");
    ASSERT_THAT(registration, SizeIs(1));
    EXPECT_EQ(BodyOf(registration[0])["person_smartcard"]["cid"], first.citizenId);
}

// After an accepted registration the notice shows, and nothing of the person just registered
// can be read on the screen, under the notice or around it, nor once their card is pulled.
TEST_F(PersonRoadPcscdTest, TheNextPersonFindsNothingOfTheLastOne) {
    TSmartCardReaderThread* reader = TSmartCardReaderThread::GetSmartCardReaderThread();
    CompleteChecks(BangkokPerson());
    WaitPastPressSpacing();
    form_->RegisterButton->click();
    ASSERT_THAT(results_, SizeIs(1));

    const auto expectNothingOfThePerson = [this] {
        EXPECT_FALSE(form_->InsertPersonSmartCardNotifyPanel->isHidden());
        EXPECT_EQ(form_->InsertPersonSmartCardNotifyPanel->text(),
                  "กรุณาเสียบบัตรประชาชนในเครื่องอ่านบัตร");
        for (const QLineEdit* field :
             {form_->PersonCIDEdit, form_->PersonPNameEdit, form_->PersonFNameEdit,
              form_->PersonLNameEdit, form_->PersonLaserCodeEdit, form_->PersonPhoneEdit}) {
            EXPECT_TRUE(field->text().isEmpty()) << field->objectName().toStdString();
        }
        EXPECT_EQ(form_->PersonBirthDateEdit->text().toStdString(),
                  FormatThaiDate("d mmmm yyyy", 0));
        EXPECT_TRUE(form_->PersonImage->pixmap().isNull());
        EXPECT_TRUE(form_->WebcamImage->pixmap().isNull());
        EXPECT_TRUE(form_->NoValidBirthDateLabel->isHidden());
        // The notice is a panel over the card-data box: the area looks the same without the box.
        QWidget* cardArea = form_->PersonSmartCardGroupBox->parentWidget();
        form_->grab();
        const QImage withBox = cardArea->grab().toImage();
        const bool boxShown = !form_->PersonSmartCardGroupBox->isHidden();
        form_->PersonSmartCardGroupBox->hide();
        const QImage withoutBox = cardArea->grab().toImage();
        form_->PersonSmartCardGroupBox->setVisible(boxShown);
        EXPECT_TRUE(withBox == withoutBox);
    };
    {
        SCOPED_TRACE("after the registration");
        expectNothingOfThePerson();
    }
    Bench().RemoveCard();
    ASSERT_TRUE(
        test::ProcessEventsUntil([&] { return !reader->SmartCardRead() && !reader->Busy(); }, 10s));
    {
        SCOPED_TRACE("after the card was pulled");
        expectNothingOfThePerson();
    }
}

// The push's outcome is not looked at, so the officer is asked for the code while the push still
// waits for a slow messaging service; the push then delivers by itself.
TEST_F(PersonRoadPcscdTest, TheCodeIsAskedWhileThePushStillWaitsForItsServer) {
    standIn_->Reply({"GET", "/mophvc/Token/CreateMophToken", test::kMessaging},
                    ScriptedReply::Stalled(3s, ScriptedReply::Text("tok")));
    standIn_->Reply({"POST", "/idp/api/register_identity", test::kIdentityApi},
                    ScriptedReply::Json(R"({"MessageCode":200,"result":"R5","token_key_code":"K5",)"
                                        R"("smartcard_similarity":0.5})"));
    CompleteChecks(BangkokPerson());
    WaitPastPressSpacing();
    form_->RegisterButton->click();
    ASSERT_FALSE(form_->ConfirmFaceButton->isHidden());

    std::optional<bool> pushedWhenAsked;
    answer_ = [&] {
        pushedWhenAsked = !Journal(test::kMessagingWebhookPath).empty();
        return std::optional<std::string>();
    };
    form_->ConfirmFaceButton->click();
    answer_ = nullptr;

    ASSERT_TRUE(pushedWhenAsked.has_value()) << "the code was never asked for";
    EXPECT_FALSE(*pushedWhenAsked);
    EXPECT_EQ(PushedCode().size(), 6u);
    EXPECT_THAT(Journal("/mophvc/Msg/PushMessage"), SizeIs(1));
}

// The override's code is asked for one person: a card swapped while the officer types it
// gives the next person no override, and they are registered only with a code of their own.
TEST_F(PersonRoadPcscdTest, TheOverrideBelongsToThePersonItsCodeWasPushedFor) {
    const test::ThaiIdCardFixture first = BangkokPerson();
    const test::ThaiIdCardFixture second = BangkokPerson(test::CitizenId("350010012345"));
    standIn_->Reply({"POST", "/idp/api/register_identity", test::kIdentityApi},
                    ScriptedReply::Json(R"({"MessageCode":200,"result":"R5","token_key_code":"K5",)"
                                        R"("smartcard_similarity":0.5})"));
    CompleteChecks(first);
    WaitPastPressSpacing();
    form_->RegisterButton->click();
    ASSERT_FALSE(form_->ConfirmFaceButton->isHidden());
    messages_.clear();

    // While the officer reads the code off the app, the first card goes and the second is read.
    answer_ = [&] {
        InsertPerson(second);
        return std::optional<std::string>(PushedCode());
    };
    form_->ConfirmFaceButton->click();
    answer_ = nullptr;
    EXPECT_FALSE(form_->OfficerOverride());
    EXPECT_THAT(messages_, IsEmpty());

    // The second person's own checks and press: refused at 0.5.
    CheckLaser();
    form_->PersonPhoneEdit->setText("0812345678");
    form_->ValidatePhoneButton->click();
    WaitPastPressSpacing();
    form_->RegisterButton->click();
    EXPECT_THAT(results_, IsEmpty());
    EXPECT_THAT(messages_, ElementsAre(HasSubstr("< 85% [50.00]")));
    const auto registrations = Journal("/idp/api/register_identity");
    ASSERT_THAT(registrations, SizeIs(2));
    EXPECT_EQ(BodyOf(registrations[1])["person_smartcard"]["cid"], second.citizenId);
}

// While a step waits (the laser check's spacing), the other steps' buttons do nothing; a card
// event ends the waiting check before it asks anything.
TEST_F(PersonRoadPcscdTest, AWaitingStepKeepsTheOthersOutAndACardEventEndsIt) {
    CompleteChecks(BangkokPerson());
    ASSERT_THAT(captureCids_, SizeIs(1));

    // The officer checks the laser code again and, while it waits, presses every other step.
    bool pressed = false;
    clock_.onWait = [&] {
        if (!std::exchange(pressed, true)) {
            form_->RegisterButton->click();
            form_->ConfirmFaceButton->click();
            form_->ValidatePhoneButton->click();
            form_->ValidateWebCamButton->click();
        }
    };
    WaitPastPressSpacing();
    CheckLaser();
    ASSERT_TRUE(pressed);
    EXPECT_THAT(Journal("/idp/api/register_identity"), IsEmpty());
    EXPECT_THAT(results_, IsEmpty());
    EXPECT_THAT(inputs_, IsEmpty());
    EXPECT_THAT(captureCids_, SizeIs(1));
    EXPECT_THAT(Journal("/api/v1/verify/card-status"), SizeIs(2));
    EXPECT_FALSE(form_->PhoneGroupBox->isHidden());
    EXPECT_TRUE(form_->InsertPersonSmartCardNotifyPanel->isHidden());

    // The card taken out while the check waits: the check ends there, asks nothing and opens
    // nothing.
    bool removed = false;
    clock_.onWait = [&] {
        if (!std::exchange(removed, true)) {
            Bench().RemoveCard();
            EXPECT_TRUE(
                test::ProcessEventsUntil([&] { return form_->PhoneGroupBox->isHidden(); }, 10s));
        }
    };
    CheckLaser();
    clock_.onWait = nullptr;
    ASSERT_TRUE(removed);
    EXPECT_THAT(Journal("/api/v1/verify/card-status"), SizeIs(2));
    EXPECT_TRUE(form_->PhoneGroupBox->isHidden());
    EXPECT_TRUE(form_->LaserStatusLabel->text().isEmpty());
    EXPECT_FALSE(QApplication::overrideCursor());
}

// A reply of the image-processing service that carries no quality stops no registration; the
// quality warning before the result form then counts it as 0.
TEST_F(PersonRoadPcscdTest, AnImageReplyWithoutAQualityStopsNoRegistration) {
    struct Case {
        const char* name;
        ScriptedReply reply;
    } cases[] = {{"html", ScriptedReply::Text("<html>busy</html>", 502, "text/html")},
                 {"json without image_quality", ScriptedReply::Json(R"({"status":"ok"})")}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::ThaiIdCardFixture person =
            BangkokPerson(test::CitizenId("110170023" + std::to_string(200 + n++)));
        CompleteChecks(person);
        NearCertainNextRegistration(c.reply);
        messages_.clear();
        results_.clear();
        WaitPastPressSpacing();
        form_->RegisterButton->click();
        ASSERT_THAT(results_, SizeIs(1));
        EXPECT_EQ(results_[0].cid, person.citizenId);
        EXPECT_THAT(messages_, ElementsAre(HasSubstr("คุณภาพไม่ผ่าน [0.00]")));
        EXPECT_TRUE(form_->ErrorGroupBox->isHidden());
    }
}

// The result form shows, and each of its requests carries, the person the registration took,
// though other cards are read before it opens (during the quality warning) and while it is open.
TEST_F(PersonRoadPcscdTest, TheResultFormKeepsTheRegisteredPersonWhenTheCardIsSwapped) {
    const test::ThaiIdCardFixture first = BangkokPerson();
    const test::ThaiIdCardFixture second = BangkokPerson(test::CitizenId("350010012345"));
    const test::ThaiIdCardFixture third = BangkokPerson(test::CitizenId("510020034567"));
    NearCertainNextRegistration(ScriptedReply::Json(R"({"image_quality":30})"));
    standIn_->Reply({"PUT", {}, test::kIdentityService},
                    ScriptedReply::Json(R"({"status":200,"message":"reset done"})"));
    std::vector<std::string> boxes;
    const MessageBoxPresenter previousPresenter = SetMessageBoxPresenter(
        [&](const std::string&, const std::string& text) { boxes.push_back(text); });
    TAALQRCodeNotifyForm::SetResetConfirmation([](const std::string&) { return true; });

    // The quality warning is modal: the next card goes in and is read meanwhile.
    form_->Dialogs().ShowMessage = [&](const std::string& text) {
        messages_.push_back(text);
        InsertPerson(second);
    };
    std::string cidShown;
    std::string tokenShown;
    std::string decoded;
    form_->Dialogs().ShowResult = [&](const std::string& cid, const std::string& qrcode,
                                      const std::string& tokencode, double similarity) {
        // Once the form is up, one more card is read before the form registers its code and
        // before the officer resets the person's level.
        QTimer::singleShot(0ms, [&] {
            TAALQRCodeNotifyForm* result = ShownResultForm();
            ASSERT_NE(result, nullptr);
            result->Timer1->stop();
            InsertPerson(third);
            result->Timer1Timer();
            result->cxButton1->click();
            cidShown = result->FCID;
            tokenShown = result->TokenCodeEdit->text().toStdString();
            decoded = test::DecodeQRCode(result->QRCodePicture());
            result->CloseButton->click();
        });
        ShowRegistrationResult(cid, qrcode, tokencode, similarity);
    };
    CompleteChecks(first);
    WaitPastPressSpacing();
    form_->RegisterButton->click();
    SetMessageBoxPresenter(previousPresenter);
    TAALQRCodeNotifyForm::SetResetConfirmation({});

    ASSERT_THAT(messages_, ElementsAre(HasSubstr("[30.00]")));
    EXPECT_EQ(cidShown, first.citizenId);
    EXPECT_EQ(tokenShown, "K9");
    EXPECT_EQ(decoded, "R9");
    const auto kiosk = Journal("/api/v1/kiosk-register");
    ASSERT_THAT(kiosk, SizeIs(1));
    EXPECT_EQ(JsonMemberText(BodyOf(kiosk[0]), "cid"), first.citizenId);
    std::vector<std::string> resets;
    for (const RecordedRequest& request : Journal()) {
        if (request.method == "PUT") {
            resets.push_back(request.target);
        }
    }
    EXPECT_THAT(resets, ElementsAre(IalResetPath(first.citizenId)));
    EXPECT_THAT(boxes, ElementsAre("reset done"));
    // The last card read stays on the screen for its person.
    EXPECT_EQ(form_->PersonCIDEdit->text().toStdString(), third.citizenId);
}

}  // namespace
}  // namespace mirun

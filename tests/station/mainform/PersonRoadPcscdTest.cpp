// The person road on the main form, from the card to the result form: a real pcscd with the
// virtual card, the file camera with the face library, and HTTPS stand-ins for every service.
#include <QApplication>
#include <QCheckBox>
#include <QTimer>

#include <gmock/gmock.h>

#include <QListWidget>
#include "ApplicationSupport/crypto/WekEncryptionUtil.h"
#include "capture/face/camera/FileCamera.h"
#include "capture/face/forms/KavixPatientFaceRecognitionFaceLiveCaptureFrame2Unit.h"
#include "station/mainform/MainFormUnit.h"
#include "station/result/AALQRCodeNotifyFormUnit.h"
#include "tests/station/mainform/PersonRoadFixture.h"
#include "tests/support/QRCodeReading.h"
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
    test::ScopedEnvironment camera("MIRUN_FILE_CAMERA", scene.string());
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
    EXPECT_EQ(similarityText, QLocale::system().toString(90.0, 'f', 1) + " %");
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
              R"("gender":1,"moo":45,"chw_code":"10","amp_code":"39","tmb_code":"04",)"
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
        // A network failure is no pass, whatever the card. The kept connection closed without
        // a word is tried once more on a new one, as a server's idle close looks the same.
        {"no reply, no day",
         "25300100",
         ScriptedReply::CloseWithoutAnswer(),
         {"1987-01-00", "1987-01-00"},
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

    // Similarity 0.9999 with quality 30: the warning first, then the result form.
    WaitPastPressSpacing();
    standIn_->ReplyOnce({"POST", "/api/process_images", test::kIdentityApi},
                        ScriptedReply::Json(R"({"image_quality":30})"));
    standIn_->ReplyOnce(
        {"POST", "/idp/api/register_identity", test::kIdentityApi},
        ScriptedReply::Json(R"({"MessageCode":200,"result":"R9","token_key_code":"K9",)"
                            R"("smartcard_similarity":0.9999})"));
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
    onLoginCheck_ = [&] {
        Bench().InsertCard(test::Card(second));
        EXPECT_TRUE(test::ProcessEventsUntil(
            [&] {
                return form_->PersonCIDEdit->text().toStdString() == second.citizenId &&
                       !form_->LaserGroupBox->isHidden();
            },
            15s));
    };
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

}  // namespace
}  // namespace mirun

#pragma once

// The main form on the person road, as the officer identification leaves it: a real pcscd with
// the virtual reader and cards, the card reader hooked to the form, HTTPS stand-ins for every
// service of the road, and the modal steps answered as an officer would.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QBuffer>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include "ApplicationSupport/settings/SettingsStore.h"
#include "ApplicationSupport/settings/WekApplicationConstUnit.h"
#include "ApplicationSupport/text/JsonText.h"
#include "ServiceHosts.h"
#include "capture/card/reader/SmartCardReaderThread.h"
#include "capture/face/forms/PersonWebcamCaptureFormUnit.h"
#include "capture/face/library/JPEGImage.h"
#include "services/messaging/MophMessagingPush.h"
#include "services/notification/WekLineNotifySendThread.h"
#include "station/mainform/MainFormUnit.h"
#include "station/registration/UpdateThread.h"
#include "tests/capture/face/FaceCaptureTestSupport.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/PcscdBenchFixture.h"
#include "tests/support/StationFolder.h"
#include "tests/support/TestClock.h"
#include "tools/standin/TempDir.h"
#include "tools/standin/card/ThaiIdCardFixture.h"
#include "tools/standin/face/FaceFixtures.h"
#include "tools/standin/http/HttpsStandIn.h"

namespace mirun::test {

using namespace std::chrono_literals;

// The hosts are kept as std::string so they can fill a route's host directly.
inline const std::string kIdentityApi = service_hosts::kIdentityApiHost;
inline const std::string kCardStatus = service_hosts::kCardStatusHost;
inline const std::string kImmunization = service_hosts::kImmunizationHost;
inline const std::string kIdentityService = service_hosts::kIdentityServiceHost;
inline const std::string kMessaging = service_hosts::kMessagingHost;
inline const std::string kMessagingWebhook = service_hosts::kMessagingWebhookHost;
inline const std::string kPushNotify = service_hosts::kPushNotifyHost;
// Paths that Journal filters on to find the reports and the officer pushes.
inline constexpr char kPushNotifyPath[] = "/api/v1/push-notify";
inline constexpr char kMessagingWebhookPath[] = "/api/external-webhook/send-message";

// IdentifyOfficer asserts this token, and the registration body is expected to carry it.
inline constexpr char kProviderToken[] = "PROV-TOKEN-1";
inline constexpr char kMophAccessToken[] = "MOPH-ACCESS-1";
inline constexpr char kOfficerCid[] = "3100500123458";
// The lasting reply to a registration: an accepted result with token_key_code "K482913" and
// similarity 0.9.
inline constexpr char kAcceptedReply[] =
    R"({"MessageCode":200,"Message":"ลงทะเบียนสำเร็จแล้วเรียบร้อยดี","result":"AAL-QR-RESULT-1",)"
    R"("token_key_code":"K482913",)"
    R"("smartcard_similarity":0.9})";

// A citizen ID with its check digit after the twelve digits given.
inline std::string CitizenId(const std::string& twelve) {
    // Digit i is weighted 13 - i. For example, "350010012345" gives a sum of 158, and 158 % 11 is
    // 4.
    int sum = 0;
    for (int i = 0; i < 12; ++i) {
        sum += (twelve[static_cast<std::size_t>(i)] - '0') * (13 - i);
    }
    // (11 - 4) % 10 gives 7, so the result is "3500100123457". A remainder of 0 gives 1, and a
    // remainder of 1 gives 0.
    return twelve + static_cast<char>('0' + (11 - sum % 11) % 10);
}

// A person from Bangkok: the card's district keeps "เขต", the tambon "แขวง".
inline ThaiIdCardFixture BangkokPerson(const std::string& cid = "1101700230708",
                                       const std::string& birthDate = "25300115") {
    ThaiIdCardFixture fixture = DefaultThaiIdCardFixture();
    fixture.citizenId = cid;
    fixture.birthDate = birthDate;
    fixture.address = "99#####แขวงคลองเตยเหนือ#เขตวัฒนา#กรุงเทพมหานคร";
    return fixture;
}

// Turns a fixture into the card model that Bench().InsertCard takes.
inline ThaiIdCardModel Card(const ThaiIdCardFixture& fixture) {
    return ThaiIdCardModel(ThaiIdCardImage(fixture));
}

// What a request body says, parsed.
inline OrderedJson BodyOf(const RecordedRequest& request) {
    return ParseJsonOrNull(request.body);
}

// Encodes the picture to JPEG at quality 95 in memory and returns the bytes as a string.
inline std::string JpegOf(const QImage& picture) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", 95);
    return bytes.toStdString();
}

// The reverse step: loads JPEG bytes into a TJPEGImage and sets its CompressionQuality to 95.
inline std::unique_ptr<TJPEGImage> JpegImage(const std::string& jpeg) {
    QByteArray bytes = QByteArray::fromStdString(jpeg);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    auto picture = std::make_unique<TJPEGImage>();
    picture->LoadFromStream(buffer);
    picture->CompressionQuality = 95;
    return picture;
}

class PersonRoadFixture : public PcscdBenchFixture {
protected:
    void SetUp() override {
        PcscdBenchFixture::SetUp();
        // When the bench is skipped, nothing else is built. TearDown checks IsSkipped too and
        // touches none of these members.
        if (IsSkipped()) {
            return;
        }
        // Made after the bench: the stand-in listens in the bench's network namespace.
        station_ = std::make_unique<StationFolder>();
        // The working directory moves to workFolder_ for the test; TearDown moves it back to
        // previousFolder_.
        previousFolder_ = std::filesystem::current_path();
        std::filesystem::current_path(workFolder_.Path());
        standIn_ = std::make_unique<HttpsStandIn>();
        routing_ = std::make_unique<StandInRouting>(*standIn_);
        log_ = std::make_unique<CapturedLog>();
        // The replies are in place before the form exists, so no request from the form can arrive
        // without one.
        StandardReplies();
        HospitalCode.Set("12345");
        IDPDeviceID.Set("DEVICE-1");
        MophAccessToken.Set(kMophAccessToken);
        LastWebCamName.Set("Integrated Camera");

        form_ = std::make_unique<TMainForm>(nullptr, clock_);
        form_->SetTerminateCall([] {});
        TMainFormDialogs& dialogs = form_->Dialogs();
        // The dialogs record what they would show in vectors the tests check.
        dialogs.ShowMessage = [this](const std::string& text) { messages_.push_back(text); };
        dialogs.ShowHtml = [this](const std::string& html) { htmlShown_.push_back(html); };
        // Records the CID it was asked for and returns a JPEG built from a default face frame.
        dialogs.CaptureWebcam = [this](const std::string& cid) -> std::unique_ptr<TJPEGImage> {
            captureCids_.push_back(cid);
            return JpegImage(JpegOf(FaceFrame(FacePose{})));
        };
        // Records the caption and prompt joined by '|'. With no answer_ set, it returns nullopt.
        dialogs.InputQuery = [this](const std::string& caption,
                                    const std::string& prompt) -> std::optional<std::string> {
            inputs_.push_back(caption + "|" + prompt);
            return answer_ ? answer_() : std::nullopt;
        };
        // onLoginCheck_ runs at most once: std::exchange clears it before the call, so a login
        // check started inside it does not run it again.
        dialogs.CheckAndShowLogin = [this] {
            ++loginChecks_;
            if (onLoginCheck_) {
                std::exchange(onLoginCheck_, nullptr)();
            }
            return true;
        };
        dialogs.ShowResult = [this](const std::string& cid, const std::string& qrcode,
                                    const std::string& tokencode, double similarity) {
            results_.push_back({cid, qrcode, tokencode, similarity});
        };
        // Runs last, after the dialogs are wired. A failed ASSERT inside it ends only
        // IdentifyOfficer, not SetUp.
        IdentifyOfficer();
    }

    void TearDown() override {
        if (!IsSkipped()) {
            // The reader's events hold a pointer to the form, so the thread is freed before the
            // form is destroyed.
            TSmartCardReaderThread::FreeSmartCardReaderThread();
            form_.reset();
            EXPECT_TRUE(TWekSimpleLineNotifySendThread::WaitForSenders(30s));
            EXPECT_TRUE(TUpdateThread::WaitForThreads(30s));
            EXPECT_TRUE(MophMessagePushers().WaitIdle(30s));
            standIn_->Stop();
            routing_.reset();
            std::filesystem::current_path(previousFolder_);
        }
        PcscdBenchFixture::TearDown();
    }

    // Reply answers every request to the route until it is replaced; tests use ReplyOnce to change
    // only the next answer.
    void StandardReplies() {
        HttpsStandIn& s = *standIn_;
        s.Reply(
            {"POST", "/idp/api/token", kIdentityApi},
            ScriptedReply::Json(std::string(R"({"MessageCode":200,"result":{"access_token":")") +
                                kProviderToken + R"("}})"));
        s.Reply({"POST", "/idp/api/check_ekyc", kIdentityApi},
                ScriptedReply::Json(R"({"MessageCode":200,"result":0})"));
        s.Reply({"POST", "/api/v1/verify/card-status", kCardStatus},
                ScriptedReply::Json(
                    R"({"status":"success","data":{"status":true,"desc":"ข้อมูลตรงกัน"}})"));
        s.Reply({"POST", "/api/process_images", kIdentityApi},
                ScriptedReply::Json(R"({"image_quality":"85.5"})"));
        s.Reply({"POST", "/idp/api/register_identity", kIdentityApi},
                ScriptedReply::Json(kAcceptedReply));
        s.Reply({"POST", "/api/SendImmunizationTarget", kImmunization},
                ScriptedReply::Json(R"({"status":"ok"})"));
        s.Reply({"POST", "/api/v1/sessions", kIdentityService},
                ScriptedReply::Json(R"({"message":"OK","data":"SESSION-T"})"));
        s.Reply({"POST", "/api/v1/kiosk-register", kIdentityService},
                ScriptedReply::Json(R"({"message":"OK"})"));
        // The messaging token comes back as plain text, not JSON.
        s.Reply({"GET", "/mophvc/Token/CreateMophToken", kMessaging}, ScriptedReply::Text("tok"));
        s.Reply({"POST", "/mophvc/Msg/PushMessage", kMessaging}, ScriptedReply::Json("{}"));
        s.Reply({"POST", kMessagingWebhookPath, kMessagingWebhook},
                ScriptedReply::Json(R"({"status":"OK"})"));
        s.Reply({"POST", kPushNotifyPath, kPushNotify}, ScriptedReply::Json(R"({"status":"ok"})"));
    }

    // The officer's card goes in and out, the provider token comes, and the reader is hooked
    // to the form as the identification's last step does.
    void IdentifyOfficer() {
        // Waits up to 5 s for reader 0 to report the card present before asking for the provider
        // token.
        Bench().InsertCard(Card(OfficerFixture()));
        ASSERT_TRUE(Bench().WaitForReaderState(0, SCARD_STATE_PRESENT, 5s));
        auto officer = std::make_unique<TSmartCardReaderResult>();
        officer->SetCID(kOfficerCid);
        officer->SetFName_Thai("มาลี");
        form_->SetOfficerCredentials(std::move(officer), "1234");
        form_->CheckProviderAccessToken();
        ASSERT_EQ(form_->ProviderAccessToken(), kProviderToken);
        // The reader thread is started only once the slot is empty.
        Bench().RemoveCard();
        ASSERT_TRUE(Bench().WaitForReaderState(0, SCARD_STATE_EMPTY, 5s));

        TMainForm* form = form_.get();
        TSmartCardReaderThread* reader = TSmartCardReaderThread::GetSmartCardReaderThread();
        // Each event is bound to the form as its context and forwards to the form's own handler.
        reader->UILogEvent =
            TUILogEvent(form, [form](const std::string& text) { form->CardReaderLog(text); });
        reader->CardReadDoneEvent = TCardReadDoneEvent(
            form, [form](SmartCardResultRecord record) { form->PersonCardReadDone(record); });
        reader->CardInsertEvent = TCardInsertEvent(form, [form] { form->PersonCardInserted(); });
        reader->CardRemoveEvent = TCardRemoveEvent(form, [form] { form->PersonCardRemoved(); });
        reader->CanReadPicture = true;
        reader->ProgressBar = form->ImageProgressBar;
        reader->Start();
        form->InsertPersonSmartCardNotifyPanel->setVisible(true);
        form->Panel1->setVisible(true);
        // Requests from the identification, such as the provider token request, come before this
        // index, and Journal leaves them out.
        journalStart_ = standIn_->RequestCount();
    }

    static ThaiIdCardFixture OfficerFixture() {
        ThaiIdCardFixture fixture = DefaultThaiIdCardFixture();
        fixture.citizenId = kOfficerCid;
        fixture.thaiName = "นางสาว#มาลี##ศรีสุข";
        return fixture;
    }

    // Puts the person's card in (in place of any card in the reader) and waits until the form
    // opened the laser step for it.
    void InsertPerson(const ThaiIdCardFixture& fixture) {
        // The new card replaces any card already in the reader. InsertPerson waits up to 15 s for
        // the CID to be shown, the laser step to open and the notice to hide, and prints the log
        // tail if that fails.
        Bench().InsertCard(Card(fixture));
        ASSERT_TRUE(ProcessEventsUntil(
            [&] {
                return form_->PersonCIDEdit->text().toStdString() == fixture.citizenId &&
                       !form_->LaserGroupBox->isHidden() &&
                       form_->InsertPersonSmartCardNotifyPanel->isHidden();
            },
            15s))
            << "the laser step did not open for " << fixture.citizenId << "\n"
            << LogTail();
    }

    // The station's last log lines, to tell a reader that lost the card from a slow one.
    std::string LogTail() const {
        const std::vector<test::LogLine> lines = log_->Lines();
        std::string text;
        // Keeps the last 80 lines: with 100 lines the loop starts at 20, and with fewer than 80 it
        // starts at 0.
        for (std::size_t i = lines.size() > 80 ? lines.size() - 80 : 0; i < lines.size(); ++i) {
            text += lines[i].text + "\n";
        }
        return text;
    }

    // By default the code is typed with spaces, lowercase letters and dashes.
    void CheckLaser(const std::string& typed = " jt1-2345678-90 ") {
        form_->PersonLaserCodeEdit->setText(QString::fromStdString(typed));
        form_->ValidateLaserButton->click();
    }

    // Laser, phone and webcam steps done: the register button shows.
    void CompleteChecks(const ThaiIdCardFixture& fixture) {
        // Runs the steps in order: card, laser, then phone. The phone number is typed with dashes.
        InsertPerson(fixture);
        CheckLaser();
        ASSERT_FALSE(form_->PhoneGroupBox->isHidden());
        form_->PersonPhoneEdit->setText("081-234-5678");
        form_->ValidatePhoneButton->click();
        ASSERT_FALSE(form_->RegisterButton->isHidden());
    }

    // The next press's picture rating and an accepted registration of near-certain similarity
    // ("R9", "K9", 0.9999): the quality warning comes before the result form.
    void NearCertainNextRegistration(ScriptedReply imagesReply) {
        // Both replies are one-time, so they apply only to the next press; later presses get the
        // lasting replies again.
        standIn_->ReplyOnce({"POST", "/api/process_images", kIdentityApi}, std::move(imagesReply));
        standIn_->ReplyOnce(
            {"POST", "/idp/api/register_identity", kIdentityApi},
            ScriptedReply::Json(R"({"MessageCode":200,"result":"R9","token_key_code":"K9",)"
                                R"("smartcard_similarity":0.9999})"));
    }

    // Presses are honoured 3000 ms apart.
    void WaitPastPressSpacing() { clock_.Advance(3000ms); }

    // An empty path returns every request since journalStart_.
    std::vector<RecordedRequest> Journal(const std::string& path = {}) const {
        std::vector<RecordedRequest> requests;
        const auto all = standIn_->Requests();
        for (std::size_t i = journalStart_; i < all.size(); ++i) {
            if (path.empty() || all[i].Path() == path) {
                requests.push_back(all[i]);
            }
        }
        return requests;
    }

    // The failure reports the push-notification service received, as sent.
    std::vector<OrderedJson> Reports() {
        // Waits for the senders first, and the result of that wait is ignored. Each report's
        // "content" text is parsed as JSON.
        TWekSimpleLineNotifySendThread::WaitForSenders(30s);
        std::vector<OrderedJson> reports;
        for (const RecordedRequest& request : Journal(kPushNotifyPath)) {
            reports.push_back(ParseJsonOrNull(JsonMemberText(BodyOf(request), "content")));
        }
        return reports;
    }

    // The one-time code the last push carried to the officer's app.
    // The push runs on a sender of its own: the code is read once it went out.
    std::string PushedCode() const {
        // Returns an empty string when no push was made or when the last push's text does not
        // start with the prefix; rfind with position 0 checks only the start.
        EXPECT_TRUE(MophMessagePushers().WaitIdle(30s));
        const auto pushes = Journal(kMessagingWebhookPath);
        if (pushes.empty()) {
            return {};
        }
        const std::string text = JsonMemberText(BodyOf(pushes.back()), "message_text");
        const std::string prefix = "KYC OTP Code : ";
        return text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : std::string();
    }

    // One call to ShowResult, with the values it was given.
    struct ShownResult {
        std::string cid;
        std::string qrcode;
        std::string tokencode;
        double similarity = 0;
    };

    // clock_ is declared first, so it is destroyed after every member that follows it.
    TestClock clock_;
    std::unique_ptr<StationFolder> station_;
    TempDir workFolder_;
    std::filesystem::path previousFolder_;
    std::unique_ptr<HttpsStandIn> standIn_;
    std::unique_ptr<StandInRouting> routing_;
    std::unique_ptr<CapturedLog> log_;
    std::unique_ptr<TMainForm> form_;
    // The index in the recorded requests where Journal starts; it is set at the end of
    // IdentifyOfficer.
    std::size_t journalStart_ = 0;

    std::vector<std::string> messages_;
    std::vector<std::string> htmlShown_;
    std::vector<std::string> captureCids_;
    std::vector<std::string> inputs_;
    std::vector<ShownResult> results_;
    // When empty, InputQuery answers nullopt.
    std::function<std::optional<std::string>()> answer_;
    // A one-time hook run inside the next login check.
    std::function<void()> onLoginCheck_;
    // Counts every call to CheckAndShowLogin.
    int loginChecks_ = 0;
};

}  // namespace mirun::test

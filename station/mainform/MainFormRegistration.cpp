// The registration of the main form and the officer's override.
#include <QCheckBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ApplicationSupport/crypto/WekEncryptionUtil.h"
#include "ApplicationSupport/files/ExecutablePath.h"
#include "ApplicationSupport/log/LogMasking.h"
#include "ApplicationSupport/settings/SettingsStore.h"
#include "ApplicationSupport/settings/WekApplicationConstUnit.h"
#include "ApplicationSupport/system/GuardedHandler.h"
#include "ApplicationSupport/ui/WaitCursor.h"
#include "ServiceHosts.h"
#include "capture/face/forms/PersonWebcamCaptureFormUnit.h"
#include "services/ServiceCredentials.h"
#include "services/messaging/MophMessagingPush.h"
#include "services/notification/WekLineNotifySendThread.h"
#include "station/identityapi/CurlWithContentType.h"
#include "station/identityapi/WorkflowRequest.h"
#include "station/mainform/MainFormUnit.h"
#include "station/person/AddressTables.h"
#include "station/registration/Registration.h"
#include "station/registration/ResizeJPEGStream.h"
#include "station/registration/UpdateThread.h"
#include "station/result/AALQRCodeNotifyFormUnit.h"

namespace mirun {
namespace {

constexpr std::size_t kLoggedReplyCharacters = 50;
// The registration reply's QR token and one-time code stay out of the log.
const std::vector<std::string> kRegistrationSecrets = {"result", "token_key_code"};

// A request of the press to the identity API; the reply bytes as they came.
WorkflowRequest IdentityApiRequest(const std::string& path, std::string body) {
    WorkflowRequest request;
    request.host = service_hosts::kIdentityApiHost;
    request.path = path;
    request.body = std::move(body);
    request.decodeUtf8 = false;
    // The registration's URL line comes first of all the press's lines.
    request.log.url.clear();
    return request;
}

}  // namespace

void ShowRegistrationResult(const std::string& cid, const std::string& qrcode,
                            const std::string& tokencode, double similarity) {
    TAALQRCodeNotifyForm::DoShowForm(cid, qrcode, tokencode, similarity);
}

void TMainForm::ConnectRegistrationHandlers() {
    connect(RegisterButton, &QPushButton::clicked, this, [this] {
        RunGuardedHandler("TMainForm.RegisterButtonClick", [this] { RegisterButtonClick(); });
    });
    connect(ConfirmFaceButton, &QPushButton::clicked, this, [this] {
        RunGuardedHandler("TMainForm.ConfirmFaceButtonClick", [this] { ConfirmFaceButtonClick(); });
    });
}

bool TMainForm::OfficerOverride() const {
    // Given for one person: another card since voids it.
    return ConfirmFaceButton->toolTip() == kOfficerOverride && overridePerson_ == personGeneration_;
}

void TMainForm::RegisterButtonClick() {
    const StepScope step(*this, TMainFormState::Registration);
    if (!step.Running()) {
        return;
    }
    FAALToken.clear();
    FAALTokenCode.clear();
    if (webcamPicture_.empty() || !FPersonSmartCardResult) {
        dialogs_.ShowMessage(kInvalidPictureMessage);
        return;
    }
    if (clock_.NowMilliseconds() - FLastTick < kPressSpacingMs) {
        dialogs_.ShowMessage(kWaitMessage);
        return;
    }
    FLastTick = clock_.NowMilliseconds();

    // Everything below reads this copy: dialogs and waits let another card arrive meanwhile.
    RegistrationSnapshot person;
    person.card = *FPersonSmartCardResult;
    person.cidText = PersonCIDEdit->text().toStdString();
    person.firstNameText = PersonFNameEdit->text().toStdString();
    person.lastNameText = PersonLNameEdit->text().toStdString();
    person.phoneText = PersonPhoneEdit->text().toStdString();
    person.webcamJpeg = webcamPicture_;
    person.webcamName = LastWebCamName.Get();
    person.providerToken = FProviderAccessToken;
    const bool officerOverride = OfficerOverride();
    const std::uint64_t generation = personGeneration_;

    WaitCursor wait;
    AddLog("URL : " + WorkflowRequestUrl(service_hosts::kIdentityApiHost, kRegisterIdentityPath));

    if (UpdateMOPHICCheck->isChecked()) {
        TUpdateThread::Start(CompactJson(ImmunizationPerson(person, AddressTables::Station())));
    }

    RegistrationPictures pictures;
    pictures.cardPhotoBase64 = StreamToBase64(person.card.Picture());
    ByteString fitted = person.webcamJpeg;
    ResizeJPEGStream(fitted, kRegistrationPictureBox, kRegistrationPictureBox);
    pictures.webcamBase64 = StreamToBase64(fitted);
    const std::string clientVersion =
        ExecutableFile().filename().string() + " : " + FCurrentApplicationVersion;
    const std::string request =
        CompactJson(RegistrationRequest(person, pictures, IDPDeviceID.Get(), clientVersion));

    if (IsVirtualCamera(person.webcamName)) {
        wait.Restore();
        ShowErrorMessage(kVirtualCameraMessageC);
        return;
    }

    WorkflowRequest images = IdentityApiRequest(kProcessImagesPath, ProcessImagesRequest(pictures));
    images.log.payload = "call /api/process_images : ";
    images.log.reply = "/api/process_images : ";
    const ByteString imagesReply = SendWorkflowRequest(images);
    // A reply without a quality (no JSON, no "image_quality") stops nothing; the warning
    // before the result form then counts it as 0.
    const std::optional<double> rated = ImageQualityOf(imagesReply);
    const double quality = rated.value_or(0);
    if (rated && quality < kLowestPictureQuality) {
        wait.Restore();
        ShowErrorMessage(kPictureQualityMessageA);
        ConfirmFaceButton->setVisible(true);
        if (!officerOverride) {
            return;
        }
    }

    WorkflowRequest registration = IdentityApiRequest(kRegisterIdentityPath, request);
    registration.bearerToken = MophAccessToken.Get();
    registration.secretKeys = kRegistrationSecrets;
    registration.loggedReplyCharacters = kLoggedReplyCharacters;
    const ByteString reply = SendWorkflowRequest(registration);

    const RegistrationReply verdict = JudgeRegistrationReply(reply);
    wait.Restore();
    if (!verdict.wellFormed) {
        return;
    }
    if (verdict.errorMessage) {
        ShowErrorMessage(*verdict.errorMessage);
    }
    if (!verdict.tokenIssued) {
        return;
    }
    AddLog("AAL Token : " + std::string(kMaskedSecret) + " (" +
           std::to_string(verdict.result.size()) + " characters)");
    if (!verdict.similarity) {
        ShowErrorMessage(kNoSimilarityMessage);
        return;
    }
    FAALToken = verdict.result;
    FAALTokenCode = verdict.tokenKeyCode;
    const double similarity = *verdict.similarity;
    if (!SimilarityAccepted(similarity) && !officerOverride) {
        ConfirmFaceButton->setVisible(true);
        const std::string message = SimilarityMessage(similarity);
        TWekSimpleLineNotifySendThread::DoSendMessage(
            service_credentials::kFaceSimilarityNotifyToken,
            SimilarityFailureReport(message, person));
        dialogs_.ShowMessage(message);
        return;
    }

    if (SimilarityNeedsQualityWarning(similarity, quality)) {
        ConfirmFaceButton->setVisible(true);
        dialogs_.ShowMessage(QualityWarningMessage(quality));
    }
    dialogs_.ShowResult(person.card.CID(), verdict.result, verdict.tokenKeyCode, similarity);

    // The next person: the screen is reset only when no new card arrived meanwhile.
    const bool samePerson = generation == personGeneration_;
    if (samePerson) {
        PersonCardRemoved();
        LaserGroupBox->setVisible(false);
    }
    while (!dialogs_.CheckAndShowLogin()) {
        QCoreApplication::processEvents();
    }
    CheckProviderAccessToken();
    if (samePerson && generation == personGeneration_) {
        // Nothing of this person stays for the next one to read.
        ClearPersonFromScreen();
        ShowPersonNotice(kInsertPersonCardNotice);
    }
    ConfirmFaceButton->setVisible(false);
    ConfirmFaceButton->setToolTip({});
    Panel1->setVisible(true);
}

void TMainForm::ConfirmFaceButtonClick() {
    const StepScope step(*this, TMainFormState::OverrideCode);
    if (!step.Running()) {
        return;
    }
    // The code is asked for the person on the screen now; a card event meanwhile ends the step.
    const std::uint64_t person = personGeneration_;
    const std::string officerCid = FOfficerSmartCardResult ? FOfficerSmartCardResult->CID() : "";
    const std::string code = MakeRandomCode(0, 6);
    const std::string text = kOtpPushTextPrefix + code;
    // Its outcome is not looked at, so nothing waits for it: the code is asked for at once, and
    // a failed push still lets the officer type a code.
    PushMophMessageInBackground(officerCid, kOtpPushTitle, text, text);
    const std::optional<std::string> typed = dialogs_.InputQuery(kOtpInputCaption, kOtpInputPrompt);
    if (!typed || !step.Running() || person != personGeneration_) {
        return;
    }
    if (*typed != code) {
        dialogs_.ShowMessage(kWrongOtpMessage);
        return;
    }
    ConfirmFaceButton->setVisible(false);
    ConfirmFaceButton->setToolTip(kOfficerOverride);
    overridePerson_ = person;
}

}  // namespace mirun

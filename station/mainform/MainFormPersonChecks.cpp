// The person checks of the main form: the card reader's handlers, the laser code, the phone
// number and the webcam picture.
#include <cmath>
#include <thread>

#include <QBuffer>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>

#include "ApplicationSupport/invocation/InvocationByName.h"
#include "ApplicationSupport/log/LogMasking.h"
#include "ApplicationSupport/settings/SettingsStore.h"
#include "ApplicationSupport/text/JsonText.h"
#include "ApplicationSupport/time/ThaiDate.h"
#include "ApplicationSupport/ui/GuardedHandler.h"
#include "ApplicationSupport/ui/WaitCursor.h"
#include "ServiceHosts.h"
#include "capture/face/KavixFaceRecognition.h"
#include "capture/face/library/JPEGImage.h"
#include "services/ServiceCredentials.h"
#include "services/notification/WekLineNotifySendThread.h"
#include "station/identityapi/CurlWithContentType.h"
#include "station/mainform/MainFormUnit.h"
#include "station/person/PersonChecks.h"

namespace mirun {
namespace {

constexpr char kBirthDateDayProperty[] = "BirthDateDay";
constexpr char kReadingCardNotice[] = "กำลังอ่านข้อมูลจากบัตร";
constexpr char kInvalidCardMessage[] = "ข้อมูลบัตรไม่ถูกต้อง";
constexpr char kLaserCodeMissingMessage[] = "กรุณาระบุรหัส หลังบัตร";
constexpr std::size_t kMinimumLaserCodeLength = 5;
constexpr std::size_t kPhoneDigits = 10;
constexpr int kEmptyDateYear = 1899;
constexpr std::int64_t kLaserCheckSpacingMs = 3000;
constexpr auto kSpacingSleep = std::chrono::milliseconds(100);

bool CardQualifies(const TSmartCardReaderResult& card) {
    return IsValidCitizenId(card.CID()) && DecodeDate(card.BirthDate()).year != kEmptyDateYear;
}

void SetLabelColour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

void TMainForm::ConnectPersonCheckHandlers() {
    connect(ValidateLaserButton, &QPushButton::clicked, this, [this] {
        RunGuardedHandler("TMainForm.ValidateLaserButtonClick",
                          [this] { ValidateLaserButtonClick(); });
    });
    connect(ValidatePhoneButton, &QPushButton::clicked, this, [this] {
        RunGuardedHandler("TMainForm.ValidatePhoneButtonClick",
                          [this] { ValidatePhoneButtonClick(); });
    });
    connect(ValidateWebCamButton, &QPushButton::clicked, this, [this] {
        RunGuardedHandler("TMainForm.ValidateWebCamButtonClick",
                          [this] { ValidateWebCamButtonClick(); });
    });
    // The entry shows what the card's back carries: letters in upper case.
    connect(PersonLaserCodeEdit, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (text != text.toUpper()) {
            const int cursor = PersonLaserCodeEdit->cursorPosition();
            PersonLaserCodeEdit->setText(text.toUpper());
            PersonLaserCodeEdit->setCursorPosition(cursor);
        }
    });
}

void TMainForm::PersonCardInserted() {
    ++FPersonGeneration;
    ErrorGroupBox->setVisible(false);
    StatusMemo->setVisible(true);
    FPersonSmartCardResult = std::make_unique<TSmartCardReaderResult>();
    UpdatePersonInformation();
    InsertPersonSmartCardNotifyPanel->setText(Text(kReadingCardNotice));
    InsertPersonSmartCardNotifyPanel->setVisible(true);
    QCoreApplication::processEvents();
}

void TMainForm::PersonCardReadDone(SmartCardResultRecord aSmartCardResultRecord) {
    ++FPersonGeneration;
    const SmartCardResultRecord& record = aSmartCardResultRecord;
    auto card = std::make_unique<TSmartCardReaderResult>();
    card->CopyFromRecord(record);
    card->SetPname_Thai(TrimControls(record.Pname_Thai));
    card->SetFName_Thai(TrimControls(record.FName_Thai));
    card->SetLName_Thai(TrimControls(record.LName_Thai));
    card->SetPname_Eng(TrimControls(record.Pname_Eng));
    card->SetFName_Eng(TrimControls(record.FName_Eng));
    card->SetLName_Eng(TrimControls(record.LName_Eng));
    card->SetAddrPart(TrimControls(record.AddrPart));
    card->SetTambolName(TrimControls(record.TambolName));
    card->SetAmphurName(TrimControls(record.AmphurName));
    card->SetProvinceName(TrimControls(record.ProvinceName));
    FPersonSmartCardResult = std::move(card);
    // The last registration's token belongs to the person before this card.
    FAALToken.clear();
    FAALTokenCode.clear();

    NoValidBirthDateLabel->setVisible(FPersonSmartCardResult->NoValidBirthDate());
    ConfirmFaceButton->setToolTip({});
    ConfirmFaceButton->setVisible(false);

    QImage photo;
    if (!record.PersonPictureJPEGString.empty()) {
        photo.loadFromData(reinterpret_cast<const uchar*>(record.PersonPictureJPEGString.data()),
                           static_cast<int>(record.PersonPictureJPEGString.size()), "JPEG");
    }
    UpdatePersonInformation();
    // No step reads the card photo's template; a face engine that fails here stops nothing.
    RunGuardedHandler("TMainForm.PersonCardReadDone : card face template", [&] {
        CardFaceTemplate = photo.isNull()
                               ? EmptyFaceTemplate
                               : TKavixFaceRecognition::GetFaceTemplateFromHBitmap(photo);
    });

    if (photo.width() <= 0 || photo.height() <= 0) {
        return;
    }
    PersonSmartCardGroupBox->setVisible(true);
    if (!CardQualifies(*FPersonSmartCardResult)) {
        return;
    }
    CheckEKYCStatus(record.CID);
    PersonLaserCodeEdit->clear();
    LaserStatusLabel->clear();
    LaserGroupBox->setVisible(true);
    PhoneGroupBox->setVisible(false);
    WebcamGroupBox->setVisible(false);
    PersonPhoneEdit->clear();
    InsertPersonSmartCardNotifyPanel->setVisible(false);
    FocusControlInMainForm(PersonLaserCodeEdit);
}

void TMainForm::PersonCardRemoved() {
    StatusMemo->setVisible(false);
    PersonLaserCodeEdit->clear();
    LaserStatusLabel->clear();
    eKYCStatusLabel->clear();
    LaserGroupBox->setVisible(true);
    PhoneGroupBox->setVisible(false);
    WebcamGroupBox->setVisible(false);
    PersonPhoneEdit->clear();
    RegisterButton->setVisible(false);
    QCoreApplication::processEvents();
}

void TMainForm::CardReaderLog(const std::string& Text) {
    StatusMemo->appendPlainText(QString::fromStdString(Text));
    QScrollBar* bar = StatusMemo->verticalScrollBar();
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
}

void TMainForm::UpdatePersonInformation() {
    const TSmartCardReaderResult empty;
    const TSmartCardReaderResult& card = FPersonSmartCardResult ? *FPersonSmartCardResult : empty;
    PersonCIDEdit->setText(Text(card.CID()));
    PersonPNameEdit->setText(Text(card.Pname_Thai()));
    PersonFNameEdit->setText(Text(card.FName_Thai()));
    PersonLNameEdit->setText(Text(card.LName_Thai()));
    PersonBirthDateEdit->setText(Text(FormatThaiDate("d mmmm yyyy", card.BirthDate())));
    // The field keeps the date itself, as a whole day number, beside its Thai text.
    PersonBirthDateEdit->setProperty(kBirthDateDayProperty,
                                     static_cast<qlonglong>(std::llround(card.BirthDate())));
    RunGuardedHandler("TMainForm.UpdatePersonInformation : photo", [&] {
        QPixmap photo;
        if (!card.Picture().empty()) {
            photo.loadFromData(reinterpret_cast<const uchar*>(card.Picture().data()),
                               static_cast<uint>(card.Picture().size()), "JPEG");
        }
        PersonImage->setPixmap(
            photo.isNull()
                ? QPixmap()
                : photo.scaled(PersonImage->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    });
}

void TMainForm::ValidateLaserButtonClick() {
    if (FLaserCheckRunning) {
        return;
    }
    if (!FPersonSmartCardResult || !CardQualifies(*FPersonSmartCardResult)) {
        dialogs_.ShowMessage(kInvalidCardMessage);
        return;
    }
    const std::string code = NormaliseLaserCode(PersonLaserCodeEdit->text().toStdString());
    PersonLaserCodeEdit->setText(Text(code));
    if (code.size() < kMinimumLaserCodeLength) {
        dialogs_.ShowMessage(kLaserCodeMissingMessage);
        return;
    }
    const std::uint64_t person = FPersonGeneration;
    const bool passed = VerifyCardStatus();
    // Another card arrived while the check ran: its steps are not this check's to open.
    if (person != FPersonGeneration) {
        return;
    }
    if (passed) {
        SetLabelColour(LaserStatusLabel, QColor(0, 128, 0));
        PhoneGroupBox->setVisible(true);
        FocusControlInMainForm(PersonPhoneEdit);
    } else {
        SetLabelColour(LaserStatusLabel, QColor(255, 0, 0));
    }
}

bool TMainForm::VerifyCardStatus() {
    if (FLaserCheckRunning) {
        return false;
    }
    // The check asks about the person on the screen when it starts.
    CardStatusQuery query;
    query.laserCode = TrimControls(PersonLaserCodeEdit->text().toStdString());
    if (query.laserCode.empty()) {
        return false;
    }
    FLaserCheckRunning = true;
    const std::unique_ptr<void, void (*)(void*)> running(
        &FLaserCheckRunning, [](void* flag) { *static_cast<bool*>(flag) = false; });
    WaitCursor wait;
    const TSmartCardReaderResult empty;
    const TSmartCardReaderResult& card = FPersonSmartCardResult ? *FPersonSmartCardResult : empty;
    query.idCard = PersonCIDEdit->text().toStdString();
    query.firstName = PersonFNameEdit->text().toStdString();
    query.lastName = PersonLNameEdit->text().toStdString();
    query.rawBirthDate = card.RawBirthDate();
    query.noValidBirthDate = card.NoValidBirthDate();
    query.noValidBirthMonth = card.NoValidBirthMonth();
    const TDateTime birthDate = card.BirthDate();
    query.birthDate =
        CardStatusBirthDate(birthDate, query.noValidBirthDate, query.noValidBirthMonth);
    const std::uint64_t person = FPersonGeneration;

    do {
        std::this_thread::sleep_for(kSpacingSleep);
        QCoreApplication::processEvents();
    } while (MonotonicMilliseconds() - FLastValidateLaserTick <= kLaserCheckSpacingMs);

    if (person == FPersonGeneration) {
        NoValidBirthDateLabel->setText(Text(query.birthDate));
    }
    bool result = false;
    for (int pass = 1; pass <= 2; ++pass) {
        if (pass == 2) {
            query.birthDate = YearOnlyBirthDate(birthDate);
        }
        const std::string body = CardStatusRequestBody(query);
        AddLog("Payload : " + MaskSecretsForLog(body));
        ByteString reply;
        PostCurlWithContentType(service_hosts::kCardStatusHost, kWorkflowServicePort,
                                kCardStatusPath, body, {}, "application/json", true, true, reply);
        AddLog("Receive Response : " + MaskSecretsForLog(reply));
        if (IsWellFormedJson(reply)) {
            // The reply is in the line above; laid out again it could grow without bound.
            AddLog("Response JSON : " + ParsedReplyForLog(reply));
        }
        const CardStatusPass verdict = JudgeCardStatusReply(reply, query, pass);
        if (verdict.result) {
            result = *verdict.result;
        }
        if (verdict.report) {
            TWekSimpleLineNotifySendThread::DoSendMessage(
                service_credentials::kLaserCheckNotifyToken, *verdict.report);
        }
        if (person == FPersonGeneration) {
            if (verdict.label) {
                LaserStatusLabel->setText(Text(*verdict.label));
            }
        }
        if (verdict.invalidResponse && !reply.empty()) {
            wait.Restore();
            dialogs_.ShowHtml(reply);
        }
        if (!verdict.retry) {
            break;
        }
    }
    FLastValidateLaserTick = MonotonicMilliseconds();
    return result;
}

void TMainForm::ValidatePhoneButtonClick() {
    const std::string digits = KeepDigits(PersonPhoneEdit->text().toStdString());
    PersonPhoneEdit->setText(Text(digits));
    if (digits.size() != kPhoneDigits) {
        return;
    }
    WebcamGroupBox->setVisible(true);
    ValidateWebCamButtonClick();
}

void TMainForm::ValidateWebCamButtonClick() {
    ImageLabel->setText("---");
    const std::string cid = PersonCIDEdit->text().toStdString();
    if (!IsValidCitizenId(cid)) {
        return;
    }
    const std::unique_ptr<TJPEGImage> picture = dialogs_.CaptureWebcam(cid);
    if (!picture || picture->Empty()) {
        FWebcamPicture.clear();
        WebcamImage->clear();
        return;
    }
    FWebcamPicture = picture->Data();
    WebcamImage->setPixmap(
        QPixmap::fromImage(picture->Bitmap())
            .scaled(WebcamImage->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    RegisterButton->setVisible(true);
    ImageLabel->setText(
        Text(std::to_string(picture->Width()) + " x " + std::to_string(picture->Height())));
}

}  // namespace mirun

// The person checks of the main form: the card reader's handlers, the laser code, the phone
// number and the webcam picture.
#include <cmath>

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
#include "ApplicationSupport/settings/SettingsStore.h"
#include "ApplicationSupport/system/GuardedHandler.h"
#include "ApplicationSupport/text/JsonText.h"
#include "ApplicationSupport/text/ShownText.h"
#include "ApplicationSupport/time/ThaiDate.h"
#include "ApplicationSupport/ui/FocusControl.h"
#include "ApplicationSupport/ui/OutsideText.h"
#include "ApplicationSupport/ui/WaitCursor.h"
#include "ServiceHosts.h"
#include "capture/card/reader/CardPhoto.h"
#include "capture/face/KavixFaceRecognition.h"
#include "capture/face/library/JPEGImage.h"
#include "services/ServiceCredentials.h"
#include "services/notification/WekLineNotifySendThread.h"
#include "station/identityapi/WorkflowRequest.h"
#include "station/mainform/MainFormUnit.h"
#include "station/person/PersonChecks.h"

namespace mirun {
namespace {

// Property name on the birth-date field; UpdatePersonInformation stores the card's birth date
// under it, rounded to a whole day number.
constexpr char kBirthDateDayProperty[] = "BirthDateDay";
constexpr char kReadingCardNotice[] = "กำลังอ่านข้อมูลจากบัตร";
constexpr char kInvalidCardMessage[] = "ข้อมูลบัตรไม่ถูกต้อง";
constexpr char kLaserCodeMissingMessage[] = "กรุณาระบุรหัส หลังบัตร";
// ValidateLaserButtonClick refuses a normalised code shorter than this: a 4-character code shows
// kLaserCodeMissingMessage and asks the service nothing.
constexpr std::size_t kMinimumLaserCodeLength = 5;
// ValidatePhoneButtonClick goes on only when exactly this many digits are left after KeepDigits; 9
// or 11 digits stop it without a message.
constexpr std::size_t kPhoneDigits = 10;
constexpr int kEmptyDateYear = 1899;
// VerifyCardStatus waits until more than this many milliseconds have passed since
// FLastValidateLaserTick. With the last check stamped at 10000 ms, the wait loop keeps going until
// the clock reads past 13000.
constexpr std::int64_t kLaserCheckSpacingMs = 3000;
// Each wait in that loop is this long and handles events, so a card event can end the step between
// two waits.
constexpr auto kSpacingWait = std::chrono::milliseconds(100);

// A card is fit for the laser check only when its citizen ID passes IsValidCitizenId and its birth
// date does not decode to the kEmptyDateYear year. The card-read handler and the laser button both
// test it.
bool CardQualifies(const TSmartCardReaderResult& card) {
    return IsValidCitizenId(card.CID()) && DecodeDate(card.BirthDate()).year != kEmptyDateYear;
}

// Changes only the WindowText role of the label's own palette, so its other colours stay as they
// were.
void SetLabelColour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

// fromStdString reads the bytes as UTF-8, which the Thai constants of this file need.
QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

// Each click runs its handler through RunGuardedHandler, labelled with the handler's name.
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
        // Only a change of case rewrites the text. setText moves the cursor to the end, so the
        // cursor position is saved first and put back afterwards. setText does not emit
        // textEdited, so this handler does not call itself.
        if (text != text.toUpper()) {
            const int cursor = PersonLaserCodeEdit->cursorPosition();
            PersonLaserCodeEdit->setText(text.toUpper());
            PersonLaserCodeEdit->setCursorPosition(cursor);
        }
    });
}

void TMainForm::PersonCardInserted() {
    // A new generation marks the earlier person as gone; registration and the override code
    // compare their saved generation with this counter.
    ++personGeneration_;
    // Ends any running laser, webcam or override step, so its StepScope stops reporting Running
    // before the screen is cleared.
    EndStepOfThePersonOnScreen();
    ErrorGroupBox->setVisible(false);
    StatusMemo->setVisible(true);
    ClearPersonFromScreen();
    ShowPersonNotice(kReadingCardNotice);
    // Lets the cleared fields and the reading notice paint before the reader goes on.
    QCoreApplication::processEvents();
}

void TMainForm::ClearPersonFromScreen() {
    // An empty card result, rather than none, leaves every field and the photo blank once
    // UpdatePersonInformation runs with no photo.
    FPersonSmartCardResult = std::make_unique<TSmartCardReaderResult>();
    UpdatePersonInformation();
    NoValidBirthDateLabel->setVisible(false);
    eKYCStatusLabel->clear();
    eKYCStatusLabel->setVisible(false);
    // Dropping the webcam bytes makes a later registration click stop at its empty-picture check,
    // instead of sending this person's picture.
    webcamPicture_.clear();
    WebcamImage->clear();
    ImageLabel->setText("---");
}

void TMainForm::ShowPersonNotice(const char* text) {
    // The notice shares the card-data box's cell of the layout: it lies exactly over the box,
    // above it, and paints its own background.
    InsertPersonSmartCardNotifyPanel->setText(Text(text));
    InsertPersonSmartCardNotifyPanel->raise();
    InsertPersonSmartCardNotifyPanel->setVisible(true);
}

void TMainForm::EndStepOfThePersonOnScreen() {
    // Only the three person steps are undone, by returning to the state saved when the step began.
    // Their StepScope then sees state_ differ from its step and reports the step as ended.
    switch (state_) {
        case TMainFormState::LaserCheck:
        case TMainFormState::WebcamCapture:
        case TMainFormState::OverrideCode:
            state_ = stateBeforeStep_;
            return;
        case TMainFormState::Created:
        case TMainFormState::Identifying:
        case TMainFormState::Ready:
        case TMainFormState::Registration:
        case TMainFormState::Closing:
            return;
    }
}

void TMainForm::PersonCardReadDone(SmartCardResultRecord aSmartCardResultRecord) {
    // As on insertion, the generation moves on, so anything still waiting for the earlier read
    // treats its person as gone.
    ++personGeneration_;
    EndStepOfThePersonOnScreen();
    // The record's fields, its photo included, move into the card data: one copy is kept.
    auto card = std::make_unique<TSmartCardReaderResult>();
    // The record is moved rather than copied.
    card->CopyFromRecord(std::move(aSmartCardResultRecord));
    // Every Thai and English name part and every address part goes through TrimControls before it
    // is shown or sent.
    card->SetPname_Thai(TrimControls(card->Pname_Thai()));
    card->SetFName_Thai(TrimControls(card->FName_Thai()));
    card->SetLName_Thai(TrimControls(card->LName_Thai()));
    card->SetPname_Eng(TrimControls(card->Pname_Eng()));
    card->SetFName_Eng(TrimControls(card->FName_Eng()));
    card->SetLName_Eng(TrimControls(card->LName_Eng()));
    card->SetAddrPart(TrimControls(card->AddrPart()));
    card->SetTambolName(TrimControls(card->TambolName()));
    card->SetAmphurName(TrimControls(card->AmphurName()));
    card->SetProvinceName(TrimControls(card->ProvinceName()));
    FPersonSmartCardResult = std::move(card);
    // The last registration's token belongs to the person before this card.
    FAALToken.clear();
    FAALTokenCode.clear();

    NoValidBirthDateLabel->setVisible(FPersonSmartCardResult->NoValidBirthDate());
    // Clearing the tooltip voids an earlier officer override, since OfficerOverride needs it to
    // equal kOfficerOverride.
    ConfirmFaceButton->setToolTip({});
    ConfirmFaceButton->setVisible(false);

    // Decoded once, after its declared size was checked; shown and made a template from.
    const QImage photo = DecodeCardPhoto(FPersonSmartCardResult->Picture());
    UpdatePersonInformation(photo);
    // No step reads the card photo's template; a face engine that fails here stops nothing.
    RunGuardedHandler("TMainForm.PersonCardReadDone : card face template", [&] {
        // A null photo gives EmptyFaceTemplate rather than calling the face engine.
        CardFaceTemplate = photo.isNull()
                               ? EmptyFaceTemplate
                               : TKavixFaceRecognition::GetFaceTemplateFromHBitmap(photo);
    });

    // Without a photo of positive size the handler stops here: the reading notice stays up and no
    // check is offered.
    if (photo.width() <= 0 || photo.height() <= 0) {
        return;
    }
    PersonSmartCardGroupBox->setVisible(true);
    // A card with a photo but an invalid ID or an empty birth date makes the box visible, yet the
    // notice still lies over it and the laser step is not reset.
    if (!CardQualifies(*FPersonSmartCardResult)) {
        return;
    }
    // From here the screen is reset for the laser step: an empty entry, only the laser box shown,
    // the notice hidden, and the focus in the code entry.
    CheckEKYCStatus(FPersonSmartCardResult->CID());
    PersonLaserCodeEdit->clear();
    LaserStatusLabel->clear();
    LaserGroupBox->setVisible(true);
    PhoneGroupBox->setVisible(false);
    WebcamGroupBox->setVisible(false);
    PersonPhoneEdit->clear();
    InsertPersonSmartCardNotifyPanel->setVisible(false);
    FocusControlInMainForm(PersonLaserCodeEdit);
}

// Unlike insertion, removal keeps personGeneration_ and the card data. It ends any step, puts the
// evidence boxes back to the laser-only start and hides the register button.
void TMainForm::PersonCardRemoved() {
    EndStepOfThePersonOnScreen();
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
    // Each line is appended after BoundShownText, and the memo then scrolls to its last line;
    // processEvents lets the line paint at once.
    AppendOutsideText(StatusMemo, BoundShownText(Text));
    QScrollBar* bar = StatusMemo->verticalScrollBar();
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
}

void TMainForm::UpdatePersonInformation(const QImage& photo) {
    const TSmartCardReaderResult empty;
    // Without card data an empty result is used, so every field shows empty text.
    const TSmartCardReaderResult& card = FPersonSmartCardResult ? *FPersonSmartCardResult : empty;
    ShowOutsideText(PersonCIDEdit, BoundShownText(card.CID()));
    ShowOutsideText(PersonPNameEdit, BoundShownText(card.Pname_Thai()));
    ShowOutsideText(PersonFNameEdit, BoundShownText(card.FName_Thai()));
    ShowOutsideText(PersonLNameEdit, BoundShownText(card.LName_Thai()));
    ShowOutsideText(PersonBirthDateEdit,
                    BoundShownText(FormatThaiDate("d mmmm yyyy", card.BirthDate())));
    // The field keeps the date itself, as a whole day number, beside its Thai text.
    PersonBirthDateEdit->setProperty(kBirthDateDayProperty,
                                     static_cast<qlonglong>(std::llround(card.BirthDate())));
    RunGuardedHandler("TMainForm.UpdatePersonInformation : photo", [&] {
        // The photo is scaled to fit the label with its aspect ratio kept; a null photo clears the
        // pixmap.
        PersonImage->setPixmap(photo.isNull() ? QPixmap()
                                              : QPixmap::fromImage(photo.scaled(
                                                    PersonImage->size(), Qt::KeepAspectRatio,
                                                    Qt::SmoothTransformation)));
    });
}

void TMainForm::ValidateLaserButtonClick() {
    // The step begins only from Ready or Created; on any other state the click does nothing.
    const StepScope step(*this, TMainFormState::LaserCheck);
    if (!step.Running()) {
        return;
    }
    if (!FPersonSmartCardResult || !CardQualifies(*FPersonSmartCardResult)) {
        dialogs_.ShowMessage(kInvalidCardMessage);
        return;
    }
    // The normalised code is written back, so the entry shows the text that is checked.
    const std::string code = NormaliseLaserCode(PersonLaserCodeEdit->text().toStdString());
    PersonLaserCodeEdit->setText(Text(code));
    if (code.size() < kMinimumLaserCodeLength) {
        dialogs_.ShowMessage(kLaserCodeMissingMessage);
        return;
    }
    // VerifyCardStatus joins this step rather than beginning its own.
    const bool passed = VerifyCardStatus();
    // A card event ended the check: the screen belongs to what came since.
    if (!step.Running()) {
        return;
    }
    if (passed) {
        // A pass turns the label green and opens the phone box. A failure turns it red and leaves
        // the phone box as it was.
        SetLabelColour(LaserStatusLabel, QColor(0, 128, 0));
        PhoneGroupBox->setVisible(true);
        FocusControlInMainForm(PersonPhoneEdit);
    } else {
        SetLabelColour(LaserStatusLabel, QColor(255, 0, 0));
    }
}

bool TMainForm::VerifyCardStatus() {
    // Within: when the laser step is already running this scope joins it; called on Ready or
    // Created, it begins the step itself.
    const StepScope step(*this, TMainFormState::LaserCheck, StepEntry::Within);
    if (!step.Running()) {
        return false;
    }
    // The check asks about the person on the screen when it starts.
    CardStatusQuery query;
    // The code is read again and trimmed here; an empty code asks nothing and leaves
    // FLastValidateLaserTick as it was.
    query.laserCode = TrimControls(PersonLaserCodeEdit->text().toStdString());
    if (query.laserCode.empty()) {
        return false;
    }
    WaitCursor wait;
    const TSmartCardReaderResult empty;
    const TSmartCardReaderResult& card = FPersonSmartCardResult ? *FPersonSmartCardResult : empty;
    // The ID and names come from the shown fields, and the birth-date parts from the card data.
    query.idCard = PersonCIDEdit->text().toStdString();
    query.firstName = PersonFNameEdit->text().toStdString();
    query.lastName = PersonLNameEdit->text().toStdString();
    query.rawBirthDate = card.RawBirthDate();
    query.noValidBirthDate = card.NoValidBirthDate();
    query.noValidBirthMonth = card.NoValidBirthMonth();
    const TDateTime birthDate = card.BirthDate();
    query.birthDate =
        CardStatusBirthDate(birthDate, query.noValidBirthDate, query.noValidBirthMonth);

    // The do-while waits at least once, even when the spacing has already passed.
    do {
        clock_.WaitHandlingEvents(kSpacingWait);
        // Ended inside the wait (another card, the card out, the form closed): nothing is
        // asked for a person who is no longer on the screen.
        if (!step.Running()) {
            return false;
        }
    } while (clock_.NowMilliseconds() - FLastValidateLaserTick <= kLaserCheckSpacingMs);

    ShowOutsideText(NoValidBirthDateLabel, BoundShownText(query.birthDate));
    bool result = false;
    // At most two passes. The second is made only when the first verdict asks for a retry, and it
    // sends the birth date as a year only. A step ended by a card event makes no further pass.
    for (int pass = 1; pass <= 2 && step.Running(); ++pass) {
        if (pass == 2) {
            query.birthDate = YearOnlyBirthDate(birthDate);
        }
        WorkflowRequest request;
        request.host = service_hosts::kCardStatusHost;
        request.path = kCardStatusPath;
        request.body = CardStatusRequestBody(query);
        request.log.url.clear();
        const ByteString reply = SendWorkflowRequest(request);
        // Read as JSON once, for the log line and the verdict.
        const std::optional<OrderedJson> parsed = ParseJson(reply);
        if (parsed) {
            // The reply is in the line above; laid out again it could grow without bound.
            AddLog("Response JSON : " + ParsedReplyForLog(reply));
        }
        const CardStatusPass verdict = JudgeCardStatusReply(reply, parsed, query, pass);
        // A verdict without a result keeps the value of the pass before, which starts as false.
        if (verdict.result) {
            result = *verdict.result;
        }
        if (verdict.report) {
            TWekSimpleLineNotifySendThread::DoSendMessage(
                service_credentials::kLaserCheckNotifyToken, *verdict.report);
        }
        if (verdict.label) {
            ShowOutsideText(LaserStatusLabel, BoundShownText(*verdict.label));
        }
        // On an invalid response with a body, the cursor is restored before the reply is shown as
        // HTML.
        if (verdict.invalidResponse && !reply.empty()) {
            wait.Restore();
            dialogs_.ShowHtml(reply);
        }
        if (!verdict.retry) {
            break;
        }
    }
    // Stamped only after the service has been asked; the earlier returns leave the stamp alone, so
    // the spacing counts from the last check that reached the service.
    FLastValidateLaserTick = clock_.NowMilliseconds();
    return result;
}

void TMainForm::ValidatePhoneButtonClick() {
    {
        const StepScope step(*this, TMainFormState::WebcamCapture);
        if (!step.Running()) {
            return;
        }
        const std::string digits = KeepDigits(PersonPhoneEdit->text().toStdString());
        PersonPhoneEdit->setText(Text(digits));
        // A wrong count of digits returns without a message, and the webcam box stays hidden.
        if (digits.size() != kPhoneDigits) {
            return;
        }
        WebcamGroupBox->setVisible(true);
    }
    // The capture begins the step again at once, as its own button does.
    ValidateWebCamButtonClick();
}

void TMainForm::ValidateWebCamButtonClick() {
    const StepScope step(*this, TMainFormState::WebcamCapture);
    if (!step.Running()) {
        return;
    }
    // The size label is reset before anything else, so a failed capture never shows the size of an
    // earlier picture.
    ImageLabel->setText("---");
    const std::string cid = PersonCIDEdit->text().toStdString();
    // The capture is tied to the citizen ID shown on the screen; an invalid ID captures nothing.
    if (!IsValidCitizenId(cid)) {
        return;
    }
    const std::unique_ptr<TJPEGImage> picture = dialogs_.CaptureWebcam(cid);
    // A card event ended the capture: the picture is not of the person now on the screen.
    if (!step.Running()) {
        return;
    }
    // No picture, or an empty one, also drops the picture taken before.
    if (!picture || picture->Empty()) {
        webcamPicture_.clear();
        WebcamImage->clear();
        return;
    }
    // The JPEG bytes are kept for registration; only a scaled copy of the bitmap is shown.
    webcamPicture_ = picture->Data();
    WebcamImage->setPixmap(
        QPixmap::fromImage(picture->Bitmap())
            .scaled(WebcamImage->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    RegisterButton->setVisible(true);
    // Shows the picture's size, for example "640 x 480".
    ImageLabel->setText(
        Text(std::to_string(picture->Width()) + " x " + std::to_string(picture->Height())));
}

}  // namespace mirun

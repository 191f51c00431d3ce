/*
 * The station's main window and its officer sign-in. The constructor builds the controls, wires
 * the menu, timer and person-check handlers, and calls FormCreate; the first non-spontaneous show
 * runs FormShow, which moves state_ from Created to Identifying and starts Timer1. Timer1Timer
 * steps through the station settings, the account-centre login and the officer's card and PIN,
 * then hooks up the card reader and sets state_ to Ready. state_ is shared by every handler:
 * StepScope lets one person step run at a time from Ready or Created and gives the earlier state
 * back when the step ends. Every dialog handles events while it is open, so after each one the
 * code checks IdentificationAbandoned before it touches the form again.
 */
#include "station/mainform/MainFormUnit.h"

#include <chrono>
#include <mutex>

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QWindow>

#include "ApplicationSupport/log/LogSession.h"
#include "ApplicationSupport/settings/SettingsStore.h"
#include "ApplicationSupport/settings/WekApplicationConstUnit.h"
#include "ApplicationSupport/system/GuardedHandler.h"
#include "ApplicationSupport/system/ProcessControl.h"
#include "ApplicationSupport/text/ShownText.h"
#include "ApplicationSupport/ui/OutsideText.h"
#include "ApplicationSupport/ui/SystemSettingFormUnit.h"
#include "BuildInfo.h"
#include "capture/card/reader/CardPhoto.h"
#include "capture/card/reader/SmartCardReaderThread.h"
#include "services/accountcentre/MophAccountCenterLoginFormUnit.h"
#include "services/autoupdate/KavixNewVersionAutoUpdateThread.h"

namespace mirun {

// A QPointer turns null when the form is destroyed, so readers of MainForm can test it first.
QPointer<TMainForm> MainForm;

namespace {

// The size given to resize before the window is centred on the primary screen.
constexpr int clientWidth = 1286;
constexpr int clientHeight = 766;

// Found by invocation by name; it publishes no methods.
const RttiClass mainFormClass("MainFormUnit", "TMainForm");

// The sibling card-reader program, which would hold the reader.
constexpr char kSiblingCardReaderProgram[] = "Tessvor.exe";
constexpr char kOfficerCardCaption[] = "กรุณาเสียบบัตรประชาชนของเจ้าหน้าที่";
constexpr char kNotProofingOfficerText[] = "ไม่ใช่เจ้าหน้าที่พิสูจน์ตัวตน หรือ รหัส PIN Code ใส่ไม่ถูกต้อง";
// Between two failed logins: the account centre is not called back to back.
constexpr auto kLoginRetryPause = std::chrono::milliseconds(1000);
// After a failed identification, before it starts again.
constexpr auto kIdentificationRetryPause = std::chrono::milliseconds(1000);

// Calls a step of the dialog table through a copy: the table may change while the step runs.
template <typename Function, typename... Args>
auto CallStep(const Function& step, Args&&... args) {
    const Function copy = step;
    return copy(std::forward<Args>(args)...);
}

}  // namespace

// terminate_ calls TerminateApplication until SetTerminateCall replaces it. The controls are built
// before anything uses them, and FormCreate runs last.
TMainForm::TMainForm(QWidget* parent, TClock& clock)
    : QWidget(parent, Qt::Window),
      clock_(clock),
      terminate_([] { TerminateApplication(); }),
      dialogs_(TMainFormDialogs::Station()) {
    setObjectName("MainForm");
    setWindowTitle("Mirun eKYC");
    QFont font("Tahoma");
    font.setPixelSize(16);
    setFont(font);
    // The form is its own control table: the layout fills the pointer fields that TMainForm gets
    // as a TMainFormControls.
    BuildMainFormLayout(this, *this);
    CreateParams();
    connect(SystemSetting1, &QAction::triggered, this, [this] {
        RunGuardedHandler("TMainForm.SystemSetting1Click", [this] { SystemSetting1Click(); });
    });
    connect(MOPHAccountLogin1, &QAction::triggered, this, [this] {
        RunGuardedHandler("TMainForm.MOPHAccountLogin1Click", [this] { MOPHAccountLogin1Click(); });
    });
    connect(Timer1, &QTimer::timeout, this, [this] {
        // The handler can open dialogs in which the form is closed or destroyed; the QPointer
        // shows afterwards whether it still exists.
        const QPointer<TMainForm> self(this);
        // When the guarded run returns false and the form is still open, Timer1 starts again after
        // kIdentificationRetryPause.
        if (RunGuardedHandler("TMainForm.Timer1Timer", [this] { Timer1Timer(); }) ||
            IdentificationAbandoned(self)) {
            return;
        }
        // The officer starts over rather than facing a station that waits for nothing.
        QTimer::singleShot(kIdentificationRetryPause, this, [this] { Timer1->start(); });
    });

    ConnectPersonCheckHandlers();
    ConnectRegistrationHandlers();

    resize(clientWidth, clientHeight);
    // primaryScreen can be null when there is no screen; the window then keeps its position.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
    RunGuardedHandler("TMainForm.FormCreate", [this] { FormCreate(); });
}

TMainForm::~TMainForm() = default;

const RttiClass& TMainForm::ClassType() const {
    return mainFormClass;
}

void TMainForm::FormCreate() {
    eKYCStatusLabel->clear();
    FCurrentApplicationVersion = MIRUN_FILE_VERSION;
    JvVersionLabel->setText(QString::fromStdString(FCurrentApplicationVersion));
    // The first laser check and the first registration click wait 3000 ms from here.
    FLastValidateLaserTick = clock_.NowMilliseconds();
    FLastTick = FLastValidateLaserTick;
}

void TMainForm::FormShow() {
    MainLog().Message("TMainForm.FormShow : main form shown");
    HospitalCode.Set(GetHosVariable("hospital_code"));
    IDPDeviceID.Set(GetHosVariable("idp_device_id"));
    // A restored window is shown again: still one update thread per process. It frees itself
    // and asks nothing before an install.
    static std::once_flag updateThreadStarted;
    std::call_once(updateThreadStarted, [] { TKavixNewVersionAutoUpdateThread::DoStartThread(); });
    // Runs on each non-spontaneous show, before identification starts.
    KillProcessByName(kSiblingCardReaderProgram);
    // Only the first show starts identification; later shows leave state_ as it is.
    if (state_ == TMainFormState::Created) {
        state_ = TMainFormState::Identifying;
        Timer1->start();
    }
}

void TMainForm::FormClose() {
    // Closing is set first, so every loop waiting in a dialog sees the form as abandoned when it
    // returns.
    state_ = TMainFormState::Closing;
    terminate_();
}

bool TMainForm::OfficerIdentified() const {
    // True on Ready and during the person steps, all of which follow a finished officer
    // identification.
    switch (state_) {
        case TMainFormState::Ready:
        case TMainFormState::LaserCheck:
        case TMainFormState::WebcamCapture:
        case TMainFormState::Registration:
        case TMainFormState::OverrideCode:
            return true;
        case TMainFormState::Created:
        case TMainFormState::Identifying:
        case TMainFormState::Closing:
            return false;
    }
    return false;
}

void TMainForm::CreateParams() {
    // A top-level window of its own, never a tool window: the task bar lists it apart from the
    // dialogs it opens.
    setWindowFlags((windowFlags() & ~(Qt::Tool | Qt::SplashScreen | Qt::Sheet | Qt::Drawer)) |
                   Qt::Window);
    // The window handle can still be null at this point; showEvent clears the transient parent
    // again once there is one.
    if (QWindow* window = windowHandle()) {
        window->setTransientParent(nullptr);
    }
}

void TMainForm::Timer1Timer() {
    const QPointer<TMainForm> self(this);
    // Stopping the timer first keeps a tick from entering again while the dialogs below handle
    // events.
    Timer1->stop();
    Panel1->hide();
    AddLog("TMainForm.Timer1Timer : officer identification");
    // Each of the three loops until it is done and returns false only when the form is gone or
    // closing.
    if (!AskForStationSettings() || !LogInToAccountCentre() || !IdentifyOfficer()) {
        return;
    }

    CheckDeviceAccessToken();
    // The error box is shown when no device access token is held.
    ErrorGroupBox->setVisible(FIDPDeviceAccessToken.empty());

    // The card reader's handlers are hooked up only after this wait returns.
    CallStep(dialogs_.WaitForCardRemoval);
    if (IdentificationAbandoned(self)) {
        return;
    }

    HookUpCardReader();
    ShowPersonNotice(kInsertPersonCardNotice);
    Panel1->show();
    // Ready is set only here, so person steps can begin only after a finished identification, or
    // while the form is still Created.
    state_ = TMainFormState::Ready;
    AddLog("TMainForm.Timer1Timer : waiting for a person's card");
}

TMainForm::StepScope::StepScope(TMainForm& form, TMainFormState step, StepEntry entry)
    : form_(form), step_(step) {
    // A Within scope joins a step that is already running and never restores state_ on exit. For
    // example, VerifyCardStatus called during the laser button's step.
    if (entry == StepEntry::Within && form_.state_ == step_) {
        joined_ = true;
        return;
    }
    // Steps run one at a time, and only on a form that is not identifying or closing.
    if (form_.state_ != TMainFormState::Ready && form_.state_ != TMainFormState::Created) {
        return;
    }
    // The state is saved so both the destructor and EndStepOfThePersonOnScreen can go back to it,
    // for example from LaserCheck to Ready.
    form_.stateBeforeStep_ = form_.state_;
    form_.state_ = step_;
    began_ = true;
}

TMainForm::StepScope::~StepScope() {
    // A step that something ended has given the form back already.
    if (began_ && form_.state_ == step_) {
        form_.state_ = form_.stateBeforeStep_;
    }
}

bool TMainForm::StepScope::Running() const {
    // False once anything has moved state_ away from this step, even though the scope is still
    // alive.
    return (began_ || joined_) && form_.state_ == step_;
}

bool TMainForm::IdentificationAbandoned(const QPointer<TMainForm>& self) {
    return self.isNull() || self->state_ == TMainFormState::Closing;
}

bool TMainForm::AskForStationSettings() {
    const QPointer<TMainForm> self(this);
    // The settings dialog is shown again until both the device ID and the hospital code are set.
    while (IDPDeviceID.Empty() || HospitalCode.Empty()) {
        CallStep(dialogs_.ShowSystemSettings);
        if (IdentificationAbandoned(self)) {
            return false;
        }
    }
    return true;
}

bool TMainForm::LogInToAccountCentre() {
    const QPointer<TMainForm> self(this);
    for (;;) {
        // Events are handled before each attempt, and failed attempts are kept kLoginRetryPause
        // apart.
        QCoreApplication::processEvents();
        if (IdentificationAbandoned(self)) {
            return false;
        }
        if (CallStep(dialogs_.AutoSystemLogin)) {
            return !IdentificationAbandoned(self);
        }
        if (IdentificationAbandoned(self)) {
            return false;
        }
        clock_.WaitHandlingEvents(kLoginRetryPause);
    }
}

bool TMainForm::IdentifyOfficer() {
    const QPointer<TMainForm> self(this);
    for (;;) {
        // Each pass starts from nothing: a token, card or PIN of an earlier pass (or of a
        // restarted identification) must not let a refused PIN through.
        FProviderAccessToken.clear();
        FOfficerSmartCardResult.reset();
        FProviderPINCode.clear();
        std::unique_ptr<TSmartCardReaderResult> card =
            CallStep(dialogs_.ReadSmartCard, std::string(kOfficerCardCaption), true);
        if (IdentificationAbandoned(self)) {
            return false;
        }
        FOfficerSmartCardResult = std::move(card);
        QCoreApplication::processEvents();
        if (IdentificationAbandoned(self)) {
            return false;
        }
        // No card, or an invalid citizen ID, starts the pass again and asks for a card once more.
        if (!FOfficerSmartCardResult || !IsValidCitizenId(FOfficerSmartCardResult->CID())) {
            continue;
        }
        UpdateOfficerInformation();

        std::string pin = CallStep(dialogs_.EnterPinCode);
        if (IdentificationAbandoned(self)) {
            return false;
        }
        FProviderPINCode = std::move(pin);
        // Success is judged only by whether FProviderAccessToken is set afterwards.
        CheckProviderAccessToken();
        if (!FProviderAccessToken.empty()) {
            return true;
        }
        CallStep(dialogs_.ShowMessage, std::string(kNotProofingOfficerText));
        if (IdentificationAbandoned(self)) {
            return false;
        }
    }
}

void TMainForm::HookUpCardReader() {
    FSmartCardReaderThread = TSmartCardReaderThread::GetSmartCardReaderThread();
    // Owned by this form: no handler runs on a form that is gone.
    FSmartCardReaderThread->UILogEvent = TUILogEvent(this, [this](const std::string& Text) {
        RunGuardedHandler("TMainForm.CardReaderLog", [&] { CardReaderLog(Text); });
    });
    FSmartCardReaderThread->CardReadDoneEvent =
        TCardReadDoneEvent(this, [this](SmartCardResultRecord Record) {
            RunGuardedHandler("TMainForm.PersonCardReadDone",
                              [&] { PersonCardReadDone(std::move(Record)); });
        });
    FSmartCardReaderThread->CardInsertEvent = TCardInsertEvent(this, [this] {
        RunGuardedHandler("TMainForm.PersonCardInserted", [this] { PersonCardInserted(); });
    });
    FSmartCardReaderThread->CardRemoveEvent = TCardRemoveEvent(this, [this] {
        RunGuardedHandler("TMainForm.PersonCardRemoved", [this] { PersonCardRemoved(); });
    });
    FSmartCardReaderThread->CanReadPicture = true;
    // The reader is given the image progress bar of the left column.
    FSmartCardReaderThread->ProgressBar = ImageProgressBar;
    FSmartCardReaderThread->Start();
}

void TMainForm::UpdateOfficerInformation() {
    if (!FOfficerSmartCardResult) {
        return;
    }
    const TSmartCardReaderResult& officer = *FOfficerSmartCardResult;
    // The name is the card's: anyone can program a card.
    ShowOutsideText(OfficerLabel,
                    BoundShownText(officer.Pname_Thai() + officer.FName_Thai() + " " +
                                   officer.LName_Thai() + "  [" + HospitalCode.Get() + "]"));
    const QImage photo = DecodeCardPhoto(officer.Picture());
    // A photo that does not decode clears the officer image rather than keeping an earlier
    // officer's.
    if (!photo.isNull()) {
        OfficerImage->setPixmap(QPixmap::fromImage(photo));
    } else {
        OfficerImage->clear();
    }
}

void TMainForm::MOPHAccountLogin1Click() {
    // The flag is set before the login form is shown.
    MophAccountManualLogin = true;
    TMophAccountCenterLoginForm::DoShowForm();
}

void TMainForm::SystemSetting1Click() {
    TSystemSettingForm::DoShowForm();
}

void TMainForm::AddLog(const std::string& Text) {
    MainLog().Message(Text);
}

void TMainForm::ShowErrorMessage(const std::string& Text) {
    ErrorGroupBox->setVisible(true);
    ShowOutsideText(ErrorMemo, BoundShownText(Text));
}

void TMainForm::SetTerminateCall(std::function<void()> call) {
    terminate_ = std::move(call);
}

void TMainForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A window restored by the window manager is not shown anew.
    if (event->spontaneous()) {
        return;
    }
    if (QWindow* window = windowHandle()) {
        window->setTransientParent(nullptr);
    }
    RunGuardedHandler("TMainForm.FormShow", [this] { FormShow(); });
}

void TMainForm::closeEvent(QCloseEvent* event) {
    RunGuardedHandler("TMainForm.FormClose", [this] { FormClose(); });
    // The close is always accepted once FormClose has run.
    event->accept();
}

}  // namespace mirun

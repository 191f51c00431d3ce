/*
 * Builds and drives the station's main window. The constructor lays out the controls, wires their
 * handlers through guarded calls, centres the window and then runs FormCreate. Qt's show and close
 * events run FormShow and FormClose. Closing calls a replaceable terminate call,
 * TerminateApplication by default. Ticks come from a monotonic clock, so wall-clock changes do not
 * shift the delays measured between them.
 */
#include "station/MainFormUnit.h"

#include <chrono>
#include <mutex>

#include <QAction>
#include <QCloseEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QShowEvent>

#include "ApplicationSupport/GuardedHandler.h"
#include "ApplicationSupport/LogSession.h"
#include "ApplicationSupport/ProcessControl.h"
#include "ApplicationSupport/SettingsStore.h"
#include "ApplicationSupport/SystemSettingFormUnit.h"
#include "BuildInfo.h"
#include "services/gateway/KavixNewVersionAutoUpdateThread.h"

namespace mirun {

// A QPointer, so it reads as null once the form has been destroyed.
QPointer<TMainForm> MainForm;

namespace {

// The window's starting size in pixels, before it is centred.
constexpr int clientWidth = 1286;
constexpr int clientHeight = 766;

// Found by invocation by name; it publishes no methods.
const RttiClass mainFormClass("MainFormUnit", "TMainForm");

}  // namespace

// Milliseconds since the steady clock's epoch: useful only as differences between two readings,
// never as a time of day.
std::int64_t MonotonicMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TMainForm::TMainForm(QWidget* parent)
    : QWidget(parent, Qt::Window),
      terminate_([] { TerminateApplication(); }),
      dialogs_(TMainFormDialogs::Station()) {
    setObjectName("MainForm");
    setWindowTitle("Mirun eKYC");
    QFont font("Tahoma");
    font.setPixelSize(16);
    setFont(font);
    // The controls must exist before the connections below and before FormCreate fills the labels.
    BuildMainFormLayout(this, *this);
    connect(SystemSetting1, &QAction::triggered, this, [this] {
        RunGuardedHandler("TMainForm.SystemSetting1Click", [this] { SystemSetting1Click(); });
    });

    ConnectPersonCheckHandlers();
    ConnectRegistrationHandlers();

    resize(clientWidth, clientHeight);
    // With no primary screen the window keeps Qt's default position.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
    // Runs last, once the layout and handlers are in place.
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
    FLastValidateLaserTick = MonotonicMilliseconds();
    // Both ticks start at the same reading, so both delays count from form creation.
    FLastTick = FLastValidateLaserTick;
}

void TMainForm::FormShow() {
    MainLog().Message("TMainForm.FormShow : main form shown");
    // Read again on every show, so a changed setting is picked up when the window reappears.
    HospitalCode.Set(GetHosVariable("hospital_code"));
    IDPDeviceID.Set(GetHosVariable("idp_device_id"));
    // A restored window is shown again: still one update thread per process. It frees itself
    // and asks nothing before an install.
    static std::once_flag updateThreadStarted;
    std::call_once(updateThreadStarted, [] { TKavixNewVersionAutoUpdateThread::DoStartThread(); });
}

void TMainForm::FormClose() {
    // The terminate call runs before closeEvent accepts the event.
    terminate_();
}

void TMainForm::SystemSetting1Click() {
    TSystemSettingForm::DoShowForm();
}

void TMainForm::AddLog(const std::string& Text) {
    MainLog().Message(Text);
}

void TMainForm::ShowErrorMessage(const std::string& Text) {
    ErrorGroupBox->setVisible(true);
    ErrorMemo->setPlainText(QString::fromStdString(Text));
}

// Replaces the default TerminateApplication call, so closing can do something other than end the
// process.
void TMainForm::SetTerminateCall(std::function<void()> call) {
    terminate_ = std::move(call);
}

void TMainForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    RunGuardedHandler("TMainForm.FormShow", [this] { FormShow(); });
}

void TMainForm::closeEvent(QCloseEvent* event) {
    RunGuardedHandler("TMainForm.FormClose", [this] { FormClose(); });
    event->accept();
}

}  // namespace mirun

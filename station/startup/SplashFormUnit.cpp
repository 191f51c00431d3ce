/*
 * Builds and runs the start-up splash window, and keeps a process-wide pointer to whichever form
 * counts as the application's main form. ShowSplashForm creates the form, stores its
 * before-main-form check, records it in SplashForm and the main-form slot, and shows it. Showing
 * starts a timer, and its first timeout closes the window. Closing runs FormClose, which makes the
 * main form at most once and moves the main-form slot to it. Each form event runs through
 * RunGuardedHandler under its own name, and a failed close ends the event loop with code 1.
 */
#include "station/startup/SplashFormUnit.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFont>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>

#include "ApplicationSupport/log/LogSession.h"
#include "ApplicationSupport/system/GuardedHandler.h"
#include "BuildInfo.h"
#include "station/mainform/MainFormUnit.h"
#include "station/startup/SplashArtwork.h"

namespace mirun {

// A QPointer, so it reads null once the splash object is destroyed.
QPointer<TSplashForm> SplashForm;

namespace {

// As a QPointer, it reads null after the form it names is destroyed; ApplicationMainForm then
// returns null.
QPointer<QWidget> applicationMainForm;

// The fixed client size, and also the size the artwork is painted at.
constexpr int clientWidth = 752;
constexpr int clientHeight = 350;
constexpr int splashMilliseconds = 3000;
// The title's own Thai font draws narrow; the substitute here needs a smaller size to fit.
constexpr int titlePixelSize = 42;

QFont PixelFont(const QStringList& families, int pixelSize, bool bold) {
    QFont font;
    font.setFamilies(families);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

// Each label starts at its default size; the constructor sizes all of them with adjustSize once
// their fonts are set. The translucent background lets Image1 show through.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, QPoint at) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->move(at);
    return label;
}

// A blur radius of 0 draws a hard grey copy of the text, shifted offset pixels right and down.
void AddShadow(QLabel* label, int offset) {
    auto* shadow = new QGraphicsDropShadowEffect(label);
    shadow->setBlurRadius(0);
    shadow->setOffset(offset, offset);
    shadow->setColor(QColor(128, 128, 128));
    label->setGraphicsEffect(shadow);
}

// Only the WindowText role is changed, and QLabel draws its text in that role.
void SetColour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

}  // namespace

// Image1 is created first so that the labels made after it paint above it. By this point rect() is
// already the fixed 752x350.
TSplashForm::TSplashForm(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
    setObjectName("SplashForm");
    setFixedSize(clientWidth, clientHeight);
    setFont(PixelFont({"Tahoma"}, 16, false));

    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    Image1->setGeometry(rect());
    Image1->setScaledContents(true);
    Image1->setPixmap(PaintSplashArtwork(size()));

    JvLabel1 = MakeLabel(this, "JvLabel1", "Mirun ID eKYC Register System", {24, 12});
    JvLabel1->setFont(PixelFont({"Angsana New", "Kinnari"}, titlePixelSize, true));
    SetColour(JvLabel1, Qt::blue);
    AddShadow(JvLabel1, 2);

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(splashMilliseconds);
    // The interval repeats, but Timer1Timer stops the timer on the first timeout, so the window
    // closes once.
    connect(Timer1, &QTimer::timeout, this,
            [this] { RunGuardedHandler("TSplashForm.Timer1Timer", [this] { Timer1Timer(); }); });

    VersionLabel = MakeLabel(this, "VersionLabel", "version 1.0", {30, 81});
    VersionLabel->setFont(PixelFont({"Arial"}, 19, true));
    SetColour(VersionLabel, QColor(255, 0, 128));
    AddShadow(VersionLabel, 1);

    JvLabel3 = MakeLabel(this, "JvLabel3", "ระบบพิสูจน์และยืนยันตัวตน กระทรวงสาธารณสุข", {33, 316});

    // This runs after every font is set, so the sizes match the final fonts. FormCreate sizes
    // VersionLabel again after it changes the text.
    for (QLabel* label : {JvLabel1, VersionLabel, JvLabel3}) {
        label->adjustSize();
    }
    // Centres the window in the primary screen's available area. For example, an area of 0,0
    // 1920x1040 has centre (959,519), and rect().center() is (375,174), so the top-left lands at
    // (584,345).
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
    // Runs last because FormCreate uses VersionLabel, which must exist by then.
    RunGuardedHandler("TSplashForm.FormCreate", [this] { FormCreate(); });
}

TSplashForm::~TSplashForm() = default;

void TSplashForm::SetBeforeMainForm(std::function<bool()> beforeMainForm) {
    beforeMainForm_ = std::move(beforeMainForm);
}

void TSplashForm::FormCreate() {
    // Replaces the constructor's text with the build's file version; the longer text needs a new
    // size.
    VersionLabel->setText(QString("Version : ") + MIRUN_FILE_VERSION);
    VersionLabel->adjustSize();
}

// The timer starts at each show, so the 3000 ms count from display and not from construction.
void TSplashForm::FormShow() {
    Timer1->start();
    MainLog().Message("TSplashForm.FormShow : splash shown");
}

void TSplashForm::Timer1Timer() {
    Timer1->stop();
    close();
}

// With the start-up shown, beforeMainForm_ is the face-engine wait, which ends the process itself
// when the engine is not ready.
void TSplashForm::FormClose() {
    // A second close must not make a second main form.
    if (mainForm_) {
        return;
    }
    if (beforeMainForm_ && !beforeMainForm_()) {
        return;
    }
    // The main form is owned by the splash through mainForm_, so it lives as long as the splash
    // object that ShowSplashForm hands back to its caller.
    mainForm_ = std::make_unique<TMainForm>();
    MainForm = mainForm_.get();
    // Installed before the splash hides, so the application never runs without a main form.
    SetApplicationMainForm(mainForm_.get());
    mainForm_->show();
}

void TSplashForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    RunGuardedHandler("TSplashForm.FormShow", [this] { FormShow(); });
}

void TSplashForm::closeEvent(QCloseEvent* event) {
    // The close is accepted even when FormClose made no main form.
    if (!RunGuardedHandler("TSplashForm.FormClose", [this] { FormClose(); })) {
        // Without a main form there is nothing left to run.
        QCoreApplication::exit(1);
    }
    event->accept();
}

// The caller owns the returned form. SplashForm and the main-form slot only watch it, and the slot
// is set before show so it is never null while the splash is up.
std::unique_ptr<TSplashForm> ShowSplashForm(std::function<bool()> beforeMainForm) {
    auto splash = std::make_unique<TSplashForm>();
    splash->SetBeforeMainForm(std::move(beforeMainForm));
    SplashForm = splash.get();
    SetApplicationMainForm(splash.get());
    splash->show();
    return splash;
}

QWidget* ApplicationMainForm() {
    return applicationMainForm;
}

void SetApplicationMainForm(QWidget* form) {
    applicationMainForm = form;
}

}  // namespace mirun

/*
 * Builds and runs the Qt login dialog of the account centre and wraps the silent and form-driven
 * logins for callers. Constructing the form clears the held token and its scopes and picks the
 * ministry API host when none is set. When it is shown with a remembered login, the fields are
 * filled, and unless MophAccountManualLogin is set, a one-shot timer presses OK once the event
 * loop runs. OK fetches the key, posts the token request and hands the reply to
 * AcceptMophAccessTokenReply; only an accepted reply becomes the form's JWT and closes the form as
 * accepted.
 */
#include "services/accountcentre/MophAccountCenterLoginFormUnit.h"

#include <algorithm>
#include <exception>

#include <QApplication>
#include <QCheckBox>
#include <QFont>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>

#include "ApplicationSupport/log/LogSession.h"
#include "ApplicationSupport/settings/WekApplicationConstUnit.h"
#include "ApplicationSupport/ui/FormChrome.h"
#include "ApplicationSupport/ui/MessageBox.h"
#include "ApplicationSupport/ui/SystemSettingFormUnit.h"
#include "ApplicationSupport/ui/WaitCursor.h"
#include "services/ServiceCredentials.h"
#include "services/accountcentre/MophAccountCenterLogin.h"
#include "services/accountcentre/MophAccountCenterLoginRemembered.h"

namespace mirun {

// While true, FormShow does not start the automatic OK; done sets it back to false at every close,
// so it holds for one showing only.
bool MophAccountManualLogin = false;

namespace {

// The group box gets the height that the header and button panel leave: 323 - 47 - 47 = 229
// pixels.
constexpr int kClientWidth = 589;
constexpr int kClientHeight = 323;
constexpr int kHeaderHeight = 47;
constexpr int kPanelHeight = 47;
// The click waits for this interval until the dialog is shown and its events flow.
constexpr int kTimerInterval = 50;

QString Text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

std::string HandlerName(const char* handler) {
    return std::string(kLoginFormClassName) + "." + handler;
}

QPixmap Logo(QSize size) {
    QPixmap pixmap(size);
    pixmap.fill(Qt::white);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // In the 156 by 173 area inside the label's 1-pixel box, the circle is 136 across and each bar
    // of the cross is 27 wide.
    const int diameter = std::min(size.width(), size.height()) - 20;
    const QRect circle((size.width() - diameter) / 2, (size.height() - diameter) / 2, diameter,
                       diameter);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x0B, 0x7A, 0x3E));
    painter.drawEllipse(circle);
    painter.setBrush(Qt::white);
    const int arm = diameter / 5;
    const QPoint centre = circle.center();
    painter.drawRect(centre.x() - arm / 2, circle.top() + arm, arm, diameter - 2 * arm);
    painter.drawRect(circle.left() + arm, centre.y() - arm / 2, diameter - 2 * arm, arm);
    return pixmap;
}

}  // namespace

TMophAccountCenterLoginForm::TMophAccountCenterLoginForm(QWidget* parent) : QDialog(parent) {
    // FormCreate
    MophAccessToken.Set({});
    MophAccessTokenScopes.Set({});
    ChooseDefaultMophApiHost();

    setObjectName(kLoginFormClassName);
    setWindowTitle("MophAccountCenterLoginForm");
    const QFont formFont = DialogFont();
    setFont(formFont);
    setFixedSize(kClientWidth, kClientHeight);

    JvNavPanelHeader1 = new QLabel("MOPH  Accounter Center", this);
    JvNavPanelHeader1->setObjectName("JvNavPanelHeader1");
    JvNavPanelHeader1->setGeometry(0, 0, kClientWidth, kHeaderHeight);
    JvNavPanelHeader1->setIndent(8);
    StyleHeaderBar(JvNavPanelHeader1, formFont);

    cxButton3 = new QPushButton("Setting", JvNavPanelHeader1);
    cxButton3->setObjectName("cxButton3");
    cxButton3->setGeometry(504, 11, 75, 25);
    cxButton3->setFont(formFont);
    cxButton3->setFocusPolicy(Qt::NoFocus);

    cxGroupBox1 = new QGroupBox(Text("เข้าระบบกระทรวงสาธารณสุข"), this);
    cxGroupBox1->setObjectName("cxGroupBox1");
    cxGroupBox1->setGeometry(0, kHeaderHeight, kClientWidth,
                             kClientHeight - kHeaderHeight - kPanelHeight);

    cxImage1 = new QLabel(cxGroupBox1);
    cxImage1->setObjectName("cxImage1");
    cxImage1->setGeometry(14, 36, 158, 175);
    cxImage1->setFrameStyle(QFrame::Box | QFrame::Plain);
    // The pixmap is sized from contentsRect after the frame style is set, so it fits inside the
    // box.
    cxImage1->setPixmap(Logo(cxImage1->contentsRect().size()));

    cxLabel1 = NewLabelAt("Login", cxGroupBox1, "cxLabel1", 200, 45);
    LoginEdit = NewLineEditAt(cxGroupBox1, "LoginEdit", 281, 44, 254);
    cxLabel2 = NewLabelAt("Password", cxGroupBox1, "cxLabel2", 200, 82);
    PasswordEdit = NewLineEditAt(cxGroupBox1, "PasswordEdit", 281, 81, 254);
    PasswordEdit->setEchoMode(QLineEdit::Password);
    PasswordEdit->setStyleSheet("lineedit-password-character: 8226");

    JvLabel1 = NewLabelAt(Text("กรุณาติดต่อเจ้าหน้าที่ผู้ดูแลระดับจังหวัด หรือ กยผ."), cxGroupBox1, "JvLabel1",
                          200, 130);
    JvLabel2 = NewLabelAt(Text("เพื่อดำเนินการสร้างรหัสใช้งาน"), cxGroupBox1, "JvLabel2", 200, 155);

    OTPLoginCheck = new QCheckBox(Text("เข้าระบบด้วย Mirun OTP"), cxGroupBox1);
    OTPLoginCheck->setObjectName("OTPLoginCheck");
    OTPLoginCheck->move(286, 189);
    OTPLoginCheck->adjustSize();
    OTPLoginCheck->setChecked(false);
    OTPLoginCheck->setVisible(false);

    Panel1 = NewButtonPanel(this);
    Panel1->setGeometry(0, kClientHeight - kPanelHeight, kClientWidth, kPanelHeight);

    RememberLogin = new QCheckBox(Text("จำค่า"), Panel1);
    RememberLogin->setObjectName("RememberLogin");
    RememberLogin->move(8, 12);
    RememberLogin->adjustSize();
    RememberLogin->setFocusPolicy(Qt::ClickFocus);

    cxButton2 = new QPushButton(Text("ตกลง"), Panel1);
    cxButton2->setObjectName("cxButton2");
    cxButton2->setGeometry(394, 9, 82, 28);
    cxButton1 = new QPushButton(Text("ยกเลิก"), Panel1);
    cxButton1->setObjectName("cxButton1");
    cxButton1->setGeometry(487, 9, 82, 28);
    NeverDefault({cxButton2, cxButton1, cxButton3});

    // Tab goes from OK to Cancel, then to the login and password fields; LoginEdit takes focus at
    // each show.
    setTabOrder(cxButton2, cxButton1);
    setTabOrder(cxButton1, LoginEdit);
    setTabOrder(LoginEdit, PasswordEdit);

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(kTimerInterval);

    // The lambdas use this as their context object, so Qt drops the connections when the form is
    // destroyed.
    connect(cxButton1, &QPushButton::clicked, this, [this] { cxButton1Click(); });
    connect(cxButton2, &QPushButton::clicked, this, [this] { cxButton2Click(); });
    connect(cxButton3, &QPushButton::clicked, this, [this] { cxButton3Click(); });
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });

    CentreOnPrimaryScreen(this);
}

// Any std::exception from the silent login becomes a logged false, so start-up never sees it.
bool TMophAccountCenterLoginForm::DoAutoSystemLogin() {
    try {
        return AutoSystemLogin();
    } catch (const std::exception& error) {
        MainLog().Error(std::string(kLoginFormClassName) + ".DoAutoSystemLogin : " + error.what());
    }
    return false;
}

bool TMophAccountCenterLoginForm::DoCheckAndShowLogin() {
    try {
        // DoShowForm converts to the std::function only because it is a static member.
        return CheckAndShowLogin(&TMophAccountCenterLoginForm::DoShowForm);
    } catch (const std::exception& error) {
        MainLog().Error(std::string(kLoginFormClassName) +
                        ".DoCheckAndShowLogin : " + error.what());
    }
    return false;
}

// A fresh modal form runs each time; a cancelled one returns an empty string.
std::string TMophAccountCenterLoginForm::DoShowForm() {
    TMophAccountCenterLoginForm form;
    return form.exec() == QDialog::Accepted ? form.JWT() : std::string();
}

void TMophAccountCenterLoginForm::FormShow() noexcept {
    RunReportedHandler(HandlerName("FormShow"), [this] {
        // The tick comes from the remembered setting, and the fields are filled from the fixed
        // service credentials.
        RememberLogin->setChecked(RememberLoginTicked());
        if (RememberLogin->isChecked()) {
            LoginEdit->setText(service_credentials::kAccountCentreUser);
            PasswordEdit->setText(service_credentials::kAccountCentreUser);
            // Both fields are tested after filling, so empty credentials leave the form waiting
            // for input.
            if (!LoginEdit->text().isEmpty() && !PasswordEdit->text().isEmpty() &&
                !MophAccountManualLogin) {
                Timer1->start();
            }
        }
    });
}

void TMophAccountCenterLoginForm::Timer1Timer() noexcept {
    // Stopping first makes the timer fire once; the click runs the same handler as a user's press.
    Timer1->stop();
    cxButton2->click();
}

void TMophAccountCenterLoginForm::cxButton1Click() noexcept {
    reject();
}

void TMophAccountCenterLoginForm::cxButton2Click() noexcept {
    RunReportedHandler(HandlerName("cxButton2Click"), [this] { Login(); });
}

void TMophAccountCenterLoginForm::cxButton3Click() noexcept {
    RunReportedHandler(HandlerName("cxButton3Click"), [] { TSystemSettingForm::DoShowForm(); });
}

// Overriding done catches accept, reject and the window's close alike, so the reset and the timer
// stop happen on every way out.
void TMophAccountCenterLoginForm::done(int result) {
    // FormClose
    MophAccountManualLogin = false;
    Timer1->stop();
    QDialog::done(result);
}

void TMophAccountCenterLoginForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous shows, such as a restore from minimised, are skipped, so the automatic login
    // runs only when the program shows the form.
    if (!event->spontaneous()) {
        FormShow();
        LoginEdit->setFocus();
    }
}

void TMophAccountCenterLoginForm::Login() {
    std::string reply;
    {
        WaitCursor wait;
        if (!FetchMophAccountPublicKey()) {
            wait.Restore();
            ShowLoginMessage(kInvalidPublicKeyText);
            return;
        }
        // A login through the form always uses the ministry host, whatever the setting chose.
        ChooseMinistryMophApiHost();
        // The one-time-code login was never offered: its box stays hidden and unticked.
        if (OTPLoginCheck->isChecked()) {
            return;
        }
        reply = PostMophAccessTokenRequest();
    }
    // A refused reply keeps the form open; its messages were already shown by
    // AcceptMophAccessTokenReply.
    if (!AcceptMophAccessTokenReply(reply, TokenReplyReport::Form).accepted) {
        return;
    }
    try {
        StoreRememberedLogin(RememberLogin->isChecked(), LoginEdit->text().toStdString(),
                             PasswordEdit->text().toStdString());
    } catch (const std::exception&) {
        // The token is verified and held; only the remembered values are lost.
        ReportHandlerFailure(HandlerName("cxButton2Click"));
    }
    // FJWT is set only here, just before accept.
    FJWT = reply;
    accept();
}

}  // namespace mirun

#include "services/accountcentre/MophAccountCenterLoginFormUnit.h"

#include <chrono>
#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "ApplicationSupport/crypto/WekEncryptionUtil.h"
#include "ApplicationSupport/settings/SettingsStore.h"
#include "ApplicationSupport/text/CodePage874.h"
#include "ApplicationSupport/ui/SystemSettingFormUnit.h"
#include "services/accountcentre/MophAccountCenterLoginRemembered.h"
#include "tests/services/accountcentre/MophAccountCenterLoginFixture.h"

namespace mirun {
namespace {

using test::ScriptedReply;
using testing::ElementsAre;
using testing::IsEmpty;

QString Q(const char* utf8) {
    return QString::fromUtf8(utf8);
}

std::string Enciphered(const std::string& password) {
    return EncryptPasswordText(Utf8ToCp874(password), "%q!");
}

// Runs the event loop until the condition holds or the time is up (bounded either way).
bool ProcessEventsUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > limit.count()) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

class MophAccountCenterLoginFormTest : public test::MophAccountCenterLoginFixture {
protected:
    MophAccountCenterLoginFormTest() {
        MophAccountManualLogin = false;
        // A modal form the test forgot to close ends the test instead of hanging it.
        watchdog_.setSingleShot(true);
        QObject::connect(&watchdog_, &QTimer::timeout, [] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible()) {
                    ADD_FAILURE() << "closed by the watchdog: "
                                  << dialog->objectName().toStdString();
                    dialog->reject();
                }
            }
        });
        watchdog_.start(20000);
    }

    // Acts on the first visible dialog of type Dialog once it shows (e.g. inside exec()).
    template <typename Dialog>
    void WhenShown(std::function<void(Dialog&)> action) {
        poll_.setInterval(10);
        QObject::disconnect(&poll_, nullptr, nullptr, nullptr);
        QObject::connect(&poll_, &QTimer::timeout, [this, action] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* dialog = qobject_cast<Dialog*>(widget); dialog && dialog->isVisible()) {
                    poll_.stop();
                    action(*dialog);
                    return;
                }
            }
        });
        poll_.start();
    }

private:
    QTimer watchdog_;
    QTimer poll_;
};

TEST_F(MophAccountCenterLoginFormTest, ControlsAsTheOperatorSeesThem) {
    TMophAccountCenterLoginForm form;
    EXPECT_EQ(form.windowTitle(), "MophAccountCenterLoginForm");
    EXPECT_EQ(form.size(), QSize(589, 323));
    EXPECT_EQ(form.minimumSize(), form.maximumSize()) << "not resizable";
    EXPECT_EQ(form.font().family(), "Tahoma");
    EXPECT_EQ(form.font().pixelSize(), 16);
    EXPECT_EQ(form.JvNavPanelHeader1->text(), "MOPH  Accounter Center");
    EXPECT_TRUE(form.JvNavPanelHeader1->font().bold());
    EXPECT_EQ(form.JvNavPanelHeader1->geometry(), QRect(0, 0, 589, 47));
    EXPECT_EQ(form.cxButton3->text(), "Setting");
    EXPECT_EQ(form.cxButton3->geometry(), QRect(504, 11, 75, 25));
    EXPECT_EQ(form.cxButton3->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(form.cxGroupBox1->title(), Q("เข้าระบบกระทรวงสาธารณสุข"));
    EXPECT_EQ(form.cxImage1->geometry(), QRect(14, 36, 158, 175));
    EXPECT_FALSE(form.cxImage1->pixmap().isNull());
    EXPECT_EQ(form.cxLabel1->text(), "Login");
    EXPECT_EQ(form.cxLabel1->pos(), QPoint(200, 45));
    EXPECT_EQ(form.LoginEdit->geometry().topLeft(), QPoint(281, 44));
    EXPECT_EQ(form.LoginEdit->width(), 254);
    EXPECT_EQ(form.cxLabel2->text(), "Password");
    EXPECT_EQ(form.PasswordEdit->geometry().topLeft(), QPoint(281, 81));
    EXPECT_EQ(form.PasswordEdit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(form.JvLabel1->text(), Q("กรุณาติดต่อเจ้าหน้าที่ผู้ดูแลระดับจังหวัด หรือ กยผ."));
    EXPECT_EQ(form.JvLabel2->text(), Q("เพื่อดำเนินการสร้างรหัสใช้งาน"));
    EXPECT_EQ(form.OTPLoginCheck->text(), Q("เข้าระบบด้วย Mirun OTP"));
    EXPECT_TRUE(form.OTPLoginCheck->isHidden());
    EXPECT_FALSE(form.OTPLoginCheck->isChecked());
    EXPECT_EQ(form.Panel1->geometry(), QRect(0, 323 - 47, 589, 47));
    EXPECT_EQ(form.RememberLogin->text(), Q("จำค่า"));
    EXPECT_EQ(form.RememberLogin->pos(), QPoint(8, 12));
    EXPECT_EQ(form.cxButton2->text(), Q("ตกลง"));
    EXPECT_EQ(form.cxButton2->geometry(), QRect(394, 9, 82, 28));
    EXPECT_EQ(form.cxButton1->text(), Q("ยกเลิก"));
    EXPECT_EQ(form.cxButton1->geometry(), QRect(487, 9, 82, 28));
    EXPECT_EQ(form.Timer1->interval(), 50);
    EXPECT_FALSE(form.Timer1->isActive());
    for (const char* name :
         {"JvNavPanelHeader1", "cxButton3", "cxGroupBox1", "cxImage1", "cxLabel1", "LoginEdit",
          "cxLabel2", "PasswordEdit", "JvLabel1", "JvLabel2", "OTPLoginCheck", "Panel1",
          "RememberLogin", "cxButton2", "cxButton1"}) {
        EXPECT_NE(form.findChild<QWidget*>(name), nullptr) << name;
    }
    EXPECT_NE(form.findChild<QTimer*>("Timer1"), nullptr);
}

TEST_F(MophAccountCenterLoginFormTest, CreatingTheFormDropsTheTokenInHand) {
    MophAccessToken.Set(FreshToken());
    MophAccessTokenScopes.Set("[A]");

    TMophAccountCenterLoginForm form;

    EXPECT_EQ(MophAccessToken.Get(), "");
    EXPECT_EQ(MophAccessTokenScopes.Get(), "");
    EXPECT_EQ(form.JWT(), "");
}

TEST_F(MophAccountCenterLoginFormTest, ARememberedLoginLogsInBySelfWhenTheFormShows) {
    const std::string token = FreshToken();
    ReplyToTokenRequests(token);
    SetUserVariable(RememberLoginKey(), "Y");
    {
        TMophAccountCenterLoginForm form;
        form.show();
        EXPECT_TRUE(form.Timer1->isActive());
        EXPECT_EQ(form.LoginEdit->text(), "wek_ekyc");
        EXPECT_EQ(form.PasswordEdit->text(), "wek_ekyc");
        form.reject();
    }

    EXPECT_TRUE(TMophAccountCenterLoginForm::DoCheckAndShowLogin());

    EXPECT_EQ(MophAccessToken.Get(), token);
    EXPECT_EQ(TokenRequestCount(), 1u);
    EXPECT_EQ(GetUserVariable(RememberLoginKey()), "Y");
    EXPECT_EQ(GetUserVariable(RememberedLoginKey()), "wek_ekyc");
    EXPECT_EQ(GetUserVariable(RememberedPasswordKey()), Enciphered("wek_ekyc"));
    EXPECT_THAT(shown, IsEmpty());
}

TEST_F(MophAccountCenterLoginFormTest, TheManualPathWaitsForTheOperator) {
    ReplyToTokenRequests(FreshToken());
    SetUserVariable(RememberLoginKey(), "Y");
    MophAccountManualLogin = true;
    TMophAccountCenterLoginForm form;

    form.show();
    EXPECT_TRUE(form.RememberLogin->isChecked());
    EXPECT_EQ(form.LoginEdit->text(), "wek_ekyc");
    EXPECT_FALSE(form.Timer1->isActive());
    EXPECT_FALSE(
        ProcessEventsUntil([&] { return !form.isVisible(); }, std::chrono::milliseconds(300)));
    EXPECT_EQ(standIn.RequestCount(), 0u);

    form.cxButton1->click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Rejected);
    EXPECT_FALSE(MophAccountManualLogin) << "cleared when the form closes";
}

TEST_F(MophAccountCenterLoginFormTest, TypedTextsAreRememberedButNeverSent) {
    const std::string token = FreshToken();
    ReplyToTokenRequests(token);
    TMophAccountCenterLoginForm form;
    form.show();
    EXPECT_FALSE(form.RememberLogin->isChecked());
    EXPECT_FALSE(form.Timer1->isActive());
    form.RememberLogin->setChecked(true);
    form.LoginEdit->setText("officer");
    form.PasswordEdit->setText(Q("ความลับ"));

    form.cxButton2->click();

    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(form.JWT(), token);
    ASSERT_EQ(TokenRequestCount(), 1u);
    EXPECT_EQ(Requests("POST")[0].body, MophAccessTokenRequestBody());
    EXPECT_EQ(GetUserVariable(RememberLoginKey()), "Y");
    EXPECT_EQ(GetUserVariable(RememberedLoginKey()), "officer");
    EXPECT_EQ(GetUserVariable(RememberedPasswordKey()), Enciphered("ความลับ"));

    TMophAccountCenterLoginForm next;
    MophAccountManualLogin = true;
    next.show();
    EXPECT_EQ(next.LoginEdit->text(), "wek_ekyc");
    EXPECT_EQ(next.PasswordEdit->text(), "wek_ekyc");
    next.reject();
}

TEST_F(MophAccountCenterLoginFormTest, AnUntickedRememberBoxStoresOnlyItsState) {
    ReplyToTokenRequests(FreshToken());
    SetUserVariable(RememberLoginKey(), "Y");
    MophAccountManualLogin = true;
    TMophAccountCenterLoginForm form;
    form.show();
    form.RememberLogin->setChecked(false);

    form.cxButton2->click();

    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(GetUserVariable(RememberLoginKey()), "N");
    EXPECT_EQ(GetUserVariable(RememberedLoginKey()), "");
    EXPECT_EQ(GetUserVariable(RememberedPasswordKey()), "");
}

TEST_F(MophAccountCenterLoginFormTest, FailedAttemptsKeepTheFormOpenForAnother) {
    const std::string token = FreshToken();
    standIn.ReplyOnce({"GET", "/token"}, ScriptedReply::Text(""));
    standIn.ReplyOnce({"POST", "/token"}, ScriptedReply::Text("unknown user"));
    ReplyToTokenRequests(token);
    TMophAccountCenterLoginForm form;
    form.show();

    form.cxButton2->click();
    EXPECT_THAT(shown, ElementsAre("Invalid Public Key Response"));
    EXPECT_EQ(TokenRequestCount(), 0u);
    EXPECT_TRUE(form.isVisible());

    form.cxButton2->click();
    EXPECT_THAT(
        shown, ElementsAre("Invalid Public Key Response", "Error get access token : unknown user"));
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(MophAccessToken.Get(), "");

    form.cxButton2->click();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(form.JWT(), token);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the hourglass is gone";
}

TEST_F(MophAccountCenterLoginFormTest, CancellingTheFormLeavesTheTokenEmpty) {
    ReplyToTokenRequests(FreshToken());
    MophAccessToken.Set(TokenExpiringAt(NowUnixUtc() - 600));
    WhenShown<TMophAccountCenterLoginForm>(
        [](TMophAccountCenterLoginForm& form) { form.cxButton1->click(); });

    EXPECT_FALSE(TMophAccountCenterLoginForm::DoCheckAndShowLogin());

    EXPECT_EQ(MophAccessToken.Get(), "");
    EXPECT_EQ(TokenRequestCount(), 0u);
}

TEST_F(MophAccountCenterLoginFormTest, TheSettingButtonOpensTheStationSettings) {
    TMophAccountCenterLoginForm form;
    form.show();
    bool settingsShown = false;
    WhenShown<TSystemSettingForm>([&](TSystemSettingForm& settings) {
        settingsShown = true;
        settings.cxButton1->click();
    });

    form.cxButton3->click();

    EXPECT_TRUE(settingsShown);
    EXPECT_TRUE(form.isVisible());
}

}  // namespace
}  // namespace mirun

/*
 * Checks the main form as it is built and shown, each test on a fresh TMainForm inside a temporary
 * station folder with the log captured. Controls are looked up by object name and compared through
 * DesignText, which reduces labels, buttons, group boxes and line edits to the one string each
 * displays. The other tests drive the setting button's menu, the modal settings form, the version
 * and station values, the terminate hook run on close, and the form's entry in the runtime type
 * registry.
 */
#include "station/mainform/MainFormUnit.h"

#include <chrono>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include "ApplicationSupport/invocation/Rtti.h"
#include "ApplicationSupport/settings/SettingsStore.h"
#include "ApplicationSupport/ui/SystemSettingFormUnit.h"
#include "BuildInfo.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/StationFolder.h"

namespace mirun {
namespace {

using namespace std::chrono_literals;

class MainFormTest : public testing::Test {
protected:
    test::StationFolder station_;
    test::CapturedLog log_;
};

// The caption or text a control shows at design, whatever kind of control it is.
QString DesignText(const QWidget* widget) {
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        return label->text();
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        return button->text();
    }
    if (const auto* box = qobject_cast<const QGroupBox*>(widget)) {
        return box->title();
    }
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) {
        return edit->placeholderText();
    }
    return {};
}

// One expected control: its object name, the text DesignText gives for it, and whether it was
// hidden explicitly.
struct ControlCase {
    const char* name;
    const char* text;
    bool hiddenAtStart;
};

TEST_F(MainFormTest, ControlsCarryTheirNamesTextsAndVisibility) {
    TMainForm form;
    EXPECT_EQ(form.windowTitle(), "Mirun eKYC");
    EXPECT_EQ(form.size(), QSize(1286, 766));

    // The form is never shown here, so isHidden is what tells the explicitly hidden controls
    // apart; isVisible would be false for all of them.
    const ControlCase controls[] = {
        {"OfficerImage", "", false},
        {"JvLabel1", "ระบบพิสูจน์ตัวตน Mirun Digital ID", false},
        {"OfficerLabel", "---", false},
        {"cxButton1", "Setting", false},
        {"Panel1", "", true},
        {"ErrorGroupBox", "Error", true},
        {"ErrorMemo", "", false},
        {"cxGroupBox1", "บุคคลที่กำลังรับการพิสูจน์ตัวตน", false},
        {"PersonSmartCardGroupBox", "ข้อมูลบัตรประชาชน", true},
        {"PersonImage", "", false},
        {"PersonCIDEdit", "เลข 13 หลัก", false},
        {"PersonPNameEdit", "คำนำ", false},
        {"PersonFNameEdit", "ชื่อ", false},
        {"PersonLNameEdit", "นามสกุล", false},
        {"PersonBirthDateEdit", "วันเกิด", false},
        {"NoValidBirthDateLabel", "ไม่ทราบ วัน/เดือน เกิด", true},
        {"eKYCStatusLabel", "", true},  // emptied at creation
        {"InsertPersonSmartCardNotifyPanel", "กรุณาเสียบบัตรประชาชนในเครื่องอ่านบัตร", false},
        {"StatusMemo", "", false},
        {"ImageProgressBar", "", true},
        {"cxGroupBox2", "หลักฐานพิสูจน์ตัวตน", false},
        {"LaserGroupBox", "เลข Laser Code หลังบัตร", true},
        {"PersonLaserCodeEdit", "", false},
        {"ValidateLaserButton", "ตรวจสอบ", false},
        {"LaserStatusLabel", "---", false},
        {"PhoneGroupBox", "หมายเลขโทรศัพท์", true},
        {"PersonPhoneEdit", "หมายเลขโทรศัพท์มือถือ", false},
        {"ValidatePhoneButton", "ตรวจสอบ", false},
        {"WebcamGroupBox", "ภาพถ่าย", true},
        {"WebcamImage", "", false},
        {"ValidateWebCamButton", "เก็บภาพ", false},
        {"ImageLabel", "---", false},
        {"RegisterButton", "ลงทะเบียนพิสูจน์ตัวตน", false},
        {"UpdateMOPHICCheck", "ปรับปรุงหมายเลขโทรศัทพ์ไปยัง MOPH-IC", false},
        {"ConfirmFaceButton", "ยืนยันว่าเป็นใบหน้าของ\nบุคคลตามบัตรประชาชน", true},
        {"WebcamWarningLabel", "ห้ามถ่ายรูปหน้าบัตรประชาชนส่งเข้ามา เพราะจะถูกยกเลิกรายการภายหลัง", false},
    };
    for (const auto& control : controls) {
        SCOPED_TRACE(control.name);
        // findChild searches all descendants by object name; a missing control ends the test with
        // its name in the trace.
        const auto* widget = form.findChild<QWidget*>(control.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(DesignText(widget), QString(control.text));
        EXPECT_EQ(widget->isHidden(), control.hiddenAtStart);
    }
    EXPECT_TRUE(form.UpdateMOPHICCheck->isChecked());
    EXPECT_EQ(form.OfficerImage->size(), QSize(41, 49));
    EXPECT_EQ(form.PersonImage->size(), QSize(162, 188));
    EXPECT_EQ(form.WebcamImage->size(), QSize(222, 256));

    // Entered laser codes become upper case.
    form.PersonLaserCodeEdit->setFocus();
    // insert acts as typing, and the edit turns letters to upper case while leaving digits and
    // hyphens, so "me0-1234567-89" becomes "ME0-1234567-89".
    form.PersonLaserCodeEdit->insert("me0-1234567-89");
    EXPECT_EQ(form.PersonLaserCodeEdit->text(), "ME0-1234567-89");
}

TEST_F(MainFormTest, SettingMenuHoldsTheHiddenLoginASeparatorAndSystemSetting) {
    TMainForm form;
    auto* menu = form.findChild<QMenu*>("SettingPopupMenu1");
    ASSERT_NE(menu, nullptr);
    // The menu is the one the Setting button drops down.
    EXPECT_EQ(form.cxButton1->menu(), menu);
    const auto actions = menu->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), "MOPH-Account Login");
    // The login entry is not offered in the menu; the shell test reaches it by calling
    // MOPHAccountLogin1Click.
    EXPECT_FALSE(actions[0]->isVisible());
    EXPECT_FALSE(actions[0]->isEnabled());
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), "System Setting");
    EXPECT_TRUE(actions[2]->isVisible());
    EXPECT_TRUE(actions[2]->isEnabled());
}

TEST_F(MainFormTest, SystemSettingOpensTheSettingsForm) {
    TMainForm form;
    bool seen = false;
    QObject pending;  // its end cancels checks still queued
    // The settings form is modal: close it from inside its own event loop.
    std::function<void(int)> closeWhenShown = [&](int attemptsLeft) {
        // Polls every 20 ms, up to 250 more times or about five seconds, until the settings form
        // is the active modal widget; reject ends its loop so trigger can return.
        if (auto* dialog = qobject_cast<TSystemSettingForm*>(QApplication::activeModalWidget())) {
            seen = true;
            dialog->reject();
        } else if (attemptsLeft > 0) {
            QTimer::singleShot(20, &pending,
                               [&, attemptsLeft] { closeWhenShown(attemptsLeft - 1); });
        }
    };
    // Queued before trigger, because trigger does not return while the modal form runs.
    QTimer::singleShot(0, &pending, [&] { closeWhenShown(250); });
    form.SystemSetting1->trigger();
    EXPECT_TRUE(seen);
}

TEST_F(MainFormTest, CreateShowsTheVersionAndShowReloadsBothStationSettings) {
    SetHosVariable("hospital_code", "12345");
    SetHosVariable("idp_device_id", "IDP-9");
    // Stale values in the cached settings show when the form reads the host variables.
    HospitalCode.Set("stale");
    IDPDeviceID.Set("stale");

    TMainForm form;
    // The version is known as soon as the form is created, not only after showing.
    EXPECT_EQ(form.CurrentApplicationVersion(), MIRUN_FILE_VERSION);
    EXPECT_EQ(form.JvVersionLabel->text(), MIRUN_FILE_VERSION);
    EXPECT_EQ(HospitalCode.Get(), "stale");  // read when shown, not when created

    form.show();
    EXPECT_EQ(HospitalCode.Get(), "12345");
    EXPECT_EQ(IDPDeviceID.Get(), "IDP-9");
    EXPECT_TRUE(log_.Contains("TMainForm.FormShow"));
    // Showing starts the officer identification's timer, once: a second showing does not.
    EXPECT_EQ(form.Timer1->interval(), 100);
    EXPECT_TRUE(form.Timer1->isActive());
    // Stopping, hiding and showing again leaves the timer stopped, so only the first showing
    // starts it; Panel1 stays hidden because no officer is identified.
    form.Timer1->stop();
    form.hide();
    form.show();
    EXPECT_FALSE(form.Timer1->isActive());
    EXPECT_TRUE(form.Panel1->isHidden());
}

TEST_F(MainFormTest, ClosingEndsTheProcess) {
    TMainForm form;
    form.show();
    int terminated = 0;
    // The hook is set after showing and before closing; one close gives exactly one call.
    form.SetTerminateCall([&terminated] { ++terminated; });
    form.close();
    EXPECT_EQ(terminated, 1);
}

TEST_F(MainFormTest, KnownByNameWithoutMethods) {
    // The lookup uses the lower-case name while the stored name keeps its case; the type has no
    // registered methods, and a form's ClassType is that same entry.
    const RttiClass* type = FindRttiClass("mainformunit.tmainform");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->QualifiedName(), "MainFormUnit.TMainForm");
    EXPECT_EQ(type->FindMethod("GetMainForm"), nullptr);
    EXPECT_TRUE(type->AllMethods().empty());
    TMainForm form;
    EXPECT_EQ(&form.ClassType(), type);
}

}  // namespace
}  // namespace mirun

/*
 * Drives the system setting dialog as an operator would and checks its layout and how it loads the
 * stored hos-variable values. It also checks what Save and Close do to the settings file and to
 * the HospitalCode and IDPDeviceID globals. The fixture routes every message box into a list
 * instead of the screen and puts marker values in both globals, so a test can tell whether the
 * form reloaded them. Each test works in its own station folder, where the settings file is
 * Pravelo.ini.
 */
#include "ApplicationSupport/ui/SystemSettingFormUnit.h"

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "ApplicationSupport/settings/SettingsStore.h"
#include "ApplicationSupport/ui/MessageBox.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/StationFolder.h"

namespace mirun {
namespace {

using test::ReadFileBytes;

// Thai expectations are UTF-8 literals, turned into QString so they compare as Unicode text.
QString Q(const char* utf8) {
    return QString::fromUtf8(utf8);
}

class SystemSettingFormTest : public ::testing::Test {
protected:
    // The swapped presenter records title and text pairs; the old presenter is kept and put back
    // in the destructor, so later tests show boxes as before.
    SystemSettingFormTest() {
        previousPresenter_ =
            SetMessageBoxPresenter([this](const std::string& title, const std::string& text) {
                shown.emplace_back(title, text);
            });
        // Marker values that no file holds; a test sees them unchanged when nothing was reloaded.
        HospitalCode.Set("global code");
        IDPDeviceID.Set("global device");
    }
    ~SystemSettingFormTest() override { SetMessageBoxPresenter(std::move(previousPresenter_)); }

    std::filesystem::path SettingsFile() const { return station.Folder() / "Pravelo.ini"; }

    test::StationFolder station;
    std::vector<std::pair<std::string, std::string>> shown;

private:
    MessageBoxPresenter previousPresenter_;
};

TEST_F(SystemSettingFormTest, ControlsAsTheOperatorSeesThem) {
    TSystemSettingForm form;
    EXPECT_EQ(form.windowTitle(), "SystemSettingForm");
    // The client area is 661 by 287; the bottom panel fills the last 47 pixels, so it starts at
    // 287 - 47 = 240.
    EXPECT_EQ(form.size(), QSize(661, 287));
    EXPECT_EQ(form.font().pixelSize(), 16);
    EXPECT_EQ(form.font().family(), "Tahoma");
    EXPECT_EQ(form.JvNavPanelHeader1->text(), " System Setting");
    EXPECT_EQ(form.JvNavPanelHeader1->height(), 37);
    EXPECT_EQ(form.cxGroupBox1->title(), "Setting");
    EXPECT_EQ(form.cxLabel1->text(), Q("รหัสหน่วยให้บริการ"));
    EXPECT_EQ(form.cxLabel2->text(), Q("รหัสอุปกรณ์ IDP"));
    EXPECT_EQ(form.cxButton2->text(), Q("บันทึก"));
    EXPECT_EQ(form.cxButton1->text(), Q("ปิด"));
    EXPECT_EQ(form.HospitalCodeEdit->geometry().topLeft(), QPoint(178, 51));
    EXPECT_EQ(form.HospitalCodeEdit->width(), 121);
    EXPECT_EQ(form.IDPDeviceIDEdit->geometry().topLeft(), QPoint(178, 92));
    EXPECT_EQ(form.IDPDeviceIDEdit->width(), 419);
    EXPECT_EQ(form.Panel1->geometry(), QRect(0, 287 - 47, 661, 47));
    EXPECT_EQ(form.cxButton2->geometry(), QRect(466, 9, 82, 28));
    EXPECT_EQ(form.cxButton1->geometry(), QRect(559, 9, 82, 28));
    for (const char* name : {"JvNavPanelHeader1", "cxGroupBox1", "cxLabel1", "HospitalCodeEdit",
                             "cxLabel2", "IDPDeviceIDEdit", "Panel1", "cxButton2", "cxButton1"}) {
        EXPECT_NE(form.findChild<QWidget*>(name), nullptr) << name;
    }

    form.show();
    // The buttons keep their distance from the right edge: 661 - 559 = 102, so after widening to
    // 800 the close button sits at 800 - 102 = 698.
    form.resize(800, 300);
    EXPECT_EQ(form.cxButton1->geometry(), QRect(800 - 102, 9, 82, 28)) << "kept at the right";
}

TEST_F(SystemSettingFormTest, ShowsTheStoredValuesOrEmptyEdits) {
    {
        TSystemSettingForm form;
        form.show();
        EXPECT_EQ(form.HospitalCodeEdit->text(), "");
        EXPECT_EQ(form.IDPDeviceIDEdit->text(), "");
    }
    // Stored values appear once the form is shown, Thai text included, without any message box.
    SetHosVariable("hospital_code", "10669");
    SetHosVariable("idp_device_id", "รหัส-1");
    TSystemSettingForm form;
    form.show();
    EXPECT_EQ(form.HospitalCodeEdit->text(), "10669");
    EXPECT_EQ(form.IDPDeviceIDEdit->text(), Q("รหัส-1"));
    EXPECT_TRUE(shown.empty());
}

TEST_F(SystemSettingFormTest, ShowingAgainKeepsWhatWasTyped) {
    SetHosVariable("hospital_code", "10669");
    TSystemSettingForm form;
    form.show();
    form.HospitalCodeEdit->setText("typed");
    form.IDPDeviceIDEdit->setText(Q("ยังไม่บันทึก"));

    // Minimised and restored, or hidden and shown: each gives the dialog another show event.
    form.showMinimized();
    form.showNormal();
    form.hide();
    form.show();
    // Typed text survives both, so the stored values are not loaded again on a later show.
    EXPECT_EQ(form.HospitalCodeEdit->text(), "typed");
    EXPECT_EQ(form.IDPDeviceIDEdit->text(), Q("ยังไม่บันทึก"));
}

TEST_F(SystemSettingFormTest, SaveStoresAsTypedReloadsTheGlobalsAndCloses) {
    TSystemSettingForm form;
    form.show();
    // The spaces are typed on purpose: the file keeps them, and the globals, read back through the
    // file, lose them.
    form.HospitalCodeEdit->setText(" 10669 ");
    form.IDPDeviceIDEdit->setText(Q("อุปกรณ์ 7"));

    form.cxButton2->click();

    // Values are written under the hos-variable section with CRLF line ends, exactly as typed.
    EXPECT_EQ(ReadFileBytes(SettingsFile()),
              "[hos-variable]\r\nhospital_code= 10669 \r\nidp_device_id=อุปกรณ์ 7\r\n");
    EXPECT_EQ(HospitalCode.Get(), GetHosVariable("hospital_code"));
    EXPECT_EQ(HospitalCode.Get(), "10669");  // the file's reading trims
    EXPECT_EQ(IDPDeviceID.Get(), "อุปกรณ์ 7");
    EXPECT_FALSE(form.isVisible());
    // A good save closes the dialog as accepted.
    EXPECT_EQ(form.result(), QDialog::Accepted);
}

TEST_F(SystemSettingFormTest, SavingEmptyEditsStoresEmptyValues) {
    SetHosVariable("hospital_code", "10669");
    SetHosVariable("idp_device_id", "device");
    TSystemSettingForm form;
    form.show();
    form.HospitalCodeEdit->clear();
    form.IDPDeviceIDEdit->clear();

    // Clearing both edits writes empty keys rather than keeping the old values.
    form.cxButton2->click();

    EXPECT_EQ(ReadFileBytes(SettingsFile()),
              "[hos-variable]\r\nhospital_code=\r\nidp_device_id=\r\n");
    EXPECT_EQ(HospitalCode.Get(), "");
    EXPECT_EQ(IDPDeviceID.Get(), "");
}

TEST_F(SystemSettingFormTest, CloseSavesNothing) {
    SetHosVariable("hospital_code", "10669");
    const std::string before = ReadFileBytes(SettingsFile());
    TSystemSettingForm form;
    form.show();
    form.HospitalCodeEdit->setText("changed");
    form.IDPDeviceIDEdit->setText("changed");

    // Close leaves the file byte for byte and the globals at their markers.
    form.cxButton1->click();

    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(ReadFileBytes(SettingsFile()), before);
    EXPECT_EQ(HospitalCode.Get(), "global code");
    EXPECT_EQ(IDPDeviceID.Get(), "global device");

    form.show();
    form.HospitalCodeEdit->setText("changed");
    form.reject();  // the window's own close
    EXPECT_EQ(ReadFileBytes(SettingsFile()), before);
}

TEST_F(SystemSettingFormTest, FailingSaveKeepsTheFormOpenAndTheGlobals) {
    test::CapturedLog log;
    TSystemSettingForm form;
    form.show();
    std::filesystem::create_directory(SettingsFile());  // the settings file cannot be written
    form.HospitalCodeEdit->setText("10669");
    form.IDPDeviceIDEdit->setText("device");

    form.cxButton2->click();

    // A failed save keeps the dialog open with what was typed, shows one box titled Error that
    // names the file, and logs one error prefixed with the handler's name.
    EXPECT_TRUE(form.isVisible());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "Error");
    EXPECT_NE(shown[0].second.find("Pravelo.ini"), std::string::npos) << shown[0].second;
    ASSERT_EQ(log.Errors().size(), 1u);
    EXPECT_NE(log.Errors()[0].find("TSystemSettingForm.cxButton2Click : "), std::string::npos);
    // The globals keep their markers, so they are reloaded only after a write succeeds.
    EXPECT_EQ(HospitalCode.Get(), "global code");
    EXPECT_EQ(IDPDeviceID.Get(), "global device");
    EXPECT_EQ(form.HospitalCodeEdit->text(), "10669");
}

TEST_F(SystemSettingFormTest, DoShowFormRunsModallyUntilClosed) {
    SetHosVariable("hospital_code", "10669");
    QString seen;
    int attempts = 0;
    // Closes the dialog once it is up; bounded so a dialog that never appears fails the test.
    std::function<void()> closeWhenShown = [&] {
        auto* form = qobject_cast<TSystemSettingForm*>(QApplication::activeModalWidget());
        if (form != nullptr) {
            // The edit already holds the stored value by the time the dialog is the active modal
            // widget.
            seen = form->HospitalCodeEdit->text();
            form->HospitalCodeEdit->setText("typed");
            form->cxButton2->click();
        } else if (++attempts < 100) {
            QTimer::singleShot(10, closeWhenShown);
        }
    };
    QTimer::singleShot(0, closeWhenShown);

    // DoShowForm returns only after the dialog closes, so the checks below see the saved state.
    TSystemSettingForm::DoShowForm();

    EXPECT_EQ(seen, "10669");
    EXPECT_EQ(GetHosVariable("hospital_code"), "typed");
    EXPECT_EQ(HospitalCode.Get(), "typed");
}

}  // namespace
}  // namespace mirun

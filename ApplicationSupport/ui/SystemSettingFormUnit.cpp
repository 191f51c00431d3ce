/*
 * Lays out the system setting dialog by hand, and PlaceControls fits it again to each new size.
 * The stored hospital code and IDP device id are read through GetHosVariable on the first show.
 * Save writes both back with SetHosVariable, reads the stored values again and only then updates
 * the HospitalCode and IDPDeviceID globals before accepting. The handlers run inside
 * RunReportedHandler, so a failure is logged and shown in an error box, and the dialog stays open.
 */
#include "ApplicationSupport/ui/SystemSettingFormUnit.h"

#include <string>

#include <QFont>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ApplicationSupport/settings/SettingsStore.h"
#include "ApplicationSupport/text/ShownText.h"
#include "ApplicationSupport/ui/FormChrome.h"
#include "ApplicationSupport/ui/MessageBox.h"
#include "ApplicationSupport/ui/OutsideText.h"

namespace mirun {
namespace {

constexpr int clientWidth = 661;
constexpr int clientHeight = 287;
constexpr int headerHeight = 37;
constexpr int panelHeight = 47;
constexpr int buttonWidth = 82;
constexpr int buttonHeight = 28;
constexpr int buttonTop = 9;
// The buttons keep their distance from the panel's right edge when the form is resized.
constexpr int saveButtonRightOffset = clientWidth - 466;
constexpr int closeButtonRightOffset = clientWidth - 559;

constexpr const char* hospitalCodeKey = "hospital_code";
constexpr const char* idpDeviceIdKey = "idp_device_id";

}  // namespace

TSystemSettingForm::TSystemSettingForm(QWidget* parent) : QDialog(parent) {
    setObjectName("SystemSettingForm");
    setWindowTitle("SystemSettingForm");
    const QFont formFont = DialogFont();
    setFont(formFont);
    resize(clientWidth, clientHeight);

    JvNavPanelHeader1 = new QLabel(" System Setting", this);
    JvNavPanelHeader1->setObjectName("JvNavPanelHeader1");
    StyleHeaderBar(JvNavPanelHeader1, formFont);

    cxGroupBox1 = new QGroupBox("Setting", this);
    cxGroupBox1->setObjectName("cxGroupBox1");

    cxLabel1 = NewLabelAt("รหัสหน่วยให้บริการ", cxGroupBox1, "cxLabel1", 36, 52);
    HospitalCodeEdit = NewLineEditAt(cxGroupBox1, "HospitalCodeEdit", 178, 51, 121);
    cxLabel2 = NewLabelAt("รหัสอุปกรณ์ IDP", cxGroupBox1, "cxLabel2", 39, 93);
    IDPDeviceIDEdit = NewLineEditAt(cxGroupBox1, "IDPDeviceIDEdit", 178, 92, 419);

    Panel1 = NewButtonPanel(this);

    cxButton2 = new QPushButton("บันทึก", Panel1);
    cxButton2->setObjectName("cxButton2");
    cxButton1 = new QPushButton("ปิด", Panel1);
    cxButton1->setObjectName("cxButton1");
    NeverDefault({cxButton2, cxButton1});

    setTabOrder(HospitalCodeEdit, IDPDeviceIDEdit);
    setTabOrder(IDPDeviceIDEdit, cxButton2);
    setTabOrder(cxButton2, cxButton1);

    // With this as the context object, the connections end when the form is destroyed; the lambdas
    // ignore the clicked flag.
    connect(cxButton2, &QPushButton::clicked, this, [this] { cxButton2Click(); });
    connect(cxButton1, &QPushButton::clicked, this, [this] { cxButton1Click(); });

    // Places the children once at the initial size; resizeEvent handles every later size.
    PlaceControls();
    CentreOnPrimaryScreen(this);
}

// exec blocks until the dialog closes, and the stack object is destroyed on return.
void TSystemSettingForm::DoShowForm() {
    TSystemSettingForm form;
    form.exec();
}

void TSystemSettingForm::FormShow() noexcept {
    RunReportedHandler("TSystemSettingForm.FormShow", [this] {
        // The values come from the settings store, so they are shown as plain text and never as
        // HTML.
        ShowOutsideText(HospitalCodeEdit, BoundShownText(GetHosVariable(hospitalCodeKey)));
        ShowOutsideText(IDPDeviceIDEdit, BoundShownText(GetHosVariable(idpDeviceIdKey)));
    });
}

void TSystemSettingForm::cxButton2Click() noexcept {
    RunReportedHandler("TSystemSettingForm.cxButton2Click", [this] {
        // The edits' text is stored exactly as typed; an empty edit passes an empty string.
        SetHosVariable(hospitalCodeKey, HospitalCodeEdit->text().toStdString());
        SetHosVariable(idpDeviceIdKey, IDPDeviceIDEdit->text().toStdString());
        // Both read before either global changes: a failure leaves both as they were.
        std::string hospitalCode = GetHosVariable(hospitalCodeKey);
        std::string idpDeviceId = GetHosVariable(idpDeviceIdKey);
        HospitalCode.Set(std::move(hospitalCode));
        IDPDeviceID.Set(std::move(idpDeviceId));
        // accept is reached only when every step above ran through; a throw leaves the dialog open
        // with the typed text.
        accept();
    });
}

void TSystemSettingForm::cxButton1Click() noexcept {
    // Close stores nothing; the typed values go with the dialog.
    reject();
}

void TSystemSettingForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Restoring the dialog from minimised shows it again: the typed text must stay.
    if (!loaded_) {
        loaded_ = true;
        FormShow();
    }
}

void TSystemSettingForm::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    PlaceControls();
}

// The header spans the top, the panel spans the foot, the group box fills the space between them,
// and the buttons keep fixed offsets from the right edge. At 661 by 287 the group box is 287 - 37
// - 47 = 203 high.
void TSystemSettingForm::PlaceControls() {
    const int w = width();
    const int h = height();
    JvNavPanelHeader1->setGeometry(0, 0, w, headerHeight);
    Panel1->setGeometry(0, h - panelHeight, w, panelHeight);
    cxGroupBox1->setGeometry(0, headerHeight, w, h - headerHeight - panelHeight);
    cxButton2->setGeometry(w - saveButtonRightOffset, buttonTop, buttonWidth, buttonHeight);
    cxButton1->setGeometry(w - closeButtonRightOffset, buttonTop, buttonWidth, buttonHeight);
}

}  // namespace mirun

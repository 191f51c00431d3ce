/*
 * A modal dialog shows and edits two station settings, the hospital code and the IDP device ID,
 * kept in the hos-variable section. Each time it is shown, the edits reload from the settings
 * file. Save writes both values, reads them back, publishes them to HospitalCode and IDPDeviceID
 * and then accepts; Close rejects. PlaceControls lays out the header, group box and button panel
 * from the current size, at construction and on every resize. Handler errors are logged and shown
 * in a message box instead of leaving the Qt handlers.
 */
#include "ApplicationSupport/SystemSettingFormUnit.h"

#include <exception>
#include <string>

#include <QFont>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QScreen>

#include "ApplicationSupport/LogSession.h"
#include "ApplicationSupport/MessageBox.h"
#include "ApplicationSupport/SettingsStore.h"

namespace mirun {
namespace {

// This is the design client size. The group box gets what the header and panel leave: 287 - 37 -
// 47 = 203 pixels.
constexpr int clientWidth = 661;
constexpr int clientHeight = 287;
constexpr int headerHeight = 37;
constexpr int panelHeight = 47;
constexpr int buttonWidth = 82;
constexpr int buttonHeight = 28;
constexpr int buttonTop = 9;
// The buttons keep their distance from the panel's right edge when the form is resized.
constexpr int saveButtonRightOffset = clientWidth - 466;
// At the design width the buttons sit at x 466 and 559.
constexpr int closeButtonRightOffset = clientWidth - 559;

// Keys in hos-variable, used both to load and to save.
constexpr const char* hospitalCodeKey = "hospital_code";
constexpr const char* idpDeviceIdKey = "idp_device_id";

// fromStdString reads the bytes as UTF-8.
QString Text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

void ReportError(const std::string& where, const std::string& text) {
    try {
        MainLog().Error("TSystemSettingForm." + where + " : " + text);
        ShowMessageBox("Error", text);
    } catch (...) {
        // Nothing may leave a handler; the log is the last place to tell.
    }
}

}  // namespace

// Every widget is parented to the dialog, its group box or its panel, so Qt deletes them with the
// dialog.
TSystemSettingForm::TSystemSettingForm(QWidget* parent) : QDialog(parent) {
    setObjectName("SystemSettingForm");
    setWindowTitle("SystemSettingForm");
    QFont formFont("Tahoma");
    formFont.setPixelSize(16);
    setFont(formFont);
    resize(clientWidth, clientHeight);

    JvNavPanelHeader1 = new QLabel(" System Setting", this);
    JvNavPanelHeader1->setObjectName("JvNavPanelHeader1");
    JvNavPanelHeader1->setAutoFillBackground(true);
    QPalette headerPalette = JvNavPanelHeader1->palette();
    headerPalette.setColor(QPalette::Window, QColor(0x3A, 0x5F, 0x9E));
    headerPalette.setColor(QPalette::WindowText, Qt::white);
    JvNavPanelHeader1->setPalette(headerPalette);
    QFont headerFont = formFont;
    headerFont.setBold(true);
    JvNavPanelHeader1->setFont(headerFont);

    cxGroupBox1 = new QGroupBox("Setting", this);
    cxGroupBox1->setObjectName("cxGroupBox1");

    // Labels take their size from adjustSize and edits their height from sizeHint; their
    // x-positions inside the group box are fixed.
    cxLabel1 = new QLabel("รหัสหน่วยให้บริการ", cxGroupBox1);
    cxLabel1->setObjectName("cxLabel1");
    cxLabel1->move(36, 52);
    cxLabel1->adjustSize();

    HospitalCodeEdit = new QLineEdit(cxGroupBox1);
    HospitalCodeEdit->setObjectName("HospitalCodeEdit");
    HospitalCodeEdit->setGeometry(178, 51, 121, HospitalCodeEdit->sizeHint().height());

    cxLabel2 = new QLabel("รหัสอุปกรณ์ IDP", cxGroupBox1);
    cxLabel2->setObjectName("cxLabel2");
    cxLabel2->move(39, 93);
    cxLabel2->adjustSize();

    IDPDeviceIDEdit = new QLineEdit(cxGroupBox1);
    IDPDeviceIDEdit->setObjectName("IDPDeviceIDEdit");
    IDPDeviceIDEdit->setGeometry(178, 92, 419, IDPDeviceIDEdit->sizeHint().height());

    Panel1 = new QFrame(this);
    Panel1->setObjectName("Panel1");
    // A lowered outer and a raised inner bevel read as one etched line.
    Panel1->setFrameStyle(QFrame::Box | QFrame::Sunken);

    cxButton2 = new QPushButton("บันทึก", Panel1);
    cxButton2->setObjectName("cxButton2");
    cxButton1 = new QPushButton("ปิด", Panel1);
    cxButton1->setObjectName("cxButton1");
    // Enter in an edit must not save behind the operator's back.
    for (QPushButton* button : {cxButton2, cxButton1}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    setTabOrder(HospitalCodeEdit, IDPDeviceIDEdit);
    setTabOrder(IDPDeviceIDEdit, cxButton2);
    setTabOrder(cxButton2, cxButton1);

    // Using this as the context object disconnects the lambdas when the dialog is destroyed.
    connect(cxButton2, &QPushButton::clicked, this, [this] { cxButton2Click(); });
    connect(cxButton1, &QPushButton::clicked, this, [this] { cxButton1Click(); });

    // Sets the child geometry for the initial size before any resize event arrives. Without a
    // primary screen the dialog keeps its default position.
    PlaceControls();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
}

// Runs the dialog modally on the stack; it is destroyed when exec returns, whichever button closed
// it.
void TSystemSettingForm::DoShowForm() {
    TSystemSettingForm form;
    form.exec();
}

// Runs from showEvent, so the edits reload on every show and drop any unsaved text.
void TSystemSettingForm::FormShow() noexcept {
    try {
        HospitalCodeEdit->setText(Text(GetHosVariable(hospitalCodeKey)));
        IDPDeviceIDEdit->setText(Text(GetHosVariable(idpDeviceIdKey)));
    } catch (const std::exception& error) {
        ReportError("FormShow", error.what());
    } catch (...) {
        ReportError("FormShow", "unknown error");
    }
}

void TSystemSettingForm::cxButton2Click() noexcept {
    try {
        // toStdString yields UTF-8, the form GetHosVariable's text is read back in.
        SetHosVariable(hospitalCodeKey, HospitalCodeEdit->text().toStdString());
        SetHosVariable(idpDeviceIdKey, IDPDeviceIDEdit->text().toStdString());
        // Both read before either global changes: a failure leaves both as they were.
        std::string hospitalCode = GetHosVariable(hospitalCodeKey);
        std::string idpDeviceId = GetHosVariable(idpDeviceIdKey);
        HospitalCode.Set(std::move(hospitalCode));
        IDPDeviceID.Set(std::move(idpDeviceId));
        // Accepts only after both values are written and published; on an exception the dialog
        // stays open with the operator's text.
        accept();
    } catch (const std::exception& error) {
        ReportError("cxButton2Click", error.what());
    } catch (...) {
        ReportError("cxButton2Click", "unknown error");
    }
}

// Nothing is written, and the shared values stay as they were.
void TSystemSettingForm::cxButton1Click() noexcept {
    reject();
}

void TSystemSettingForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TSystemSettingForm::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    PlaceControls();
}

void TSystemSettingForm::PlaceControls() {
    // At width 800, Save sits at 800 - 195 = 605 and Close at 800 - 102 = 698, both 9 pixels below
    // the panel's top.
    const int w = width();
    const int h = height();
    JvNavPanelHeader1->setGeometry(0, 0, w, headerHeight);
    Panel1->setGeometry(0, h - panelHeight, w, panelHeight);
    cxGroupBox1->setGeometry(0, headerHeight, w, h - headerHeight - panelHeight);
    cxButton2->setGeometry(w - saveButtonRightOffset, buttonTop, buttonWidth, buttonHeight);
    cxButton1->setGeometry(w - closeButtonRightOffset, buttonTop, buttonWidth, buttonHeight);
}

}  // namespace mirun

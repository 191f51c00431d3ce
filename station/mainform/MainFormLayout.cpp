/*
 * Creates every widget of the main form in code, names each with setObjectName, stores it in the
 * TMainFormControls fields and arranges it with Qt layouts. The form shows a header above a work
 * area. The work area holds an error box over a splitter: on the left, the person's card under a
 * notice panel, and on the right, the laser, phone and webcam steps in a stack. Every widget is
 * parented, directly or through its layout, to the form, which owns and deletes it. The work area,
 * error box, person card and the three step boxes start hidden. No signals are connected here.
 */
#include "station/mainform/MainFormLayout.h"

#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <QValidator>

namespace mirun {
namespace {

constexpr int headerHeight = 59;
constexpr int errorBoxHeight = 121;
// formWidth, workAreaMargin and splitterWidth serve only to work out the splitter's initial
// right-column width in BuildWorkArea.
constexpr int formWidth = 1286;
constexpr int workAreaMargin = 6;
constexpr int leftColumnWidth = 560;
constexpr int splitterWidth = 8;
constexpr int statusMemoHeight = 122;
// The interval given to Timer1, which is created here but not started.
constexpr int timerMilliseconds = 100;

// Passes the parent as the last constructor argument, after any text or orientation, which is
// where the Qt constructors used here take it; the object name lets each widget be found by name.
template <typename Widget, typename... Args>
Widget* Make(QWidget* parent, const char* name, Args&&... args) {
    auto* widget = new Widget(std::forward<Args>(args)..., parent);
    widget->setObjectName(name);
    return widget;
}

// Labels and group titles paint with WindowText, edits with Text; setting both lets one call
// colour either kind.
void SetTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

// Fixed size with scaled contents, so a picture set later is stretched to width by height without
// resizing the layout, e.g. 162 by 188 for the person's photo.
QLabel* MakePicture(QWidget* parent, const char* name, int width, int height) {
    auto* picture = Make<QLabel>(parent, name);
    picture->setFixedSize(width, height);
    picture->setFrameShape(QFrame::StyledPanel);
    picture->setAlignment(Qt::AlignCenter);
    picture->setScaledContents(true);
    return picture;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, const QString& hint) {
    auto* edit = Make<QLineEdit>(parent, name);
    edit->setPlaceholderText(hint);
    return edit;
}

// Typed text becomes upper case as it is entered.
class UpperCaseValidator final : public QValidator {
public:
    using QValidator::QValidator;
    // Upper-cases the text in place on every edit and accepts everything, so no input is refused:
    // "abc1" becomes "ABC1".
    State validate(QString& input, int&) const override {
        input = input.toUpper();
        return Acceptable;
    }
};

void BuildHeader(QWidget* form, TMainFormControls& c) {
    c.HeaderBar = Make<QFrame>(form, "HeaderBar");
    c.HeaderBar->setFixedHeight(headerHeight);
    // The window colour shows only because autoFillBackground is on; without it the frame keeps
    // its parent's background.
    c.HeaderBar->setAutoFillBackground(true);
    QPalette palette = c.HeaderBar->palette();
    palette.setColor(QPalette::Window, QColor(23, 50, 77));
    c.HeaderBar->setPalette(palette);

    c.OfficerImage = MakePicture(c.HeaderBar, "OfficerImage", 41, 49);

    c.JvLabel1 = Make<QLabel>(c.HeaderBar, "JvLabel1", "ระบบพิสูจน์ตัวตน Mirun Digital ID");
    QFont heading = c.JvLabel1->font();
    heading.setPixelSize(22);
    heading.setBold(true);
    c.JvLabel1->setFont(heading);
    SetTextColour(c.JvLabel1, Qt::white);

    c.JvVersionLabel = Make<QLabel>(c.HeaderBar, "JvVersionLabel", "1.1.1.1");
    SetTextColour(c.JvVersionLabel, Qt::yellow);

    c.OfficerLabel = Make<QLabel>(c.HeaderBar, "OfficerLabel", "---");
    SetTextColour(c.OfficerLabel, QColor(80, 220, 100));

    c.cxButton1 = Make<QPushButton>(c.HeaderBar, "cxButton1", "Setting");
    // The menu is parented to the button and attached with setMenu, so clicking Setting opens it.
    c.SettingPopupMenu1 = Make<QMenu>(c.cxButton1, "SettingPopupMenu1");
    c.MOPHAccountLogin1 = c.SettingPopupMenu1->addAction("MOPH-Account Login");
    c.MOPHAccountLogin1->setObjectName("MOPHAccountLogin1");
    // The login entry exists but starts hidden and disabled.
    c.MOPHAccountLogin1->setVisible(false);
    c.MOPHAccountLogin1->setEnabled(false);
    c.SettingPopupMenu1->addSeparator();
    c.SystemSetting1 = c.SettingPopupMenu1->addAction("System Setting");
    c.SystemSetting1->setObjectName("SystemSetting1");
    c.cxButton1->setMenu(c.SettingPopupMenu1);

    auto* row = new QHBoxLayout(c.HeaderBar);
    row->setContentsMargins(8, 5, 8, 5);
    row->setSpacing(12);
    row->addWidget(c.OfficerImage);
    row->addWidget(c.JvLabel1);
    row->addWidget(c.JvVersionLabel, 0, Qt::AlignBottom);
    // The stretch pushes the officer label and Setting button to the right edge, while the
    // picture, title and version stay on the left.
    row->addStretch(1);
    row->addWidget(c.OfficerLabel);
    row->addWidget(c.cxButton1);
}

QGroupBox* BuildPersonCard(QWidget* parent, TMainFormControls& c) {
    auto* box = c.PersonSmartCardGroupBox =
        Make<QGroupBox>(parent, "PersonSmartCardGroupBox", "ข้อมูลบัตรประชาชน");
    c.PersonImage = MakePicture(box, "PersonImage", 162, 188);
    c.PersonCIDEdit = MakeEdit(box, "PersonCIDEdit", "เลข 13 หลัก");
    c.PersonPNameEdit = MakeEdit(box, "PersonPNameEdit", "คำนำ");
    c.PersonFNameEdit = MakeEdit(box, "PersonFNameEdit", "ชื่อ");
    c.PersonLNameEdit = MakeEdit(box, "PersonLNameEdit", "นามสกุล");
    c.PersonBirthDateEdit = MakeEdit(box, "PersonBirthDateEdit", "วันเกิด");
    c.NoValidBirthDateLabel = Make<QLabel>(box, "NoValidBirthDateLabel", "ไม่ทราบ วัน/เดือน เกิด");
    SetTextColour(c.NoValidBirthDateLabel, QColor(192, 0, 0));
    c.NoValidBirthDateLabel->setVisible(false);
    // Hidden until CheckEKYCStatus sets its text and shows it; this initial caption is then
    // replaced.
    c.eKYCStatusLabel = Make<QLabel>(box, "eKYCStatusLabel", "มีข้อมูลการทำ eKYC แล้ว");
    c.eKYCStatusLabel->setVisible(false);

    auto* fields = new QVBoxLayout;
    fields->addWidget(c.PersonCIDEdit);
    auto* names = new QHBoxLayout;
    // Title and first name share one row at a 1 : 2 width ratio.
    names->addWidget(c.PersonPNameEdit, 1);
    names->addWidget(c.PersonFNameEdit, 2);
    fields->addLayout(names);
    fields->addWidget(c.PersonLNameEdit);
    fields->addWidget(c.PersonBirthDateEdit);
    fields->addWidget(c.NoValidBirthDateLabel);
    fields->addWidget(c.eKYCStatusLabel);
    fields->addStretch(1);

    // Photo pinned to the top; the field column takes the remaining width.
    auto* grid = new QHBoxLayout(box);
    grid->addWidget(c.PersonImage, 0, Qt::AlignTop);
    grid->addLayout(fields, 1);
    box->setVisible(false);
    return box;
}

void BuildLeftColumn(TMainFormControls& c) {
    // Parented to Splitter1, so this must run after BuildWorkArea has created the splitter.
    auto* column = c.cxGroupBox1 =
        Make<QGroupBox>(c.Splitter1, "cxGroupBox1", "บุคคลที่กำลังรับการพิสูจน์ตัวตน");

    // The notice lies over the card data until a card has been read.
    auto* cardArea = new QWidget(column);
    auto* stack = new QGridLayout(cardArea);
    stack->setContentsMargins(0, 0, 0, 0);
    // The card box goes into cell 0,0 first and the notice into the same cell after it; as the
    // later-created sibling, the notice is drawn on top.
    stack->addWidget(BuildPersonCard(cardArea, c), 0, 0);
    c.InsertPersonSmartCardNotifyPanel =
        Make<QLabel>(cardArea, "InsertPersonSmartCardNotifyPanel", kInsertPersonCardNotice);
    // A panel, not a caption: the last person's data under it must not show through.
    c.InsertPersonSmartCardNotifyPanel->setAutoFillBackground(true);
    c.InsertPersonSmartCardNotifyPanel->setAlignment(Qt::AlignCenter);
    c.InsertPersonSmartCardNotifyPanel->setFrameShape(QFrame::StyledPanel);
    c.InsertPersonSmartCardNotifyPanel->setWordWrap(true);
    QFont notice = c.InsertPersonSmartCardNotifyPanel->font();
    notice.setPixelSize(22);
    notice.setBold(true);
    c.InsertPersonSmartCardNotifyPanel->setFont(notice);
    SetTextColour(c.InsertPersonSmartCardNotifyPanel, QColor(128, 0, 0));
    stack->addWidget(c.InsertPersonSmartCardNotifyPanel, 0, 0);

    c.ImageProgressBar = Make<QProgressBar>(column, "ImageProgressBar");
    c.ImageProgressBar->setVisible(false);

    c.StatusMemo = Make<QPlainTextEdit>(column, "StatusMemo");
    c.StatusMemo->setReadOnly(true);
    c.StatusMemo->setFixedHeight(statusMemoHeight);
    // The scroll bar is always shown, so the memo's text width stays the same as lines fill its
    // fixed 122-pixel height.
    c.StatusMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    auto* layout = new QVBoxLayout(column);
    layout->addWidget(cardArea, 1);
    layout->addWidget(c.ImageProgressBar);
    layout->addWidget(c.StatusMemo);
}

QPushButton* MakeStepButton(QWidget* parent, const char* name, const QString& text) {
    auto* button = Make<QPushButton>(parent, name, text);
    // Every step button is at least 48 pixels high.
    button->setMinimumHeight(48);
    return button;
}

void BuildLaserStep(QWidget* parent, TMainFormControls& c) {
    auto* box = c.LaserGroupBox = Make<QGroupBox>(parent, "LaserGroupBox", "เลข Laser Code หลังบัตร");
    c.PersonLaserCodeEdit = Make<QLineEdit>(box, "PersonLaserCodeEdit");
    // The validator is parented to the edit and is deleted with it.
    c.PersonLaserCodeEdit->setValidator(new UpperCaseValidator(c.PersonLaserCodeEdit));
    c.ValidateLaserButton = MakeStepButton(box, "ValidateLaserButton", "ตรวจสอบ");
    c.LaserStatusLabel = Make<QLabel>(box, "LaserStatusLabel", "---");
    auto* row = new QHBoxLayout(box);
    row->addWidget(c.PersonLaserCodeEdit, 1);
    row->addWidget(c.ValidateLaserButton);
    row->addWidget(c.LaserStatusLabel);
    box->setVisible(false);
}

void BuildPhoneStep(QWidget* parent, TMainFormControls& c) {
    auto* box = c.PhoneGroupBox = Make<QGroupBox>(parent, "PhoneGroupBox", "หมายเลขโทรศัพท์");
    c.PersonPhoneEdit = MakeEdit(box, "PersonPhoneEdit", "หมายเลขโทรศัพท์มือถือ");
    c.ValidatePhoneButton = MakeStepButton(box, "ValidatePhoneButton", "ตรวจสอบ");
    auto* row = new QHBoxLayout(box);
    row->addWidget(c.PersonPhoneEdit, 1);
    row->addWidget(c.ValidatePhoneButton);
    box->setVisible(false);
}

void BuildWebcamStep(QWidget* parent, TMainFormControls& c) {
    auto* box = c.WebcamGroupBox = Make<QGroupBox>(parent, "WebcamGroupBox", "ภาพถ่าย");
    c.WebcamImage = MakePicture(box, "WebcamImage", 222, 256);
    c.ValidateWebCamButton = MakeStepButton(box, "ValidateWebCamButton", "เก็บภาพ");
    c.ImageLabel = Make<QLabel>(box, "ImageLabel", "---");
    c.RegisterButton = MakeStepButton(box, "RegisterButton", "ลงทะเบียนพิสูจน์ตัวตน");
    c.UpdateMOPHICCheck =
        Make<QCheckBox>(box, "UpdateMOPHICCheck", "ปรับปรุงหมายเลขโทรศัทพ์ไปยัง MOPH-IC");
    // Checked by default.
    c.UpdateMOPHICCheck->setChecked(true);
    c.ConfirmFaceButton =
        Make<QPushButton>(box, "ConfirmFaceButton", "ยืนยันว่าเป็นใบหน้าของ\nบุคคลตามบัตรประชาชน");
    // Hidden at start; other code decides when it appears.
    c.ConfirmFaceButton->setVisible(false);
    c.WebcamWarningLabel = Make<QLabel>(box, "WebcamWarningLabel",
                                        "ห้ามถ่ายรูปหน้าบัตรประชาชนส่งเข้ามา เพราะจะถูกยกเลิกรายการภายหลัง");
    c.WebcamWarningLabel->setWordWrap(true);
    SetTextColour(c.WebcamWarningLabel, QColor(192, 0, 0));

    auto* actions = new QVBoxLayout;
    actions->addWidget(c.ValidateWebCamButton);
    actions->addWidget(c.ImageLabel);
    actions->addWidget(c.RegisterButton);
    actions->addWidget(c.UpdateMOPHICCheck);
    actions->addWidget(c.ConfirmFaceButton);
    // The stretch keeps the warning at the bottom of the action column, below the buttons.
    actions->addStretch(1);
    actions->addWidget(c.WebcamWarningLabel);
    auto* layout = new QHBoxLayout(box);
    layout->addWidget(c.WebcamImage, 0, Qt::AlignTop);
    layout->addLayout(actions, 1);
    box->setVisible(false);
}

void BuildRightColumn(TMainFormControls& c) {
    auto* column = c.cxGroupBox2 = Make<QGroupBox>(c.Splitter1, "cxGroupBox2", "หลักฐานพิสูจน์ตัวตน");
    BuildLaserStep(column, c);
    BuildPhoneStep(column, c);
    BuildWebcamStep(column, c);
    // Steps stack top to bottom as laser, phone, webcam; the final stretch keeps them at the top
    // when the column is taller.
    auto* layout = new QVBoxLayout(column);
    layout->addWidget(c.LaserGroupBox);
    layout->addWidget(c.PhoneGroupBox);
    layout->addWidget(c.WebcamGroupBox);
    layout->addStretch(1);
}

void BuildWorkArea(QWidget* form, TMainFormControls& c) {
    c.Panel1 = Make<QFrame>(form, "Panel1");

    c.ErrorGroupBox = Make<QGroupBox>(c.Panel1, "ErrorGroupBox", "Error");
    c.ErrorGroupBox->setFixedHeight(errorBoxHeight);
    SetTextColour(c.ErrorGroupBox, QColor(192, 0, 0));
    c.ErrorMemo = Make<QPlainTextEdit>(c.ErrorGroupBox, "ErrorMemo");
    c.ErrorMemo->setReadOnly(true);
    SetTextColour(c.ErrorMemo, QColor(192, 0, 0));
    (new QVBoxLayout(c.ErrorGroupBox))->addWidget(c.ErrorMemo);
    // The error box starts hidden; when shown, it sits above the splitter at a fixed 121 pixels.
    c.ErrorGroupBox->setVisible(false);

    c.Splitter1 = Make<QSplitter>(c.Panel1, "Splitter1", Qt::Horizontal);
    c.Splitter1->setHandleWidth(splitterWidth);
    c.Splitter1->setChildrenCollapsible(false);
    // The columns are parented to Splitter1, so it must exist first; the left column is added
    // first and is index 0.
    BuildLeftColumn(c);
    BuildRightColumn(c);
    c.Splitter1->setStretchFactor(0, 0);
    // Only index 1 grows, so widening the form widens the evidence column while the card column
    // keeps its width.
    c.Splitter1->setStretchFactor(1, 1);
    // Initial widths: left 560, right 1286 − 2 × 6 − 8 − 560 = 706 pixels, filling the form's
    // width minus both margins and the handle.
    c.Splitter1->setSizes(
        {leftColumnWidth, formWidth - 2 * workAreaMargin - splitterWidth - leftColumnWidth});
    // The card column cannot be dragged below 280 pixels, and non-collapsible children keep either
    // side from shrinking to zero.
    c.cxGroupBox1->setMinimumWidth(leftColumnWidth / 2);

    auto* layout = new QVBoxLayout(c.Panel1);
    layout->setContentsMargins(workAreaMargin, workAreaMargin, workAreaMargin, workAreaMargin);
    layout->addWidget(c.ErrorGroupBox);
    layout->addWidget(c.Splitter1, 1);
    // The whole work area starts hidden, so only the header shows at first.
    c.Panel1->setVisible(false);
}

}  // namespace

void BuildMainFormLayout(QWidget* form, TMainFormControls& c) {
    BuildHeader(form, c);
    BuildWorkArea(form, c);

    // Owned by the form; the interval is set but the timer is not started here, so nothing ticks
    // until other code starts it.
    c.Timer1 = new QTimer(form);
    c.Timer1->setObjectName("Timer1");
    c.Timer1->setInterval(timerMilliseconds);

    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(0, 0, 0, 0);
    // No margins or spacing, so the header bar runs to the form's edges.
    layout->setSpacing(0);
    // Header on top even while the work area is hidden.
    layout->addWidget(c.HeaderBar, 0, Qt::AlignTop);
    // Stretch 1 gives the work area all the height left below the header.
    layout->addWidget(c.Panel1, 1);
}

}  // namespace mirun

#pragma once

class QAction;
class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSplitter;
class QTimer;
class QWidget;

namespace mirun {

// The notice over the card-data box while the station waits for a person's card.
inline constexpr char kInsertPersonCardNotice[] = "กรุณาเสียบบัตรประชาชนในเครื่องอ่านบัตร";

// The main form's controls, named as the workflow knows them. All are children of the form
// and owned by it through Qt's parent chain.
struct TMainFormControls {
    // Header bar
    QFrame* HeaderBar = nullptr;
    QLabel* OfficerImage = nullptr;
    QLabel* JvLabel1 = nullptr;
    QLabel* JvVersionLabel = nullptr;
    QLabel* OfficerLabel = nullptr;
    QPushButton* cxButton1 = nullptr;
    QMenu* SettingPopupMenu1 = nullptr;
    QAction* MOPHAccountLogin1 = nullptr;
    QAction* SystemSetting1 = nullptr;

    // Work area
    QFrame* Panel1 = nullptr;
    QGroupBox* ErrorGroupBox = nullptr;
    QPlainTextEdit* ErrorMemo = nullptr;
    QSplitter* Splitter1 = nullptr;

    // Left column: the person being proofed
    QGroupBox* cxGroupBox1 = nullptr;
    QGroupBox* PersonSmartCardGroupBox = nullptr;
    QLabel* PersonImage = nullptr;
    QLineEdit* PersonCIDEdit = nullptr;
    QLineEdit* PersonPNameEdit = nullptr;
    QLineEdit* PersonFNameEdit = nullptr;
    QLineEdit* PersonLNameEdit = nullptr;
    QLineEdit* PersonBirthDateEdit = nullptr;
    QLabel* NoValidBirthDateLabel = nullptr;
    QLabel* eKYCStatusLabel = nullptr;
    QLabel* InsertPersonSmartCardNotifyPanel = nullptr;
    QPlainTextEdit* StatusMemo = nullptr;
    QProgressBar* ImageProgressBar = nullptr;

    // Right column: the evidence steps
    QGroupBox* cxGroupBox2 = nullptr;
    QGroupBox* LaserGroupBox = nullptr;
    QLineEdit* PersonLaserCodeEdit = nullptr;
    QPushButton* ValidateLaserButton = nullptr;
    QLabel* LaserStatusLabel = nullptr;
    QGroupBox* PhoneGroupBox = nullptr;
    QLineEdit* PersonPhoneEdit = nullptr;
    QPushButton* ValidatePhoneButton = nullptr;
    QGroupBox* WebcamGroupBox = nullptr;
    QLabel* WebcamImage = nullptr;
    QPushButton* ValidateWebCamButton = nullptr;
    QLabel* ImageLabel = nullptr;
    QPushButton* RegisterButton = nullptr;
    QCheckBox* UpdateMOPHICCheck = nullptr;
    QPushButton* ConfirmFaceButton = nullptr;
    QLabel* WebcamWarningLabel = nullptr;

    QTimer* Timer1 = nullptr;
};

// Builds the controls into the form with their texts and visibility at start.
void BuildMainFormLayout(QWidget* form, TMainFormControls& controls);

}  // namespace mirun

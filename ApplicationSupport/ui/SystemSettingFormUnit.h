#pragma once

#include <QDialog>

class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace mirun {

// The modal dialog in which the operator enters the station's hospital code and its device id
// at the identity provider.
class TSystemSettingForm : public QDialog {
    Q_OBJECT

public:
    explicit TSystemSettingForm(QWidget* parent = nullptr);

    // Creates the form without an owner, shows it modally and frees it when it closes.
    static void DoShowForm();

    // Handlers; public so tests drive them as the buttons do.
    void FormShow() noexcept;
    void cxButton2Click() noexcept;
    void cxButton1Click() noexcept;

    QLabel* JvNavPanelHeader1 = nullptr;
    QGroupBox* cxGroupBox1 = nullptr;
    QLabel* cxLabel1 = nullptr;
    QLineEdit* HospitalCodeEdit = nullptr;
    QLabel* cxLabel2 = nullptr;
    QLineEdit* IDPDeviceIDEdit = nullptr;
    QFrame* Panel1 = nullptr;
    QPushButton* cxButton2 = nullptr;
    QPushButton* cxButton1 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void PlaceControls();

    bool loaded_ = false;  // the stored values are loaded on the first show only
};

}  // namespace mirun

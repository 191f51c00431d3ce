#pragma once

#include <string>

#include <QDialog>

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace mirun {

// Set by the main form's menu entry before it opens the login form by hand: a remembered login
// then waits for the operator instead of logging in by itself. Cleared when the form closes.
// Main thread only.
extern bool MophAccountManualLogin;

// The modal login to the ministry account centre. The request always carries the station's
// fixed service account; what is typed here serves only the remember function.
class TMophAccountCenterLoginForm : public QDialog {
    Q_OBJECT

public:
    // Drops the token in hand: it stays empty until a new one verifies.
    explicit TMophAccountCenterLoginForm(QWidget* parent = nullptr);

    // The silent login at start-up; true when a verifying token is held afterwards.
    static bool DoAutoSystemLogin();
    // After a registration: shows this form when the token in hand does not verify.
    static bool DoCheckAndShowLogin();
    // Shows the form modally; its JWT when it closed with OK, otherwise empty.
    static std::string DoShowForm();

    // The verified token of the last successful OK; empty until then.
    const std::string& JWT() const { return FJWT; }

    // Handlers; public so tests drive them as the controls do.
    void FormShow() noexcept;
    void Timer1Timer() noexcept;
    void cxButton1Click() noexcept;
    void cxButton2Click() noexcept;
    void cxButton3Click() noexcept;

    QLabel* JvNavPanelHeader1 = nullptr;
    QPushButton* cxButton3 = nullptr;
    QGroupBox* cxGroupBox1 = nullptr;
    QLabel* cxImage1 = nullptr;
    QLabel* cxLabel1 = nullptr;
    QLineEdit* LoginEdit = nullptr;
    QLabel* cxLabel2 = nullptr;
    QLineEdit* PasswordEdit = nullptr;
    QLabel* JvLabel1 = nullptr;
    QLabel* JvLabel2 = nullptr;
    QCheckBox* OTPLoginCheck = nullptr;
    QFrame* Panel1 = nullptr;
    QCheckBox* RememberLogin = nullptr;
    QPushButton* cxButton2 = nullptr;
    QPushButton* cxButton1 = nullptr;
    QTimer* Timer1 = nullptr;

public slots:
    // Every way of closing passes here: FormClose.
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Login();

    std::string FJWT;
};

}  // namespace mirun

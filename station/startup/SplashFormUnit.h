#pragma once

#include <functional>
#include <memory>

#include <QPointer>
#include <QWidget>

class QLabel;
class QTimer;

namespace mirun {

class TMainForm;

// Shown for 3000 ms at start-up; when it closes it hands over to the main form and stays,
// hidden, until the process ends.
class TSplashForm : public QWidget {
    Q_OBJECT

public:
    explicit TSplashForm(QWidget* parent = nullptr);
    ~TSplashForm() override;

    // Runs in FormClose before the main form is made; false: no main form. Start-up waits
    // here for the face engine the main form needs.
    void SetBeforeMainForm(std::function<bool()> beforeMainForm);

    void FormCreate();
    void FormShow();
    void Timer1Timer();
    void FormClose();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Children owned by the form through Qt's parent chain.
    QLabel* Image1 = nullptr;
    QLabel* JvLabel1 = nullptr;
    QTimer* Timer1 = nullptr;
    QLabel* VersionLabel = nullptr;
    QLabel* JvLabel3 = nullptr;
    std::unique_ptr<TMainForm> mainForm_;
    std::function<bool()> beforeMainForm_;
};

// The process-wide splash form, while it exists.
extern QPointer<TSplashForm> SplashForm;

// Creates the splash form as the application's main form and shows it.
std::unique_ptr<TSplashForm> ShowSplashForm(std::function<bool()> beforeMainForm = {});

// The application's main form: the splash form until it closes, then the main form.
QWidget* ApplicationMainForm();
void SetApplicationMainForm(QWidget* form);

}  // namespace mirun

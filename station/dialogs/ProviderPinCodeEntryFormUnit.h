#pragma once

#include <string>

#include <QDialog>

class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace mirun {

// The officer's PIN entry after the officer's card has been read. The PIN is never shown: each
// character typed appears as "•".
class TProviderPinCodeEntryForm : public QDialog {
public:
    explicit TProviderPinCodeEntryForm(QWidget* parent = nullptr);

    // Shows the form modally; pin is the text typed, however the form was closed (the button,
    // Enter, Escape or the window's close button), empty when nothing was typed.
    static void DoShowForm(std::string& pin);

    // Handlers; public so tests drive them as the controls do.
    void FormShow() noexcept;
    void CloseButtonClick() noexcept;

    QLabel* JvNavPanelHeader1 = nullptr;
    QGroupBox* cxGroupBox1 = nullptr;
    QLabel* cxLabel1 = nullptr;
    QLineEdit* PINCodeEdit = nullptr;
    QFrame* Panel1 = nullptr;
    QPushButton* CloseButton = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
};

}  // namespace mirun

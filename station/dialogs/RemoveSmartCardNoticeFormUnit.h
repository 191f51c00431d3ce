#pragma once

#include <QDialog>

class QLabel;
class QTextEdit;

namespace mirun {

class TSmartCardReaderThread;

// The notice after the officer's identification: it stays until the officer's card has been
// taken out of the reader, and nothing else closes it (close button, Escape, Alt+F4).
class TRemoveSmartCardNoticeForm : public QDialog {
public:
    explicit TRemoveSmartCardNoticeForm(QWidget* parent = nullptr);

    // Shows the notice modally until the card reader reports the card removed.
    static void DoShowForm();
    // The form DoShowForm is showing, or nullptr.
    static TRemoveSmartCardNoticeForm* ShownForm();

    // Handlers; public so tests drive them as Qt and the reader do.
    void FormShow() noexcept;
    // The reader's card-removed event.
    void SmartCardRemoved() noexcept;
    // Whether the form may close now.
    bool FormCloseQuery() const { return FSmartCardRemoved; }

    bool CardRemoved() const { return FSmartCardRemoved; }

    QLabel* JvNavPanelHeader1 = nullptr;
    QTextEdit* Memo1 = nullptr;

    // Every way of closing ends here; refused until the card is out.
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The process-wide reader; not owned.
    TSmartCardReaderThread* FSmartCardReaderThread = nullptr;
    bool FSmartCardRemoved = false;
};

}  // namespace mirun

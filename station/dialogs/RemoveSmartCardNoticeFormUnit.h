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
    // The reader's card-inserted event: a card is in the reader since the notice took it.
    void SmartCardInserted() noexcept;
    // The card-removed event, once the notice has seen a card in the reader.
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
    // The restarted reader reports a card it saw before it was stopped as removed, when it was
    // taken out meanwhile: only the removal of a card inserted since counts.
    bool cardInserted_ = false;
};

}  // namespace mirun

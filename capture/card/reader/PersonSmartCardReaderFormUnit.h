#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <QDialog>

#include "ApplicationSupport/text/ByteString.h"
#include "capture/card/pcsc/PCSCConnectorTypes.h"
#include "capture/card/thaiid/SmartCardReaderResult.h"
#include "capture/card/thaiid/SmartCardResultRecord.h"

class QButtonGroup;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace mirun {

class TSmartCardReaderThread;

// The wait notice shown while the card reader reads one Thai ID card; it closes by itself
// once a card has been read.
class TPersonSmartCardReaderForm : public QDialog {
public:
    explicit TPersonSmartCardReaderForm(QWidget* parent = nullptr);
    ~TPersonSmartCardReaderForm() override;

    // Shows the form modally until a card is read or the window is closed, and returns the
    // card, empty when none was read; the caller owns it. An empty caption keeps the header.
    static std::unique_ptr<TSmartCardReaderResult> DoReadSmartCard(const std::string& aCaption,
                                                                   bool ReadPicture);
    // The form DoReadSmartCard is showing, or nullptr.
    static TPersonSmartCardReaderForm* ShownForm();
    // The status memo keeps this many of the reader's last lines.
    static constexpr int kStatusMemoLines = 500;

    // Handlers; public so tests drive them as Qt does.
    void FormShow() noexcept;
    void Timer1Timer() noexcept;
    void Timer2Timer() noexcept;
    void CardReadDone(SmartCardResultRecord Record) noexcept;
    void CardReaderLog(const std::string& LogStr) noexcept;
    void FormClose() noexcept;
    void cxButton1Click() noexcept;
    void cxButton2Click() noexcept;
    void cxImage1DblClick() noexcept;
    void StatusMemoDblClick() noexcept;

    // Shaped like the connector's events; nothing hooks them.
    void pcscCardActive(QObject* Sender);
    void pcscCardInserted(QObject* Sender);
    void pcscCardInvalid(QObject* Sender);
    void pcscCardRemoved(QObject* Sender);
    void pcscError(QObject* Sender, TErrSource ErrSource, std::uint32_t ErrCode);
    void pcscReaderListChange(QObject* Sender);
    void pcscReaderWaiting(QObject* Sender);

    bool ReadPersonPicture() const { return FReadPersonPicture; }
    void SetReadPersonPicture(bool Value) { FReadPersonPicture = Value; }
    // The card photo's JPEG bytes.
    const ByteString& PersonPicture() const { return FPersonPicture; }

    QLabel* JvNavPanelHeader1 = nullptr;
    QPushButton* cxButton2 = nullptr;
    QPushButton* cxButton1 = nullptr;
    QLabel* cxImage1 = nullptr;
    QLabel* cxImage2 = nullptr;
    QPlainTextEdit* StatusMemo = nullptr;
    QProgressBar* ImageProgressBar = nullptr;
    QTimer* Timer1 = nullptr;
    QTimer* Timer2 = nullptr;

    // The last record received.
    SmartCardResultRecord SmartCardResult;

    // Every way of closing ends here: the reader stops with the form.
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void AddStatusLine(const std::string& Line);

    TSmartCardReaderThread* FSmartCardReaderThread = nullptr;
    bool fnoclose = false;
    bool FCardInserted = false;
    bool FCardActive = false;
    bool FReadPersonPicture = false;
    ByteString FPersonPicture;
};

// A reader-choice dialog; nothing in the station shows it or fills its list.
class TPersonSmartCardSelectForm : public QDialog {
public:
    explicit TPersonSmartCardSelectForm(QWidget* parent = nullptr);

    // Closes with the OK result when a reader is chosen; does nothing when none is.
    void OkButtonClick() noexcept;

    QLabel* JvNavPanelHeader1 = nullptr;
    QGroupBox* ReaderRadioGroup = nullptr;
    QButtonGroup* ReaderButtons = nullptr;
    QPushButton* CloseButton = nullptr;
    QPushButton* OkButton = nullptr;
};

}  // namespace mirun

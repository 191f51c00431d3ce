#pragma once

#include <functional>
#include <string>

#include <QColor>
#include <QDialog>
#include <QImage>

#include "station/identityservice/IdentityService.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace mirun {

// The result form after an accepted registration: the QR code the person scans with the
// ministry's app, the one-time code to type instead and the face-comparison result. While it
// shows, it registers the person's code with the identity service; its header button resets
// the person's identity assurance level there.
class TAALQRCodeNotifyForm : public QDialog {
public:
    explicit TAALQRCodeNotifyForm(QWidget* parent = nullptr);
    ~TAALQRCodeNotifyForm() override;

    // Creates the form, fills it, shows it maximised and modal, and destroys it when closed.
    // similarity is the fraction the identity API returned (0 to 1).
    static void DoShowForm(const std::string& cid, const std::string& qrcode,
                           const std::string& tokencode, double asmartcard_similarity);

    // Fills the controls as DoShowForm does before it shows the form.
    void Fill(const std::string& cid, const std::string& qrcode, const std::string& tokencode,
              double asmartcard_similarity);

    // Handlers; public so tests drive them as Qt does. None lets an exception out.
    void FormShow() noexcept;
    // Once, 200 ms after showing: the session and the kiosk registration.
    void Timer1Timer() noexcept;
    // "Reset Mirun eKYC": the IAL reset, after a Yes.
    void cxButton1Click() noexcept;
    void CloseButtonClick() noexcept;

    // Asked before the IAL reset; true for Yes. The station asks with a Yes/No box; tests
    // answer instead.
    using Confirmation = std::function<bool(const std::string& question)>;
    static Confirmation SetResetConfirmation(Confirmation confirmation);

    // The QR code as drawn now, with its quiet zone: modules of 10 px where the form has the
    // room, smaller where it has not.
    const QImage& QRCodePicture() const { return qrPicture_; }

    std::string FCID;

    QLabel* HeaderLabel = nullptr;
    QPushButton* cxButton1 = nullptr;
    QLabel* ErrorMemo = nullptr;
    QGroupBox* QRCodeGroupBox = nullptr;
    QLabel* QRCodeEdit = nullptr;
    QGroupBox* TokenGroupBox = nullptr;
    QLineEdit* TokenCodeEdit = nullptr;
    QLabel* SimilaritLabel = nullptr;
    QLabel* MophIDMessageLabel = nullptr;
    QPushButton* CloseButton = nullptr;
    QTimer* Timer1 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Draws the QR code again with the largest modules that fit QRCodeEdit.
    void FitQRCode();

    std::string qrText_;
    // As the server gave it; the edit shows it bounded.
    std::string tokenCode_;
    // The code's width in modules, quiet zone included.
    int qrModules_ = 0;
    QImage qrPicture_;
    // The session and kiosk registration go once per form, however often it is shown again
    // (restored from minimised, say).
    bool kioskRegistrationArmed_ = false;
};

// Writes Text to the log session as a message.
void QRNotifyLog(const std::string& Text);

// The text as a QR code: dark modules moduleSize pixels wide on white, with the standard quiet
// zone of four modules. An empty picture when the text cannot be encoded.
QImage DrawQRCode(const std::string& text, int moduleSize);
// The width of the text's QR code in modules, quiet zone included; 0 when it cannot be encoded.
int QRCodeModules(const std::string& text);
// The module size for a QR code of modules (quiet zone included) in space: the largest that
// fits, at most 10 px as designed and at least 2 px, which a phone still reads.
int QRCodeModuleSize(int modules, QSize space);

// The similarity fraction as the label shows it: percent with one decimal in the system's
// number format and " %".
std::string SimilarityLabelText(double similarity);
// Below 30 % red, below 60 % yellow, green from 60 %.
QColor SimilarityLabelColour(double percent);

}  // namespace mirun

#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QDialog>

#include "ApplicationSupport/invocation/Rtti.h"
#include "ApplicationSupport/text/SharedText.h"
#include "capture/face/library/JPEGImage.h"

class QBuffer;
class QLabel;
class QPushButton;
class QTimer;

namespace mirun {

class TKavixPatientFaceRecognitionFaceLiveCaptureFrame2;

// The modal dialog in which the officer takes the person's live face picture: the live capture
// frame fills it, and a pick in the frame's gallery ends it with the picture.
class TPersonWebcamCaptureForm : public QDialog, public RttiObject {
public:
    explicit TPersonWebcamCaptureForm(QWidget* parent = nullptr);
    ~TPersonWebcamCaptureForm() override;

    // Shows the dialog for the citizen ID and returns the picked picture, or nothing when the
    // officer closed the dialog without a pick. The caller owns the picture.
    static std::unique_ptr<TJPEGImage> DoShowForm(const std::string& xcid);

    // Called by name by the frame when the officer picks a crop: records the camera name and
    // closes the dialog with OK once the capture has ended.
    void DoSelectImage(const std::string& WebCamName);

    const std::string& cid() const { return fcid; }
    // Also switches Timer1 on: the frame receives the ID a second later.
    void Setcid(const std::string& Value);
    const std::string& WebCamName() const { return FWebCamName; }
    QBuffer& ImageStream() { return *FImageStream; }

    // Handlers; public so tests drive them as Qt does.
    void Timer1Timer() noexcept;
    void CloseButtonClick() noexcept;

    // While the frame captures, the dialog stays open: the result is kept and the dialog ends
    // with it when the capture has ended.
    void done(int result) override;

    const RttiClass& ClassType() const override;

    QLabel* JvNavPanelHeader1 = nullptr;
    TKavixPatientFaceRecognitionFaceLiveCaptureFrame2*
        FKavixPatientFaceRecognitionFaceLiveCaptureFrame = nullptr;
    QPushButton* CloseButton = nullptr;
    QPushButton* OKButton = nullptr;
    QTimer* Timer1 = nullptr;

private:
    void CaptureEnded();

    std::string FWebCamName;
    std::unique_ptr<QBuffer> FImageStream;
    std::string fcid;
    std::optional<int> pendingResult_;
};

// The camera of the last pick in this process run; empty when there was none.
extern SharedText LastWebCamName;

}  // namespace mirun

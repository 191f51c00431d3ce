#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QFrame>
#include <QImage>

#include "capture/face/library/FaceSDKTypes.h"

class QCheckBox;
class QComboBox;
class QIODevice;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace mirun {

class TFacePreviewView;

// The embeddable panel that captures a person's live face picture: camera and format choice,
// a preview with a box around the tracked face, and a gallery of face crops taken while the
// capture gate holds. A picked crop goes as JPEG into the owner's stream, and the owner (the
// frame's parent) is told through "DoSelectImage" with the camera name.
//
// A capture runs as a nested event loop inside the handler that started it (Start, or SetCID
// with auto start); a timer drives its polling passes.
class TKavixPatientFaceRecognitionFaceLiveCaptureFrame2 : public QFrame {
    Q_OBJECT

public:
    struct TFaceTemplateRecord {
        std::int32_t id = 0;
        FSDK_FaceTemplate Template{};
        TFacePosition FacePosition;
    };

    explicit TKavixPatientFaceRecognitionFaceLiveCaptureFrame2(QWidget* AOwner = nullptr);
    // Saves the camera and format choice and asks the tracking thread to stop.
    ~TKavixPatientFaceRecognitionFaceLiveCaptureFrame2() override;

    const std::string& CID() const { return FCID; }
    // Prepares the capture, starts it at once when auto start is on (returning when it ends)
    // and switches the status refresh on.
    void SetCID(const std::string& Value);
    // The owner's stream; a pick writes the crop at its current position. Not owned.
    QIODevice* SelectImageStream() const { return FSelectImageStream; }
    void SetSelectImageStream(QIODevice* Value) { FSelectImageStream = Value; }
    const std::string& fd_kiosk_face_template_id() const { return ffd_kiosk_face_template_id; }
    void Setfd_kiosk_face_template_id(std::string Value);
    const std::string& tb_kiosk_face_template() const { return ftb_kiosk_face_template; }
    void Settb_kiosk_face_template(std::string Value);

    // Ends the running capture after its current pass.
    void DoStop();
    void DoSaveData();
    // True while a capture's polling loop runs.
    bool Capturing() const { return FCapturing; }

    // Handlers; public so tests drive them as Qt does.
    void cxButton1Click() noexcept;  // Start
    void cxButton2Click() noexcept;  // Stop
    void cxButton3Click() noexcept;  // Clear
    void cxButton4Click() noexcept;  // Capture
    void AutoStartCheckBoxClick() noexcept;
    void VideoDeviceComboboxPropertiesCloseUp() noexcept;
    void ImageEnMView1ImageSelect(int index) noexcept;
    void Timer1Timer() noexcept;
    // One polling pass: preview, status labels, gate and at most one crop.
    void DoPollingPass() noexcept;
    // A line for the log memo (the frame's own lines and the tracking thread's).
    void AddLogLine(const std::string& line);

    // The gallery's crops, in the order taken.
    std::vector<QImage> GalleryPictures() const;

    QComboBox* VideoDeviceCombobox = nullptr;
    QComboBox* VideoSizeCombobox = nullptr;
    QPushButton* cxButton1 = nullptr;
    QPushButton* cxButton2 = nullptr;
    QCheckBox* AutoStartCheckBox = nullptr;
    TFacePreviewView* ImageEnView1 = nullptr;
    QListWidget* ImageEnMView1 = nullptr;
    QPlainTextEdit* LogMemo = nullptr;
    QLabel* TemplateStatusLabel = nullptr;
    QLabel* FaceCountLabel = nullptr;
    QLabel* FaceWidthLabel = nullptr;
    QLabel* FaceAngleLabel = nullptr;
    QLabel* EyeBlinkLabel = nullptr;
    QLabel* SmileLabel = nullptr;
    QLabel* FaceExpressionLabel = nullptr;
    QPushButton* cxButton3 = nullptr;
    QPushButton* cxButton4 = nullptr;
    QTimer* Timer1 = nullptr;

    std::vector<std::string> CameraNameList;
    std::vector<VideoFormat> VideoFormatList;  // formats of the camera in the size box
    std::int64_t LastFaceCropTick = 0;

    std::vector<TFaceTemplateRecord> FaceTemplateList;
    std::int32_t FLastFaceCount = 0;
    std::int32_t FLastFaceWidth = 0;
    double FLastFaceAngle = 0;
    bool forceCapture = false;
    std::int32_t FSmileFrameCount = 0;
    bool NeedInterrupt = false;
    bool FBlinkDetected = false;
    bool FSmileDetected = false;

signals:
    // A capture's polling loop has ended (Stop, DoStop or a pick).
    void CaptureEnded();

private:
    void BuildControls();
    void FillChoices();
    void ListFormats(const std::string& cameraName);
    void StartCapture();
    void RunPollingLoop();
    void SetStoppedState();
    void ClearGallery();
    void AddCrop(const QImage& crop);
    void PickCrop(int index);
    int SelectedCameraIndex() const;
    int SelectedFormatIndex() const;
    void SetLabel(QLabel* label, const std::string& text);

    std::string FCID;
    std::string ffd_kiosk_face_template_id;
    std::string ftb_kiosk_face_template;
    QIODevice* FSelectImageStream = nullptr;
    bool FCapturing = false;
};

}  // namespace mirun

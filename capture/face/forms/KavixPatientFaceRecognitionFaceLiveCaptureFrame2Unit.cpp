/*
 * Builds and drives the live face capture frame: a preview, camera and format boxes, status
 * labels, a gallery of face crops and a log. The constructor builds the controls and fills the
 * boxes from the camera list and saved settings; SetCID starts the engine and, with auto start on,
 * a capture. StartCapture hands the camera choice to the tracking thread, then blocks in a nested
 * event loop that calls DoPollingPass every 30 ms. The loop runs until NeedInterrupt is set by
 * Stop, a picked crop, DoStop or destruction. Each pass reads the latest snapshot, updates the
 * labels, judges the gate, adds crops and shows the frame with its box.
 */
#include "capture/face/forms/KavixPatientFaceRecognitionFaceLiveCaptureFrame2Unit.h"

#include <exception>
#include <stdexcept>

#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImageWriter>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "ApplicationSupport/files/ExecutablePath.h"
#include "ApplicationSupport/invocation/InvocationByName.h"
#include "ApplicationSupport/invocation/Rtti.h"
#include "ApplicationSupport/log/LogSession.h"
#include "ApplicationSupport/system/GuardedHandler.h"
#include "ApplicationSupport/text/ShownText.h"
#include "ApplicationSupport/ui/MessageBox.h"
#include "ApplicationSupport/ui/OutsideText.h"
#include "capture/face/KavixFaceRecognition.h"
#include "capture/face/forms/FaceCaptureFormats.h"
#include "capture/face/forms/FaceCaptureGates.h"
#include "capture/face/forms/FaceCaptureTexts.h"
#include "capture/face/forms/FaceLiveCaptureSettings.h"
#include "capture/face/forms/FacePreviewView.h"
#include "capture/face/tracking/FaceSDKThread.h"

namespace mirun {
namespace {

using Frame = TKavixPatientFaceRecognitionFaceLiveCaptureFrame2;

constexpr const char* kClassName = "TKavixPatientFaceRecognitionFaceLiveCaptureFrame2";
// Shown when no camera or format is chosen, or when the size is not one of the three the capture
// accepts.
constexpr const char* kUnsupportedResolution = "Unsupport webcam resolution";
// Method invoked by name on the parent widget when a crop is picked.
constexpr const char* kSelectImageMethod = "DoSelectImage";
// The camera delivers about 30 frames a second; a pass every 30 ms shows each of them without
// keeping the main thread busy.
constexpr int kPollingIntervalMs = 30;
// Interval of Timer1, which refreshes the template count and the last-face labels.
constexpr int kStatusRefreshMs = 300;
constexpr int kThumbnailWidth = 100;
constexpr int kThumbnailHeight = 150;
// JPEG quality of a picked crop written to FSelectImageStream.
constexpr int kPickedJpegQuality = 95;
// Timer1 paints the width red below this figure, while each polling pass uses kMinimumFaceWidth.
constexpr int kStatusWidthGate = 300;
const QColor kNavy(0, 0, 128);
const QColor kRed(255, 0, 0);
const QColor kGreen(0, 128, 0);

QString Text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// Runs the handler through RunGuardedHandler, labelled
// "TKavixPatientFaceRecognitionFaceLiveCaptureFrame2.<name>", so the event handlers that use it
// can be noexcept.
template <typename Handler>
void Guarded(const char* name, Handler&& handler) noexcept {
    RunGuardedHandler(std::string(kClassName) + "." + name, std::forward<Handler>(handler));
}

QLabel* MakeLabel(const QString& text, QWidget* parent, const char* name = nullptr) {
    auto* label = new QLabel(text, parent);
    if (name != nullptr) {
        label->setObjectName(name);
    }
    return label;
}

QPushButton* MakeButton(const QString& text, const char* name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    // Without auto default, pressing Enter in an enclosing dialog does not press this button.
    button->setAutoDefault(false);
    return button;
}

void SetTextColour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

std::string MessageTitle() {
    return ExecutableFile().filename().string();
}

// A failed query yields an empty list, which leaves the size box empty.
std::vector<VideoFormat> FormatsOfCamera(const std::string& cameraName) {
    std::vector<VideoFormat> formats;
    std::int32_t count = 0;
    if (FaceEngineApi().GetVideoFormatList(cameraName, &formats, &count) != kFaceSdkOk) {
        formats.clear();
    }
    return formats;
}

// Encodes into memory; a failed write throws, which stops PickCrop before anything reaches the
// stream.
QByteArray EncodeJpeg(const QImage& picture) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "JPEG");
    writer.setQuality(kPickedJpegQuality);
    if (!writer.write(picture)) {
        throw std::runtime_error("JPEG encoding failed: " + writer.errorString().toStdString());
    }
    return bytes;
}

}  // namespace

Frame::TKavixPatientFaceRecognitionFaceLiveCaptureFrame2(QWidget* AOwner) : QFrame(AOwner) {
    setObjectName("KavixPatientFaceRecognitionFaceLiveCaptureFrame2");
    // Starting the crop clock at construction makes the first crop wait more than 1500 ms after
    // it.
    LastFaceCropTick = CaptureTickMs();
    ffd_kiosk_face_template_id = "kiosk_face_template_id";
    ftb_kiosk_face_template = "kiosk_face_template";
    BuildControls();
    // FillChoices starts the face engine and queries the cameras, so it runs under the same guard
    // as the event handlers.
    Guarded("Create", [this] { FillChoices(); });
}

Frame::~TKavixPatientFaceRecognitionFaceLiveCaptureFrame2() {
    // Setting NeedInterrupt first lets a polling loop still on the stack end at its next tick. The
    // choice is saved as the boxes' texts, the form FillChoices compares against next time.
    NeedInterrupt = true;
    Guarded("DestroyWnd", [this] {
        SaveFaceLiveCaptureChoice(VideoDeviceCombobox->currentText().toStdString(),
                                  VideoSizeCombobox->currentText().toStdString());
    });
    FaceSDKStopRequested.store(true);
}

void Frame::BuildControls() {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);

    auto* previewGroup = new QGroupBox("Video Preview", this);
    previewGroup->setObjectName("VideoPreviewGroupBox");
    auto* previewLayout = new QVBoxLayout(previewGroup);
    ImageEnView1 = new TFacePreviewView(previewGroup);
    ImageEnView1->setObjectName("ImageEnView1");
    ImageEnView1->setMinimumSize(320, 180);
    previewLayout->addWidget(ImageEnView1);
    layout->addWidget(previewGroup, 1);

    auto* side = new QWidget(this);
    side->setObjectName("ControlPanel");
    side->setFixedWidth(460);
    auto* sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(side);

    auto* deviceRow = new QHBoxLayout();
    deviceRow->addWidget(MakeLabel("Video Device", side, "VideoDeviceLabel"));
    VideoDeviceCombobox = new QComboBox(side);
    VideoDeviceCombobox->setObjectName("VideoDeviceCombobox");
    deviceRow->addWidget(VideoDeviceCombobox, 1);
    sideLayout->addLayout(deviceRow);
    VideoSizeCombobox = new QComboBox(side);
    VideoSizeCombobox->setObjectName("VideoSizeCombobox");
    sideLayout->addWidget(VideoSizeCombobox);

    auto* startRow = new QHBoxLayout();
    cxButton1 = MakeButton("Start", "cxButton1", side);
    cxButton2 = MakeButton("Stop", "cxButton2", side);
    AutoStartCheckBox = new QCheckBox("Auto Start", side);
    AutoStartCheckBox->setObjectName("AutoStartCheckBox");
    startRow->addWidget(cxButton1);
    startRow->addWidget(cxButton2);
    startRow->addWidget(AutoStartCheckBox);
    sideLayout->addLayout(startRow);

    auto* status = new QGridLayout();
    // Each status row is a caption in column 0 and a value label, starting as "--", in column 1.
    const auto addStatus = [&](int row, const char* caption, QLabel*& value, const char* name) {
        status->addWidget(MakeLabel(caption, side), row, 0);
        value = MakeLabel("--", side, name);
        status->addWidget(value, row, 1);
    };
    addStatus(0, "Face Count :", FaceCountLabel, "FaceCountLabel");
    addStatus(1, "Face Width :", FaceWidthLabel, "FaceWidthLabel");
    addStatus(2, "Angle :", FaceAngleLabel, "FaceAngleLabel");
    addStatus(3, "Blink :", EyeBlinkLabel, "EyeBlinkLabel");
    addStatus(4, "Smile :", SmileLabel, "SmileLabel");
    FaceExpressionLabel = MakeLabel("😊😑", side, "FaceExpressionLabel");
    QFont emojiFont = FaceExpressionLabel->font();
    emojiFont.setFamilies({"Segoe UI Emoji", "Noto Color Emoji"});
    emojiFont.setPointSize(20);
    FaceExpressionLabel->setFont(emojiFont);
    // The expression label spans the five status rows in column 2.
    status->addWidget(FaceExpressionLabel, 0, 2, 5, 1, Qt::AlignCenter);
    status->setColumnStretch(1, 1);
    sideLayout->addLayout(status);

    TemplateStatusLabel = MakeLabel("Template :", side, "TemplateStatusLabel");
    sideLayout->addWidget(TemplateStatusLabel);

    auto* galleryGroup = new QGroupBox("Current Face Template", side);
    galleryGroup->setObjectName("CurrentFaceTemplateGroupBox");
    auto* galleryLayout = new QVBoxLayout(galleryGroup);
    ImageEnMView1 = new QListWidget(galleryGroup);
    ImageEnMView1->setObjectName("ImageEnMView1");
    ImageEnMView1->setViewMode(QListView::IconMode);
    ImageEnMView1->setIconSize(QSize(kThumbnailWidth, kThumbnailHeight));
    ImageEnMView1->setMovement(QListView::Static);
    ImageEnMView1->setResizeMode(QListView::Adjust);
    ImageEnMView1->setWrapping(true);
    ImageEnMView1->setMinimumHeight(kThumbnailHeight + 12);
    galleryLayout->addWidget(ImageEnMView1, 1);
    auto* galleryButtons = new QHBoxLayout();
    cxButton3 = MakeButton("Clear", "cxButton3", galleryGroup);
    cxButton4 = MakeButton("Capture", "cxButton4", galleryGroup);
    galleryButtons->addWidget(cxButton3);
    galleryButtons->addWidget(cxButton4);
    galleryButtons->addStretch();
    galleryLayout->addLayout(galleryButtons);
    sideLayout->addWidget(galleryGroup, 2);

    LogMemo = new QPlainTextEdit(side);
    LogMemo->setObjectName("LogMemo");
    LogMemo->setReadOnly(true);
    sideLayout->addWidget(LogMemo, 1);

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(kStatusRefreshMs);

    connect(cxButton1, &QPushButton::clicked, this, [this] { cxButton1Click(); });
    connect(cxButton2, &QPushButton::clicked, this, [this] { cxButton2Click(); });
    connect(cxButton3, &QPushButton::clicked, this, [this] { cxButton3Click(); });
    connect(cxButton4, &QPushButton::clicked, this, [this] { cxButton4Click(); });
    connect(AutoStartCheckBox, &QCheckBox::clicked, this, [this] { AutoStartCheckBoxClick(); });
    connect(VideoDeviceCombobox, &QComboBox::activated, this,
            [this] { VideoDeviceComboboxPropertiesCloseUp(); });
    connect(ImageEnMView1, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { ImageEnMView1ImageSelect(ImageEnMView1->row(item)); });
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
}

void Frame::FillChoices() {
    FaceSDKApi& api = FaceEngineApi();
    // The engine and capturing are started before the camera list is read.
    StartFaceEngine();
    api.InitializeCapturing();
    std::vector<std::string> cameras;
    std::int32_t count = 0;
    // A failed query counts as no cameras: both boxes stay empty and no index is chosen.
    if (api.GetCameraList(&cameras, &count) != kFaceSdkOk) {
        cameras.clear();
    }
    const FaceLiveCaptureSettings saved = LoadFaceLiveCaptureSettings();
    const CaptureChoice choice =
        RestoreCaptureChoice(std::move(cameras), FormatsOfCamera, saved.camera, saved.format);

    CameraNameList = choice.cameras;
    VideoFormatList = choice.formats;
    VideoDeviceCombobox->clear();
    VideoSizeCombobox->clear();
    for (const std::string& camera : CameraNameList) {
        VideoDeviceCombobox->addItem(BoundShownText(camera).Text());
    }
    // Format items use VideoFormatText, the same text RestoreCaptureChoice matched the saved
    // format against.
    for (const std::string& format : VideoFormatTexts(VideoFormatList)) {
        VideoSizeCombobox->addItem(Text(format));
    }
    VideoDeviceCombobox->setCurrentIndex(choice.cameraIndex);
    VideoSizeCombobox->setCurrentIndex(choice.formatIndex);
    AutoStartCheckBox->setChecked(saved.autoStart);
}

void Frame::ListFormats(const std::string& cameraName) {
    VideoFormatList = FormatsOfCamera(cameraName);
    VideoSizeCombobox->clear();
    for (const std::string& format : VideoFormatTexts(VideoFormatList)) {
        VideoSizeCombobox->addItem(Text(format));
    }
    // No format is preselected here; the caller picks one.
    VideoSizeCombobox->setCurrentIndex(-1);
}

int Frame::SelectedCameraIndex() const {
    const int index = VideoDeviceCombobox->currentIndex();
    // Maps a box index outside the list, such as -1 for an empty box, to -1.
    return index >= 0 && index < static_cast<int>(CameraNameList.size()) ? index : -1;
}

int Frame::SelectedFormatIndex() const {
    const int index = VideoSizeCombobox->currentIndex();
    return index >= 0 && index < static_cast<int>(VideoFormatList.size()) ? index : -1;
}

void Frame::Setfd_kiosk_face_template_id(std::string Value) {
    ffd_kiosk_face_template_id = std::move(Value);
}

void Frame::Settb_kiosk_face_template(std::string Value) {
    ftb_kiosk_face_template = std::move(Value);
}

void Frame::SetCID(const std::string& Value) {
    FCID = Value;
    // StartCapture below may run a whole nested capture loop, during which the frame can be
    // destroyed. Timer1 is started only if the frame still exists, so with auto start it begins
    // only after that capture ends.
    QPointer<Frame> self(this);
    Guarded("SetCID", [this] {
        StartFaceEngine();
        ClearGallery();
        // Still-picture settings of the library; the tracker keeps its own.
        FaceSDKApi& api = FaceEngineApi();
        api.SetFaceDetectionParameters(false, true, 600);
        api.SetFaceDetectionThreshold(5);
        if (AutoStartCheckBox->isChecked()) {
            StartCapture();
        }
    });
    if (self) {
        Timer1->start();
    }
}

void Frame::DoStop() {
    NeedInterrupt = true;
}

void Frame::DoSaveData() {
    Timer1->stop();
}

void Frame::AddLogLine(const std::string& line) {
    AppendOutsideText(LogMemo, BoundShownText(line));
}

void Frame::SetLabel(QLabel* label, const std::string& text) {
    label->setText(Text(text));
}

void Frame::SetStoppedState() {
    cxButton1->setEnabled(true);
    cxButton2->setEnabled(false);
}

void Frame::ClearGallery() {
    ImageEnMView1->clear();
}

std::vector<QImage> Frame::GalleryPictures() const {
    std::vector<QImage> pictures;
    for (int row = 0; row < ImageEnMView1->count(); ++row) {
        pictures.push_back(ImageEnMView1->item(row)->data(Qt::UserRole).value<QImage>());
    }
    return pictures;
}

void Frame::AddCrop(const QImage& crop) {
    auto* item = new QListWidgetItem();
    item->setIcon(QPixmap::fromImage(crop.scaled(kThumbnailWidth, kThumbnailHeight,
                                                 Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    item->setData(Qt::UserRole, crop);
    ImageEnMView1->addItem(item);
}

void Frame::cxButton1Click() noexcept {
    Guarded("cxButton1Click", [this] { StartCapture(); });
}

void Frame::StartCapture() {
    // A second Start while the loop runs returns at once.
    if (FCapturing) {
        return;
    }
    cxButton1->setEnabled(false);
    cxButton2->setEnabled(true);
    // Per-capture state is reset and the gallery emptied before the choice is checked.
    NeedInterrupt = false;
    FBlinkDetected = false;
    FSmileDetected = false;
    FSmileFrameCount = 0;
    ClearGallery();

    const int cameraIndex = SelectedCameraIndex();
    const int formatIndex = SelectedFormatIndex();
    const bool chosen = cameraIndex >= 0 && formatIndex >= 0;
    // The format is handed to the library only when FaceSDKThreadInstance() gives nothing. The ||
    // test below short-circuits, so VideoFormatList is indexed only with a chosen format.
    if (chosen && !FaceSDKThreadInstance()) {
        const VideoFormat& format = VideoFormatList[formatIndex];
        FaceEngineApi().SetVideoFormat(CameraNameList[cameraIndex], format);
        AddLogLine("Set Video : " + std::to_string(format.Width) + "x" +
                   std::to_string(format.Height) + " " + std::to_string(format.BitsPerPixel) +
                   " bit");
    }
    // With no camera attached there is nothing to start either.
    if (!chosen || !IsSupportedCaptureSize(VideoFormatList[formatIndex])) {
        ShowMessageBox(MessageTitle(), BoundShownText(kUnsupportedResolution));
        SetStoppedState();
        return;
    }

    ResetFaceFrame();
    SetFaceCameraSelection(
        {cameraIndex, formatIndex, CameraNameList[cameraIndex], VideoFormatList[formatIndex]});
    // The stop flag is cleared before the thread starts, so the thread does not stop at once.
    FaceSDKStopRequested.store(false);
    QPointer<Frame> self(this);
    // The log callback checks self, so lines arriving after the frame is gone are dropped.
    StartFaceSDKThread(this, [self](const std::string& line) {
        if (self) {
            self->AddLogLine(line);
        }
    });

    FCapturing = true;
    // Blocks here until NeedInterrupt ends the loop or the frame is destroyed.
    RunPollingLoop();
    FaceSDKStopRequested.store(true);
    // If the frame was destroyed during the loop, none of its members may be touched.
    if (!self) {
        return;
    }
    FCapturing = false;
    SetStoppedState();
    emit CaptureEnded();
}

void Frame::RunPollingLoop() {
    QEventLoop loop;
    QTimer passes;
    passes.setInterval(kPollingIntervalMs);
    // The lambda captures the local loop by reference, which stays valid as long as exec() runs.
    connect(&passes, &QTimer::timeout, this, [this, &loop] {
        if (NeedInterrupt) {
            loop.quit();
            return;
        }
        DoPollingPass();
    });
    // Destroying the frame ends the loop even if no tick sees NeedInterrupt.
    connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
    // One pass runs right away, so the preview does not wait 30 ms for its first frame.
    DoPollingPass();
    passes.start();
    loop.exec();
}

void Frame::DoPollingPass() noexcept {
    Guarded("DoPollingPass", [this] {
        // One snapshot per pass, so all the labels of a pass describe the same frame.
        const FaceFrameSnapshot snapshot = TakeFaceFrameSnapshot();
        FBlinkDetected = snapshot.blinkDetected;
        FSmileDetected = snapshot.smileDetected;
        FSmileFrameCount = snapshot.smileFrameCount;
        SetLabel(FaceExpressionLabel, FaceExpressionText(FBlinkDetected, FSmileDetected));

        const TFacePosition& position = snapshot.position;
        const FaceBox box = FaceBoxOf(position);
        SetLabel(FaceWidthLabel, std::to_string(position.w));
        SetTextColour(FaceWidthLabel, position.w < kMinimumFaceWidth ? kRed : kGreen);
        SetLabel(FaceCountLabel, std::to_string(snapshot.faceCount));
        SetLabel(EyeBlinkLabel, EyeBlinkText(FBlinkDetected, snapshot.confidenceEyesOpen));
        SetLabel(SmileLabel, SmileText(FSmileDetected, FSmileFrameCount, snapshot.confidenceSmile));
        SetLabel(FaceAngleLabel, FaceAngleText(position.angle, snapshot.liveness));

        const CaptureGate gate = JudgeCaptureGate(snapshot.faceCount, position.w, snapshot.liveness,
                                                  snapshot.confidenceEyesOpen);
        if (gate == CaptureGate::Passed) {
            const std::int64_t now = CaptureTickMs();
            // A passing face 2000 ms after the last crop, with 3 crops held, adds one; at 1200 ms,
            // or with 10 crops held, it does not.
            if (FaceCropDue(now, LastFaceCropTick, ImageEnMView1->count())) {
                AddLogLine("Add face image liveness : " + FormatGeneralFloat(snapshot.liveness));
                // Cut from the published copy, on which nothing is drawn.
                const QImage crop = CropFace(snapshot.bitmap, box);
                if (!crop.isNull()) {
                    AddCrop(crop);
                }
                // The tick moves on even when the crop came out null, so the next try waits the
                // full spacing.
                LastFaceCropTick = now;
            }
        }

        // QPainter detaches this copy, so the box and width are drawn only on what is shown.
        QImage shown = snapshot.bitmap;
        // No box is drawn while its top is at or above the picture's top edge, as with a position
        // of all zeros.
        if (box.top > 0 && !shown.isNull()) {
            const int formatIndex = SelectedFormatIndex();
            const int penWidth =
                formatIndex >= 0 ? FaceBoxPenWidth(VideoFormatList[formatIndex]) : 3;
            QPainter painter(&shown);
            painter.setPen(QPen(CaptureGateColour(gate), penWidth));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(QRect(QPoint(box.left, box.top), QPoint(box.right, box.bottom)));
            QFont font("Tahoma");
            font.setPointSize(14);
            font.setBold(true);
            painter.setFont(font);
            painter.setPen(kNavy);
            const QFontMetrics metrics(font);
            // The width is written below the box, with its baseline 5 pixels plus the font's
            // ascent under the bottom edge.
            painter.drawText(QPoint(box.left, box.bottom + 5 + metrics.ascent()),
                             QString::number(position.w));
        }
        ImageEnView1->SetPicture(std::move(shown));
    });
}

void Frame::cxButton2Click() noexcept {
    // Only raises the flag; the loop's next tick ends the capture.
    NeedInterrupt = true;
}

void Frame::cxButton3Click() noexcept {
    Guarded("cxButton3Click", [this] {
        FaceTemplateList.clear();
        ClearGallery();
    });
}

void Frame::cxButton4Click() noexcept {
    forceCapture = true;
}

void Frame::AutoStartCheckBoxClick() noexcept {
    Guarded("AutoStartCheckBoxClick",
            [this] { SaveFaceLiveCaptureAutoStart(AutoStartCheckBox->isChecked()); });
}

void Frame::VideoDeviceComboboxPropertiesCloseUp() noexcept {
    Guarded("VideoDeviceComboboxPropertiesCloseUp", [this] {
        const int cameraIndex = SelectedCameraIndex();
        if (cameraIndex < 0) {
            return;
        }
        AddLogLine("Camera Select : " + std::to_string(cameraIndex));
        ListFormats(CameraNameList[cameraIndex]);
        // After a camera change, the preferred list alone chooses the format, not the default
        // range.
        const int formatIndex = PreferredVideoFormatIndex(VideoFormatTexts(VideoFormatList));
        VideoSizeCombobox->setCurrentIndex(formatIndex);
        // The shared selection changes only when a preferred format was found; otherwise the size
        // box is left unselected.
        if (formatIndex >= 0) {
            FaceCameraSelection selection = GetFaceCameraSelection();
            selection.SelectedCameraIndex = cameraIndex;
            selection.SelectedVideoFormatIndex = formatIndex;
            selection.CameraName = CameraNameList[cameraIndex];
            selection.Format = VideoFormatList[formatIndex];
            SetFaceCameraSelection(selection);
        }
    });
}

void Frame::ImageEnMView1ImageSelect(int index) noexcept {
    Guarded("ImageEnMView1ImageSelect", [this, index] { PickCrop(index); });
}

void Frame::PickCrop(int index) {
    // Nothing happens without a stream to write to, or for a row outside the gallery.
    if (FSelectImageStream == nullptr || index < 0 || index >= ImageEnMView1->count()) {
        return;
    }
    const QImage crop = ImageEnMView1->item(index)->data(Qt::UserRole).value<QImage>();
    // A crop that cannot be written leaves the capture running.
    const QByteArray jpeg = EncodeJpeg(crop);
    if (FSelectImageStream->write(jpeg) != jpeg.size()) {
        throw std::runtime_error("the picked picture could not be written: " +
                                 FSelectImageStream->errorString().toStdString());
    }
    // Only after the JPEG is written in full does the capture stop and the parent's DoSelectImage
    // get called with the camera box text.
    NeedInterrupt = true;
    FaceSDKStopRequested.store(true);
    ExecuteRTTIObjectMethod(dynamic_cast<RttiObject*>(parentWidget()), kSelectImageMethod,
                            {VideoDeviceCombobox->currentText().toStdString()});
}

void Frame::Timer1Timer() noexcept {
    Guarded("Timer1Timer", [this] {
        // Every 300 ms this shows the template count and the last face's width, count and angle
        // from the FLast fields.
        SetLabel(TemplateStatusLabel, "Template : " + std::to_string(FaceTemplateList.size()));
        SetLabel(FaceWidthLabel, std::to_string(FLastFaceWidth));
        SetTextColour(FaceWidthLabel, FLastFaceWidth < kStatusWidthGate ? kRed : kGreen);
        SetLabel(FaceCountLabel, std::to_string(FLastFaceCount));
        SetLabel(FaceAngleLabel, FormatNumber(FLastFaceAngle, 2));
    });
}

}  // namespace mirun

/*
 * The modal dialog that hosts the live capture frame and hands back the picked picture. The
 * constructor builds the header, the frame and the bottom buttons, then opens an in-memory buffer
 * and gives it to the frame as the stream a pick is written into. Setcid starts a delay timer
 * whose tick passes the ID to the frame; with auto start on, the capture then runs nested inside
 * that tick. The frame reports a pick by calling DoSelectImage by name. done holds any close back
 * until the frame signals CaptureEnded, and DoShowForm then reads the JPEG back from the start of
 * the buffer.
 */
#include "capture/face/forms/PersonWebcamCaptureFormUnit.h"

#include <exception>
#include <stdexcept>

#include <QBuffer>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "ApplicationSupport/log/LogSession.h"
#include "ApplicationSupport/system/GuardedHandler.h"
#include "ApplicationSupport/ui/FormChrome.h"
#include "capture/face/forms/KavixPatientFaceRecognitionFaceLiveCaptureFrame2Unit.h"

namespace mirun {

SharedText LastWebCamName;

namespace {

constexpr int kClientWidth = 1242;
constexpr int kClientHeight = 677;
constexpr int kHeaderHeight = 40;
constexpr int kBottomHeight = 48;
// The delay before the frame receives the ID. Timer1Timer stops the timer on its first tick, so it
// fires only once per Setcid.
constexpr int kCidDelayMs = 1000;
constexpr int kPictureQuality = 95;
constexpr const char* kTitle = "เก็บข้อมูลภาพถ่ายจาก Webcam";

RttiClass formClass("PersonWebcamCaptureFormUnit", "TPersonWebcamCaptureForm");

// Registers DoSelectImage under its name with one text argument, so the frame can invoke it by
// name. The invoker throws when the target object is not this dialog, which the guarded caller
// then reports.
const bool methodsRegistered = [] {
    formClass.AddMethod({"DoSelectImage",
                         {RttiType::Text},
                         false,
                         [](RttiObject* self, const RttiArgs& args) -> RttiValue {
                             auto* form = dynamic_cast<TPersonWebcamCaptureForm*>(self);
                             if (form == nullptr) {
                                 throw std::invalid_argument("DoSelectImage needs the dialog");
                             }
                             form->DoSelectImage(std::get<std::string>(args.at(0)));
                             return {};
                         }});
    return true;
}();

// Prefixes the handler's name with the class name, so that any failure RunGuardedHandler reports
// names the dialog's handler.
template <typename Handler>
void Guarded(const char* name, Handler&& handler) noexcept {
    RunGuardedHandler(std::string("TPersonWebcamCaptureForm.") + name,
                      std::forward<Handler>(handler));
}

}  // namespace

TPersonWebcamCaptureForm::TPersonWebcamCaptureForm(QWidget* parent)
    : QDialog(parent), FImageStream(std::make_unique<QBuffer>()) {
    (void)methodsRegistered;
    setObjectName("PersonWebcamCaptureForm");
    setWindowTitle("PersonWebcamCaptureForm");
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    const QFont formFont = DialogFont();
    setFont(formFont);
    resize(kClientWidth, kClientHeight);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    JvNavPanelHeader1 = new QLabel(QString::fromStdString(kTitle), this);
    JvNavPanelHeader1->setObjectName("JvNavPanelHeader1");
    JvNavPanelHeader1->setFixedHeight(kHeaderHeight);
    JvNavPanelHeader1->setContentsMargins(8, 0, 8, 0);
    StyleHeaderBar(JvNavPanelHeader1, formFont);
    layout->addWidget(JvNavPanelHeader1);

    // FormCreate: the stream the frame writes the pick into, and the frame itself.
    FImageStream->open(QIODevice::ReadWrite);
    // The buffer is opened before the frame receives it, so the first pick is written from
    // position 0.
    FKavixPatientFaceRecognitionFaceLiveCaptureFrame =
        new TKavixPatientFaceRecognitionFaceLiveCaptureFrame2(this);
    FKavixPatientFaceRecognitionFaceLiveCaptureFrame->SetSelectImageStream(FImageStream.get());
    layout->addWidget(FKavixPatientFaceRecognitionFaceLiveCaptureFrame, 1);

    QFrame* bottom = NewButtonPanel(this);
    bottom->setFixedHeight(kBottomHeight);
    auto* bottomLayout = new QHBoxLayout(bottom);
    bottomLayout->setContentsMargins(8, 6, 8, 6);
    bottomLayout->addStretch();
    OKButton = new QPushButton("ตกลง", bottom);
    OKButton->setObjectName("OKButton");
    // Stays hidden, because the dialog is accepted only through DoSelectImage.
    OKButton->setVisible(false);
    CloseButton = new QPushButton("ปิด", bottom);
    CloseButton->setObjectName("CloseButton");
    NeverDefault({OKButton, CloseButton});
    CloseButton->setMinimumWidth(120);
    bottomLayout->addWidget(OKButton);
    bottomLayout->addWidget(CloseButton);
    layout->addWidget(bottom);

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(kCidDelayMs);

    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    connect(CloseButton, &QPushButton::clicked, this, [this] { CloseButtonClick(); });
    connect(FKavixPatientFaceRecognitionFaceLiveCaptureFrame,
            &TKavixPatientFaceRecognitionFaceLiveCaptureFrame2::CaptureEnded, this,
            [this] { CaptureEnded(); });

    CentreOnPrimaryScreen(this);
}

// The frame goes with the form, saving its choices and asking the tracking thread to stop;
// it must not write into the stream meanwhile.
TPersonWebcamCaptureForm::~TPersonWebcamCaptureForm() {
    // The destructor body runs before the members and the children are destroyed, so FImageStream
    // is freed before QDialog deletes the frame. Clearing the pointer here keeps the frame from
    // writing into a freed buffer.
    FKavixPatientFaceRecognitionFaceLiveCaptureFrame->SetSelectImageStream(nullptr);
}

const RttiClass& TPersonWebcamCaptureForm::ClassType() const {
    return formClass;
}

// Cancel returns nullptr. So does an accepted dialog whose buffer holds no loadable JPEG, and so
// does any exception, which is logged and not passed on.
std::unique_ptr<TJPEGImage> TPersonWebcamCaptureForm::DoShowForm(const std::string& xcid) {
    try {
        TPersonWebcamCaptureForm form;
        form.Setcid(xcid);
        if (form.exec() != QDialog::Accepted) {
            return nullptr;
        }
        auto picture = std::make_unique<TJPEGImage>();
        picture->CompressionQuality = kPictureQuality;
        // The frame's write leaves the buffer's position at its end, so it is rewound before
        // loading.
        form.FImageStream->seek(0);
        if (!picture->LoadFromStream(*form.FImageStream)) {
            MainLog().Error("TPersonWebcamCaptureForm.DoShowForm : no JPEG picture was picked");
            return nullptr;
        }
        return picture;
    } catch (const std::exception& error) {
        MainLog().Error(std::string("TPersonWebcamCaptureForm.DoShowForm : ") + error.what());
    } catch (...) {
        MainLog().Error("TPersonWebcamCaptureForm.DoShowForm : unknown error");
    }
    return nullptr;
}

void TPersonWebcamCaptureForm::Setcid(const std::string& Value) {
    fcid = Value;
    Timer1->start();
}

void TPersonWebcamCaptureForm::DoSelectImage(const std::string& WebCamName) {
    FWebCamName = WebCamName;
    LastWebCamName.Set(WebCamName);
    // May only record the result when a capture is still running; the dialog then closes on
    // CaptureEnded.
    done(QDialog::Accepted);
}

void TPersonWebcamCaptureForm::Timer1Timer() noexcept {
    Guarded("Timer1Timer", [this] {
        // Stopped first: SetCID can run a nested loop, and in that loop a running timer would tick
        // again every second and re-enter this handler.
        Timer1->stop();
        // With auto start the capture runs inside this call.
        FKavixPatientFaceRecognitionFaceLiveCaptureFrame->SetCID(fcid);
    });
}

void TPersonWebcamCaptureForm::CloseButtonClick() noexcept {
    Guarded("CloseButtonClick", [this] {
        // DoStop lets the current pass finish, so the loop is still running when done is called,
        // and Rejected waits there as the pending result.
        FKavixPatientFaceRecognitionFaceLiveCaptureFrame->DoStop();
        done(QDialog::Rejected);
    });
}

void TPersonWebcamCaptureForm::done(int result) {
    // Ending exec now would return while the frame's nested loop is still on the stack. A later
    // call here overwrites the pending result, so the last request wins.
    if (FKavixPatientFaceRecognitionFaceLiveCaptureFrame->Capturing()) {
        pendingResult_ = result;
        return;
    }
    QDialog::done(result);
}

void TPersonWebcamCaptureForm::CaptureEnded() {
    // exchange clears the pending result. If the capture ends with no close pending, for example
    // through the frame's own Stop button, the dialog stays open.
    if (const std::optional<int> result = std::exchange(pendingResult_, std::nullopt)) {
        QDialog::done(*result);
    }
}

}  // namespace mirun

// The live capture frame on the offscreen platform with the scripted face engine behind the
// real tracking thread: choices and settings, refused starts, the gate as the officer sees it,
// crops, the pick and the thread's log lines.
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include "ApplicationSupport/settings/SettingsStore.h"
#include "ApplicationSupport/ui/MessageBox.h"
#include "capture/face/forms/FaceCaptureGates.h"
#include "capture/face/forms/FacePreviewView.h"
#include "capture/face/forms/KavixPatientFaceRecognitionFaceLiveCaptureFrame2Unit.h"
#include "capture/face/tracking/FaceSDKThread.h"
#include "tests/capture/face/FaceCaptureTestSupport.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/StationFolder.h"

namespace mirun {
namespace {

using namespace std::chrono_literals;
using Frame = TKavixPatientFaceRecognitionFaceLiveCaptureFrame2;
using test::LoopAgent;
using test::ScriptedFace;
using test::ScriptedFrame;

// Drives the live capture frame through its own controls and slots while the scripted face engine
// feeds the tracking thread, then checks what the officer would see. The fixture installs the
// scripted engine and turns message boxes into a list of texts. Capture presses Start and lets a
// loop agent poll the running frame until a condition holds, then presses Stop. The tests cover
// stored camera choices, refused starts, gate colours and crops for single cases, the crop cap, a
// pick written as JPEG to the owner's stream, and which frame receives the thread's log lines.
constexpr auto kCaptureLimit = 15s;
// Pixel colour the tests expect from the scripted camera picture wherever no gate box has been
// drawn over it.
const QColor kGrey(128, 128, 128);

// Builds the settings key for one control: the frame's class name and the control name joined by a
// colon, e.g. Key("AutoStartCheckBox") gives
// "TKavixPatientFaceRecognitionFaceLiveCaptureFrame2:AutoStartCheckBox".
std::string Key(const char* control) {
    return std::string("TKavixPatientFaceRecognitionFaceLiveCaptureFrame2:") + control;
}

std::string MemoText(const Frame& frame) {
    return frame.LogMemo->toPlainText().toStdString();
}

// Searches the whole memo for the text, so a line counts wherever it appears and however often.
bool MemoHas(const Frame& frame, const std::string& text) {
    return MemoText(frame).find(text) != std::string::npos;
}

// Base fixture for the frame tests; message boxes raised by the frame end up as text in messages_
// and are never shown.
class LiveCaptureFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Keeps the installed engine so tests can script cameras, formats and frames and read back
        // the calls it recorded.
        engine_ = &test::InstallScriptedFaceEngine();
        // The previous presenter is saved so TearDown can put it back; the replacement keeps only
        // the message text and drops the caption.
        previousPresenter_ = SetMessageBoxPresenter(
            [this](const std::string&, const std::string& text) { messages_.push_back(text); });
    }
    void TearDown() override { SetMessageBoxPresenter(previousPresenter_); }

    // Runs one capture of frame from its Start button; act runs inside the capture every 20 ms
    // until it returns true, and then the capture is stopped.
    bool Capture(Frame& frame, std::function<bool()> act) {
        // The check returns false to keep polling and acts only while the frame reports capturing,
        // so polls made before the thread starts do nothing.
        LoopAgent agent(
            [&] {
                if (!frame.Capturing()) {
                    return false;
                }
                if (!act()) {
                    return false;
                }
                // Stop is pressed from inside the check, the way the officer would end it;
                // returning true then tells the agent the work is done.
                frame.cxButton2->click();
                return true;
            },
            kCaptureLimit, [&] { frame.DoStop(); });
        // The agent is set up before Start is pressed because its check has to run while the
        // capture is in progress; Done is false if act never succeeded within kCaptureLimit, and
        // DoStop is the agent's give-up action.
        frame.cxButton1Click();
        return agent.Done();
    }

    test::StationFolder station_;
    test::ScriptedFaceEngine* engine_ = nullptr;
    std::vector<std::string> messages_;
    MessageBoxPresenter previousPresenter_;
};

// Auto start is saved on the click itself, while the camera and format values are checked only
// after the first frame has gone; a second frame must restore all three.
TEST_F(LiveCaptureFrameTest, RestoresAndSavesTheCameraFormatAndAutoStart) {
    engine_->SetCameras({"Cam A", "Cam B"});
    // Of the three formats the preferred one is the last up to 1280 x 720, so index 1 is chosen on
    // first run and the 1280 x 1024 entry is listed but not selected.
    engine_->SetVideoFormats({{640, 480, 24}, {1280, 720, 24}, {1280, 1024, 24}});
    {
        Frame frame;
        ASSERT_EQ(frame.VideoDeviceCombobox->count(), 2);
        EXPECT_EQ(frame.VideoDeviceCombobox->currentText(), "Cam A");
        ASSERT_EQ(frame.VideoSizeCombobox->count(), 3);
        EXPECT_EQ(frame.VideoSizeCombobox->itemText(2), "1280x1024 24 bit");
        // The last format up to 1280 x 720.
        EXPECT_EQ(frame.VideoSizeCombobox->currentText(), "1280x720 24 bit");
        // With nothing stored, auto start is off and both Start and Stop are enabled before any
        // capture.
        EXPECT_FALSE(frame.AutoStartCheckBox->isChecked());
        EXPECT_TRUE(frame.cxButton1->isEnabled());
        EXPECT_TRUE(frame.cxButton2->isEnabled());
        EXPECT_EQ(frame.FaceExpressionLabel->text(), "😊😑");

        // The first frame's changes: second camera, largest format and auto start on.
        frame.VideoDeviceCombobox->setCurrentIndex(1);
        frame.VideoSizeCombobox->setCurrentIndex(2);
        frame.AutoStartCheckBox->click();
        EXPECT_EQ(GetHosVariable(Key("AutoStartCheckBox")), "Y");
    }
    EXPECT_EQ(GetHosVariable(Key("VideoDeviceCombobox")), "Cam B");
    EXPECT_EQ(GetHosVariable(Key("VideoSizeCombobox")), "1280x1024 24 bit");

    Frame frame;
    EXPECT_EQ(frame.VideoDeviceCombobox->currentText(), "Cam B");
    EXPECT_EQ(frame.VideoSizeCombobox->currentText(), "1280x1024 24 bit");
    EXPECT_TRUE(frame.AutoStartCheckBox->isChecked());

    // Choosing a camera lists its formats and takes the preferred size.
    frame.VideoDeviceCombobox->setCurrentIndex(0);
    // Setting the index alone does not reach the frame's handler; emitting activated does, and the
    // handler logs the index, lists the formats again and takes the preferred size instead of the
    // stored one.
    emit frame.VideoDeviceCombobox->activated(0);
    EXPECT_TRUE(MemoHas(frame, "Camera Select : 0"));
    EXPECT_EQ(frame.VideoSizeCombobox->currentText(), "1280x720 24 bit");
    // The published selection follows the choice: camera 0, format index 1, which is 1280x720 at
    // 24 bits.
    const FaceCameraSelection selection = GetFaceCameraSelection();
    EXPECT_EQ(selection.SelectedCameraIndex, 0);
    EXPECT_EQ(selection.SelectedVideoFormatIndex, 1);
    EXPECT_EQ(selection.CameraName, "Cam A");
    EXPECT_EQ(selection.Format, (VideoFormat{1280, 720, 24}));

    // A second click unchecks the box and stores N.
    frame.AutoStartCheckBox->click();
    EXPECT_EQ(GetHosVariable(Key("AutoStartCheckBox")), "N");
}

// A start is refused with a single message, and the frame stays stopped, both when the only format
// is 640x480 and when there is no camera.
TEST_F(LiveCaptureFrameTest, RefusesAnUnsupportedFormatOrNoCameraAndStaysStopped) {
    // Auto start with 640 x 480: the message comes as soon as the owner sets the CID.
    engine_->SetCameras({"Cam A"});
    engine_->SetVideoFormats({{640, 480, 24}});
    // Auto start is stored as Y, so setting the CID is enough to attempt a start.
    SetHosVariable(Key("AutoStartCheckBox"), "Y");
    {
        Frame frame;
        EXPECT_EQ(frame.VideoSizeCombobox->currentText(), "640x480 24 bit");
        frame.SetCID("1101700203451");
        EXPECT_EQ(messages_, std::vector<std::string>{"Unsupport webcam resolution"});
        EXPECT_TRUE(frame.cxButton1->isEnabled());
        // After the refusal Start is enabled again, Stop is disabled and no tracking thread
        // instance exists.
        EXPECT_FALSE(frame.cxButton2->isEnabled());
        EXPECT_FALSE(frame.Capturing());
        EXPECT_EQ(FaceSDKThreadInstance(), nullptr);
        // The format is applied and logged before the refusal, and Timer1 stays active.
        EXPECT_TRUE(MemoHas(frame, "Set Video : 640x480 24 bit"));
        EXPECT_TRUE(frame.Timer1->isActive());
        EXPECT_EQ(frame.CID(), "1101700203451");
        // The still-picture settings of the library.
        ASSERT_FALSE(engine_->DetectionParametersSet().empty());
        // Only the most recent detection parameter and threshold calls are checked.
        EXPECT_EQ(engine_->DetectionParametersSet().back(), std::make_tuple(false, true, 600));
        EXPECT_EQ(engine_->DetectionThresholdsSet().back(), 5);
    }

    messages_.clear();
    engine_->SetCameras({});
    // The number of format calls before this frame, so the test can show that the refused start
    // set no format.
    const std::size_t formatsSet = engine_->VideoFormatsSet().size();
    Frame frame;
    EXPECT_EQ(frame.VideoDeviceCombobox->count(), 0);
    EXPECT_EQ(frame.VideoSizeCombobox->count(), 0);
    // Pressing Start directly, without auto start, gives the same message.
    frame.cxButton1Click();
    EXPECT_EQ(messages_, std::vector<std::string>{"Unsupport webcam resolution"});
    EXPECT_TRUE(frame.cxButton1->isEnabled());
    EXPECT_EQ(engine_->VideoFormatsSet().size(), formatsSet);
    EXPECT_EQ(FaceSDKThreadInstance(), nullptr);
}

// One gate scenario: the faces the scripted frame reports, the colour expected on the box's left
// edge (or grey when no box is drawn) and whether a crop should appear.
struct GateCase {
    const char* name;
    std::vector<ScriptedFace> faces;
    std::optional<QColor> boxColour;  // none: no box drawn
    bool cropped;
};

// Lets gtest name the case in failure output instead of printing its bytes.
void PrintTo(const GateCase& c, std::ostream* out) {
    *out << c.name;
}

class LiveCaptureGateTest : public LiveCaptureFrameTest,
                            public ::testing::WithParamInterface<GateCase> {};

// Each pass finds crops due at once, so a gate that holds adds one within a few passes.
TEST_P(LiveCaptureGateTest, BoxColourAndCropsFollowTheGate) {
    const GateCase& c = GetParam();
    engine_->AddFrame(ScriptedFrame{.faces = c.faces});
    Frame frame;
    frame.SetCID("1101700203451");
    // The 300 ms status refresh writes its own never-set width (0, red) over the passes' one;
    // a tick that lands after the last pass would replace what the passes showed.
    frame.DoSaveData();
    // A pass is recognised by the face count label showing the scripted count, e.g. "2" for
    // TwoFaces.
    const std::string count = std::to_string(c.faces.size());
    int passesSeen = 0;
    ASSERT_TRUE(Capture(frame, [&] {
        // Zeroing the last crop tick makes a crop due on every pass, so crop timing never holds a
        // case back.
        frame.LastFaceCropTick = 0;
        // Keeps polling until a preview exists and the count label matches, because only then can
        // the gate's outcome be seen.
        if (frame.ImageEnView1->Picture().isNull() ||
            frame.FaceCountLabel->text().toStdString() != count) {
            return false;
        }
        // Cropping cases stop at the first crop; the other cases wait for more than 15 further
        // polls to show that no crop comes.
        return c.cropped ? frame.ImageEnMView1->count() > 0 : ++passesSeen > 15;
    }));

    // Only a single face publishes a position; with two faces the probe uses a default
    // TFacePosition.
    const TFacePosition position = c.faces.size() == 1 ? c.faces[0].position : TFacePosition();
    const FaceBox box = FaceBoxOf(position);
    const QImage preview = frame.ImageEnView1->Picture();
    // The probe sits on the box's left edge at its vertical middle, clamped to rows 0 to 719, and
    // moved to column 0 when the box starts left of the picture.
    const QPoint edge(std::max(box.left, 0), std::clamp((box.top + box.bottom) / 2, 0, 719));
    EXPECT_EQ(preview.pixelColor(edge), c.boxColour.value_or(kGrey));

    const std::vector<QImage> crops = frame.GalleryPictures();
    if (!c.cropped) {
        EXPECT_TRUE(crops.empty());
        return;
    }
    // Exactly one crop, because the capture is stopped as soon as the first crop appears.
    ASSERT_EQ(crops.size(), 1u);
    // The crop has the box's size even where the box reaches outside the picture, and it is stored
    // at 24 bits.
    EXPECT_EQ(crops[0].size(), QSize(box.Width(), box.Height()));
    EXPECT_EQ(crops[0].depth(), 24);
    // Cut from the picture before the box was drawn; black where the box leaves it.
    const int insideTop = std::max(0, -box.top);
    EXPECT_EQ(crops[0].pixelColor(0, insideTop), kGrey);
    if (box.top < 0) {
        EXPECT_EQ(crops[0].pixelColor(10, 0), QColor(Qt::black));
    }
    // The crop's liveness is logged as the widened float, here 0.949999988079071.
    EXPECT_TRUE(MemoHas(frame, "Add face image liveness : 0.949999988079071"));
    // A passing width is shown as its number, in green (0, 128, 0).
    EXPECT_EQ(frame.FaceWidthLabel->text().toStdString(), std::to_string(position.w));
    EXPECT_EQ(frame.FaceWidthLabel->palette().color(QPalette::WindowText), QColor(0, 128, 0));
}

// Starts from the passing face and applies one change, so each case differs from a pass in a
// single field.
ScriptedFace With(std::function<void(ScriptedFace&)> change) {
    ScriptedFace face = test::PassingFace();
    change(face);
    return face;
}

// Liveness 0.85 and eyes open 0.5 sit exactly on the limits and give yellow, so passing needs
// values above them; width 249 gives red. BoxAboveThePicture expects grey at the probe yet still
// one crop. The last lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Gate, LiveCaptureGateTest,
    ::testing::Values(
        GateCase{"Passes", {test::PassingFace()}, kGateGreen, true},
        GateCase{"LivenessExactly085",
                 {With([](ScriptedFace& f) { f.liveness = 0.85f; })},
                 kGateYellow,
                 false},
        GateCase{"EyesOpenExactly05",
                 {With([](ScriptedFace& f) { f.eyesOpen = 0.5f; })},
                 kGateYellow,
                 false},
        GateCase{"Width249", {With([](ScriptedFace& f) { f.position.w = 249; })}, kGateRed, false},
        // Two faces publish no position: nothing to draw.
        GateCase{"TwoFaces",
                 {test::PassingFace(), With([](ScriptedFace& f) { f.id = 2; })},
                 std::nullopt,
                 false},
        GateCase{"BoxAboveThePicture",
                 {With([](ScriptedFace& f) { f.position.yc = 200; })},
                 std::nullopt,
                 true}),
    [](const ::testing::TestParamInfo<GateCase>& info) { return info.param.name; });

// With crops due on every pass, the gallery must reach kMaximumFaceCrops and stay there for more
// than 15 polls; cxButton3 then empties it, and new crops must arrive again.
TEST_F(LiveCaptureFrameTest, KeepsAtMostTenCropsUntilCleared) {
    engine_->AddFrame(ScriptedFrame{.faces = {test::PassingFace()}});
    Frame frame;
    frame.SetCID("1101700203451");
    int passesAtTen = 0;
    bool cleared = false;
    ASSERT_TRUE(Capture(frame, [&] {
        frame.LastFaceCropTick = 0;
        if (!cleared) {
            if (frame.ImageEnMView1->count() == kMaximumFaceCrops && ++passesAtTen > 15) {
                EXPECT_EQ(frame.ImageEnMView1->count(), kMaximumFaceCrops);
                frame.cxButton3->click();
                EXPECT_EQ(frame.ImageEnMView1->count(), 0);
                cleared = true;
            }
            // Checked on every poll before the clear, so any overshoot past the cap fails the
            // test.
            EXPECT_LE(frame.ImageEnMView1->count(), kMaximumFaceCrops);
            return false;
        }
        // After the clear, the capture ends as soon as a new crop shows that cropping has resumed.
        return frame.ImageEnMView1->count() > 0;
    }));
    EXPECT_TRUE(cleared);
}

TEST_F(LiveCaptureFrameTest, APickGoesAsJpegIntoTheOwnersStreamAndTellsTheOwner) {
    engine_->AddFrame(ScriptedFrame{.faces = {test::PassingFace()}});
    test::CapturedLog log;
    test::SelectImageOwner owner;
    // The owner is handed to the frame so that a pick can call back into it.
    auto* frame = new Frame(&owner);
    QBuffer stream;
    stream.open(QIODevice::ReadWrite);
    // The stream's position now follows these three bytes, so the checks below show that the JPEG
    // is written from there and the bytes are kept.
    stream.write("XYZ");
    frame->SetCID("1101700203451");

    bool pickedWithoutStream = false;
    LoopAgent agent(
        [&] {
            frame->LastFaceCropTick = 0;
            if (!frame->Capturing() || frame->ImageEnMView1->count() == 0) {
                return false;
            }
            QListWidgetItem* item = frame->ImageEnMView1->item(0);
            if (!pickedWithoutStream) {
                // Without the owner's stream a pick does nothing.
                emit frame->ImageEnMView1->itemClicked(item);
                EXPECT_FALSE(frame->NeedInterrupt);
                EXPECT_TRUE(owner.Selections.empty());
                pickedWithoutStream = true;
                // The stream is installed only now; the next poll picks the same first crop again.
                frame->SetSelectImageStream(&stream);
                return false;
            }
            emit frame->ImageEnMView1->itemClicked(item);
            // A pick with a stream ends the capture by itself, so the check returns true without
            // pressing Stop.
            return true;
        },
        kCaptureLimit, [&] { frame->DoStop(); });
    frame->cxButton1Click();
    ASSERT_TRUE(agent.Done());

    // After the pick the capture has ended, the interrupt flag and the global stop request are
    // set, and Start is enabled again.
    EXPECT_FALSE(frame->Capturing());
    EXPECT_TRUE(frame->NeedInterrupt);
    EXPECT_TRUE(FaceSDKStopRequested.load());
    EXPECT_TRUE(frame->cxButton1->isEnabled());
    // The owner receives one selection, carrying the scripted camera's name.
    EXPECT_EQ(owner.Selections, std::vector<std::string>{test::ScriptedFaceEngine::kCameraName});
    // The callback shows up in the log as the RTTI method call to the owner's DoSelectImage.
    EXPECT_TRUE(
        log.Contains("ExecuteRTTIObjectMethod:(FaceCaptureTestUnit.TSelectImageOwner:"
                     "DoSelectImage)"));

    const QByteArray written = stream.data();
    ASSERT_GT(written.size(), 3);
    EXPECT_EQ(written.left(3), "XYZ");
    // The appended data starts with the JPEG start-of-image marker FF D8.
    EXPECT_EQ(written.mid(3, 2), QByteArray("\xFF\xD8", 2));
    QImage picked;
    ASSERT_TRUE(picked.loadFromData(written.mid(3), "JPEG"));
    EXPECT_EQ(picked.size(), QSize(460, 605));  // 1.6 and 2.1 times 288
}

// One tracking thread instance serves both frames in turn, and the second frame must receive its
// own cycle's lines.
TEST_F(LiveCaptureFrameTest, TheThreadsLinesGoToTheFrameOfTheCurrentCapture) {
    engine_->AddFrame(ScriptedFrame{.faces = {test::PassingFace()}});
    std::shared_ptr<TFaceSDKThread> firstThread;
    {
        Frame first;
        first.SetCID("1101700203451");
        // The first capture runs until its memo shows the tracker was created, and is then
        // stopped.
        ASSERT_TRUE(Capture(first, [&] { return MemoHas(first, "FSDK_CreateTracker : 0"); }));
        // The thread instance is kept past the first frame's scope so that the second capture can
        // be compared with it.
        firstThread = FaceSDKThreadInstance();
        ASSERT_NE(firstThread, nullptr);
    }
    // A start that comes before the thread has seen the stop would carry on the first cycle
    // instead of setting up a new one: wait until the first cycle has let go of the camera.
    ASSERT_TRUE(test::ProcessEventsUntil(
        [&] { return engine_->OpenCameras() == 0 && engine_->OpenTrackers() == 0; },
        kCaptureLimit));
    // Lines still queued for the first frame are dropped with it.
    Frame second;
    second.SetCID("1101700203451");
    ASSERT_TRUE(Capture(second, [&] { return MemoHas(second, "FSDK_CreateTracker : 0"); }));
    // The second capture reuses the same thread object.
    EXPECT_EQ(FaceSDKThreadInstance(), firstThread);
    // The camera activation line of the new cycle reaches the second frame's memo.
    EXPECT_TRUE(MemoHas(second, "Activate camera : 0 : 1 cameraHandle : -1"));
    // The second capture starts with the thread running: no format is set by the frame.
    EXPECT_FALSE(MemoHas(second, "Set Video : "));
}

}  // namespace
}  // namespace mirun

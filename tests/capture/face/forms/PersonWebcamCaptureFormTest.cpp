// The webcam capture dialog on the offscreen platform: a pick on the file camera with the real
// face library end to end, and the ways of closing without a pick (scripted engine).
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "ApplicationSupport/settings/SettingsStore.h"
#include "capture/face/camera/FileCamera.h"
#include "capture/face/forms/KavixPatientFaceRecognitionFaceLiveCaptureFrame2Unit.h"
#include "capture/face/forms/PersonWebcamCaptureFormUnit.h"
#include "tests/capture/face/FaceCaptureTestSupport.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/StationFolder.h"
#include "tools/standin/TempDir.h"
#include "tools/standin/face/FaceFixtures.h"
#include "tools/standin/face/LiveHeadFixture.h"

namespace mirun {
namespace {

using namespace std::chrono_literals;
using Frame = TKavixPatientFaceRecognitionFaceLiveCaptureFrame2;
using test::LoopAgent;

// Runs the webcam dialog's blocking DoShowForm while a loop agent plays the officer: it finds the
// visible dialog among the top-level widgets and acts on its embedded live capture frame. The
// first test picks the first crop end to end, using the real face library on a file camera that
// serves written live-head frames. The other tests install the scripted engine and close the
// dialog by its button, by a window close during a capture, or by a window close with no capture.
// AbandonDialog is the agent's give-up action, so a timed-out wait still ends the capture and the
// dialog.
constexpr const char* kCid = "1101700203451";
// The frame's auto start setting; with Y the frame starts capturing once it has the CID, without a
// click.
const std::string kAutoStartKey =
    "TKavixPatientFaceRecognitionFaceLiveCaptureFrame2:AutoStartCheckBox";

// Returns the first visible capture form, or null while the dialog is not yet shown; the agents
// poll it until DoShowForm has opened the dialog.
TPersonWebcamCaptureForm* ShownDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* form = dynamic_cast<TPersonWebcamCaptureForm*>(widget);
            form != nullptr && form->isVisible()) {
            return form;
        }
    }
    return nullptr;
}

Frame* FrameOf(TPersonWebcamCaptureForm* form) {
    return form->FKavixPatientFaceRecognitionFaceLiveCaptureFrame;
}

// Ends a dialog that a failed test left open, hidden or not, and its capture.
void AbandonDialog() {
    // Goes through every capture form, shown or hidden, and stops the capture before closing,
    // since a window close is held back while a capture runs.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* form = dynamic_cast<TPersonWebcamCaptureForm*>(widget)) {
            FrameOf(form)->DoStop();
            form->CloseButtonClick();
        }
    }
}

// End to end: the dialog opens, the CID arrives late, auto start begins the capture, and the first
// crop that is picked comes back as a JPEG, with the camera name recorded.
TEST(PersonWebcamCaptureForm, APickOnTheFileCameraReturnsThePictureAndSetsLastWebCamName) {
    test::StationFolder station;
    test::TempDir scenes;
    // Writes the live-head frames into a temporary folder; the file camera then serves them as the
    // camera the dialog lists.
    const std::filesystem::path scene = test::WriteLiveHeadFrames(scenes / "live_head");
    const test::ScopedFileCamera camera(scene);
    SetHosVariable(kAutoStartKey, "Y");
    test::CapturedLog log;
    // Cleared first, so the final check shows that the pick set the name.
    LastWebCamName.Set("");

    bool sawCidDelay = false;
    std::string cameraShown;
    QSize cropSize;
    LoopAgent officer(
        [&] {
            TPersonWebcamCaptureForm* form = ShownDialog();
            if (form == nullptr) {
                return false;
            }
            Frame* frame = FrameOf(form);
            if (frame->CID().empty()) {
                // The frame gets the ID a second after the dialog opened.
                sawCidDelay = sawCidDelay || !frame->Capturing();
                return false;
            }
            if (!frame->Capturing() || frame->ImageEnMView1->count() == 0) {
                return false;
            }
            // Camera name and crop size are read before the pick, because the pick ends the
            // capture and the dialog.
            cameraShown = frame->VideoDeviceCombobox->currentText().toStdString();
            cropSize = frame->GalleryPictures().front().size();
            emit frame->ImageEnMView1->itemClicked(frame->ImageEnMView1->item(0));
            return true;
        },
        90s, AbandonDialog);
    // DoShowForm blocks until the dialog ends, and the agent acts during it; the result is null
    // unless a pick was made.
    const std::unique_ptr<TJPEGImage> picture = TPersonWebcamCaptureForm::DoShowForm(kCid);

    ASSERT_TRUE(officer.Done()) << "no face crop within the time limit";
    EXPECT_TRUE(sawCidDelay);
    ASSERT_NE(picture, nullptr);
    // Quality 95 and the FF D8 marker show that the returned picture is the encoded JPEG.
    EXPECT_EQ(picture->CompressionQuality, 95);
    EXPECT_EQ(picture->Data().substr(0, 2), "\xFF\xD8");
    // The returned picture is the crop itself, at the size shown in the gallery.
    EXPECT_EQ(QSize(picture->Width(), picture->Height()), cropSize);
    // 1.6 by 2.1 face widths, the face at least 250 px wide.
    EXPECT_GE(picture->Width(), 400);
    // 1.6 times 250 gives the 400 px minimum width; the height-to-width ratio must be 2.1 / 1.6 =
    // 1.3125 within 0.02.
    EXPECT_NEAR(static_cast<double>(picture->Height()) / picture->Width(), 2.1 / 1.6, 0.02);

    EXPECT_EQ(cameraShown, FileCamera::CameraName(scene));
    // LastWebCamName takes the shown camera's name once a pick is made.
    EXPECT_EQ(LastWebCamName.Get(), cameraShown);
    EXPECT_TRUE(log.Contains(
        "ExecuteRTTIObjectMethod:(PersonWebcamCaptureFormUnit.TPersonWebcamCaptureForm:"
        "DoSelectImage)"));
}

// Each closing test scripts one passing frame, turns auto start on and seeds LastWebCamName, so
// the test can show that a close without a pick leaves the name alone.
class WebcamDialogClosingTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::InstallScriptedFaceEngine().AddFrame(
            test::ScriptedFrame{.faces = {test::PassingFace()}});
        SetHosVariable(kAutoStartKey, "Y");
        LastWebCamName.Set("Earlier Camera");
    }
    void TearDown() override { LastWebCamName.Set(""); }

    test::StationFolder station_;
};

// Closing by the button while capturing returns null, and the seeded camera name stays.
TEST_F(WebcamDialogClosingTest, TheCloseButtonReturnsNothingAndKeepsLastWebCamName) {
    bool captured = false;
    LoopAgent officer(
        [&] {
            TPersonWebcamCaptureForm* form = ShownDialog();
            if (form == nullptr || !FrameOf(form)->Capturing()) {
                return false;
            }
            captured = true;
            EXPECT_EQ(form->CloseButton->text(), "ปิด");
            form->CloseButton->click();
            return true;
        },
        20s, AbandonDialog);
    EXPECT_EQ(TPersonWebcamCaptureForm::DoShowForm(kCid), nullptr);
    EXPECT_TRUE(officer.Done());
    EXPECT_TRUE(captured);
    EXPECT_EQ(LastWebCamName.Get(), "Earlier Camera");
}

TEST_F(WebcamDialogClosingTest, AWindowCloseWaitsForTheCaptureToEnd) {
    // The steps stop the agent from acting twice: it requests a close once capturing, then stops
    // the capture on a later poll.
    enum class Step { WaitForCapture, CloseRequested, Done } step = Step::WaitForCapture;
    LoopAgent officer(
        [&] {
            TPersonWebcamCaptureForm* form = ShownDialog();
            if (form == nullptr || step == Step::Done) {
                return false;
            }
            Frame* frame = FrameOf(form);
            if (step == Step::WaitForCapture) {
                if (!frame->Capturing()) {
                    return false;
                }
                // close() is held back while capturing, so the next poll must still find the
                // dialog visible and capturing.
                form->close();
                step = Step::CloseRequested;
                return false;
            }
            // Still open and capturing until the officer stops.
            EXPECT_TRUE(form->isVisible());
            EXPECT_TRUE(frame->Capturing());
            // The dialog ends only after Stop, and DoShowForm then returns null.
            frame->cxButton2->click();
            step = Step::Done;
            return true;
        },
        20s, AbandonDialog);
    EXPECT_EQ(TPersonWebcamCaptureForm::DoShowForm(kCid), nullptr);
    EXPECT_TRUE(officer.Done());
    EXPECT_EQ(LastWebCamName.Get(), "Earlier Camera");
}

// With auto start off the frame never captures, so a window close ends the dialog on the first
// poll that sees it.
TEST_F(WebcamDialogClosingTest, AWindowCloseWithoutACaptureEndsTheDialogAtOnce) {
    SetHosVariable(kAutoStartKey, "N");
    LoopAgent officer(
        [&] {
            TPersonWebcamCaptureForm* form = ShownDialog();
            if (form == nullptr) {
                return false;
            }
            form->close();
            return true;
        },
        20s, AbandonDialog);
    EXPECT_EQ(TPersonWebcamCaptureForm::DoShowForm(kCid), nullptr);
    EXPECT_TRUE(officer.Done());
}

}  // namespace
}  // namespace mirun

// Runs under Xvfb (see Suite.cmake): the splash and the main form as an X server shows them.
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <QFrame>
#include <QGlyphRun>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTextLayout>
#include <QTimer>
#include <QWindow>

#include "station/mainform/MainFormUnit.h"
#include "station/startup/SplashFormUnit.h"
#include "tests/support/StationFolder.h"

namespace mirun {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool WaitUntilExposed(QWidget* widget) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (widget->windowHandle() == nullptr || !widget->windowHandle()->isExposed()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Let the first paint reach the server.
    const auto painted = std::chrono::steady_clock::now() + 300ms;
    while (std::chrono::steady_clock::now() < painted) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A screen grab of the widget's window, as the X server has it.
void SaveScreenshot(QWidget* widget, const fs::path& file) {
    fs::create_directories(file.parent_path());
    const QRect area = widget->frameGeometry();
    const QPixmap shot =
        widget->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    ASSERT_FALSE(shot.isNull());
    ASSERT_TRUE(shot.save(QString::fromStdString(file.string()), "PNG"));
}

// True when every glyph the label's text shapes to is a real one, not the missing-glyph box.
::testing::AssertionResult ShapesToRealGlyphs(const QLabel* label) {
    QTextLayout layout(label->text(), label->font());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const auto runs = layout.glyphRuns();
    if (runs.isEmpty()) {
        return ::testing::AssertionFailure() << "no glyph runs";
    }
    for (const QGlyphRun& run : runs) {
        for (quint32 glyph : run.glyphIndexes()) {
            if (glyph == 0) {
                return ::testing::AssertionFailure()
                       << "missing glyph in font " << run.rawFont().familyName().toStdString();
            }
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(StationScreenshot, SplashAndMainFormOnAnXServer) {
    if (QGuiApplication::platformName() != "xcb") {
        GTEST_SKIP() << "needs an X server (run through xvfb-run)";
    }
    const char* binaryDir = std::getenv("MIRUN_TEST_BINARY_DIR");
    ASSERT_NE(binaryDir, nullptr);
    const fs::path shots = fs::path(binaryDir) / "screenshots";
    test::StationFolder station;

    auto splash = ShowSplashForm();
    ASSERT_TRUE(WaitUntilExposed(splash.get()));
    SaveScreenshot(splash.get(), shots / "splash.png");
    for (const char* name : {"JvLabel1", "VersionLabel", "JvLabel3"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(ShapesToRealGlyphs(splash->findChild<QLabel*>(name)));
    }

    splash->Timer1Timer();
    ASSERT_FALSE(MainForm.isNull());
    // The pictures are of the main form itself, not of the officer identification's dialogs.
    MainForm->Timer1->stop();
    ASSERT_TRUE(WaitUntilExposed(MainForm));
    SaveScreenshot(MainForm, shots / "mainform.png");
    EXPECT_TRUE(ShapesToRealGlyphs(MainForm->JvLabel1));
    EXPECT_TRUE(ShapesToRealGlyphs(MainForm->InsertPersonSmartCardNotifyPanel));

    // The work area as the workflow later opens it, every step shown.
    for (QWidget* area :
         {static_cast<QWidget*>(MainForm->Panel1), static_cast<QWidget*>(MainForm->ErrorGroupBox),
          static_cast<QWidget*>(MainForm->LaserGroupBox),
          static_cast<QWidget*>(MainForm->PhoneGroupBox),
          static_cast<QWidget*>(MainForm->WebcamGroupBox)}) {
        area->show();
    }
    QCoreApplication::processEvents();
    SaveScreenshot(MainForm, shots / "mainform-workarea.png");
}

}  // namespace
}  // namespace mirun

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include <QApplication>
#include <QMetaObject>
#include <QPointer>

#include "ApplicationSupport/files/ExecutablePath.h"
#include "ApplicationSupport/log/CrashReport.h"
#include "ApplicationSupport/log/LogSession.h"
#include "ApplicationSupport/system/GuardedHandler.h"
#include "ApplicationSupport/system/ProcessControl.h"
#include "ApplicationSupport/text/ShownText.h"
#include "ApplicationSupport/ui/MessageBox.h"
#include "capture/face/KavixFaceRecognition.h"
#include "capture/face/camera/CameraIo.h"
#include "services/autoupdate/KavixNewVersionAutoUpdateThread.h"
#include "services/senders/SenderPool.h"
#include "station/startup/KavixCurlResourceUnit.h"
#include "station/startup/SingleInstanceGuard.h"
#include "station/startup/SplashFormUnit.h"
#include "station/startup/StartupSequence.h"
#include "station/startup/ThaiCodePage.h"

using namespace mirun;

int main(int argc, char** argv) {
    InstallCrashReport();
    UseFileCameraFromEnvironment();
    try {
        // First of all: the code-page message is a Qt message box, and the instance guard
        // listens through Qt.
        QApplication app(argc, argv);
        SingleInstanceGuard guard(ExecutableFile());
        std::unique_ptr<TSplashForm> splash;

        StartupSteps steps;
        steps.claimSingleInstance = [&guard] {
            if (guard.Acquire([] { BringWindowToFront(ApplicationMainForm()); })) {
                // An installed update starts the new executable, which must find the lock free.
                // The guard is a Qt object: it is released on its own thread.
                SetAutoUpdateInstanceRelease([held = QPointer<SingleInstanceGuard>(&guard)] {
                    if (held) {
                        QMetaObject::invokeMethod(
                            held, [held] { held->Release(); }, Qt::BlockingQueuedConnection);
                    }
                });
                return true;
            }
            guard.AskFirstInstanceToRaise();
            return false;
        };
        steps.deleteLogFile = DeleteLogFile;
        steps.isThaiCodePage = IsThaiCodePage;
        steps.showMessage = [](const std::string& title, const std::string& text) {
            ShowMessageBox(title, BoundShownText(text));
        };
        steps.terminate = [] { TerminateApplication(); };
        steps.provisionCurl = TKavixCurlResource::DoCheckCURLResource;
        steps.openLogSession = OpenLogSession;
        steps.beginFaceEngine = [](std::function<void()> whenDone) {
            // The landmark model takes most of a second to load: the splash shows meanwhile.
            // The same worker then loads the camera module the first capture needs.
            BeginFaceEngineStart([whenDone = std::move(whenDone)] {
                facesdk::PreloadCameraIo();
                QMetaObject::invokeMethod(
                    qApp, [whenDone] { RunGuardedHandler("StartFaceEngine", whenDone); },
                    Qt::QueuedConnection);
            });
        };
        steps.startFaceEngine = StartFaceEngine;
        steps.readHospitalCode = ReadHospitalCode;
        steps.showSplash = [&splash](std::function<bool()> beforeMainForm) {
            splash = ShowSplashForm(std::move(beforeMainForm));
        };
        steps.runEventLoop = [&app] { return app.exec(); };
        const int exitCode = RunStartup(steps);
        SetAutoUpdateInstanceRelease({});
        // Senders still running would meet exit handlers taking the TLS library away.
        StopAllSenderPools();
        return exitCode;
    } catch (const std::exception& e) {
        MainLog().Error(std::string("Start-up failed : ") + e.what());
        MainLog().Flush();
        return 1;
    }
}

/*
 * Binds each dialog slot of the main form to the station's forms, so the form's workflow calls
 * dialogs through std::function values.
 */
#include <stdexcept>

#include <QApplication>
#include <QInputDialog>

#include "ApplicationSupport/ExecutablePath.h"
#include "ApplicationSupport/MessageBox.h"
#include "ApplicationSupport/SystemSettingFormUnit.h"
#include "capture/card/PersonSmartCardReaderFormUnit.h"
#include "capture/face/JPEGImage.h"
#include "capture/face/PersonWebcamCaptureFormUnit.h"
#include "services/accountcentre/MophAccountCenterLoginFormUnit.h"
#include "station/MainFormUnit.h"

namespace mirun {
namespace {

[[noreturn]] void NotYetBuilt(const char* step) {
    throw std::logic_error(std::string(step) + " : dialog not built");
}

}  // namespace

TMainFormDialogs TMainFormDialogs::Station() {
    TMainFormDialogs dialogs;
    dialogs.ShowSystemSettings = [] { TSystemSettingForm::DoShowForm(); };
    dialogs.AutoSystemLogin = [] { return TMophAccountCenterLoginForm::DoAutoSystemLogin(); };
    dialogs.CheckAndShowLogin = [] { return TMophAccountCenterLoginForm::DoCheckAndShowLogin(); };
    dialogs.ReadSmartCard = [](const std::string& caption, bool readPicture) {
        return TPersonSmartCardReaderForm::DoReadSmartCard(caption, readPicture);
    };
    dialogs.EnterPinCode = []() -> std::string { NotYetBuilt("TProviderPinCodeEntryForm"); };
    dialogs.WaitForCardRemoval = [] { NotYetBuilt("TRemoveSmartCardNoticeForm"); };
    dialogs.ShowHtml = [](const std::string&) { NotYetBuilt("TWebViewForm"); };
    dialogs.CaptureWebcam = [](const std::string& cid) {
        return TPersonWebcamCaptureForm::DoShowForm(cid);
    };
    // Nullopt only when the user cancels; an accepted empty field gives an empty string.
    dialogs.InputQuery = [](const std::string& caption,
                            const std::string& prompt) -> std::optional<std::string> {
        bool ok = false;
        const QString text =
            QInputDialog::getText(QApplication::activeWindow(), QString::fromStdString(caption),
                                  QString::fromStdString(prompt), QLineEdit::Normal, {}, &ok);
        if (!ok) {
            return std::nullopt;
        }
        return text.toStdString();
    };
    dialogs.ShowResult = ShowRegistrationResult;
    dialogs.ShowMessage = [](const std::string& text) {
        // Messages are titled with the executable's file name.
        ShowMessageBox(ExecutableFile().filename().string(), text);
    };
    return dialogs;
}

}  // namespace mirun

/*
 * Builds the station's set of dialog hooks for the main form. Each function member of
 * TMainFormDialogs is bound to a lambda that opens the matching modal form or Qt dialog and hands
 * its result back. The main form then calls through these hooks rather than through the forms
 * themselves.
 */
#include <QApplication>
#include <QInputDialog>

#include "ApplicationSupport/files/ExecutablePath.h"
#include "ApplicationSupport/text/ShownText.h"
#include "ApplicationSupport/ui/MessageBox.h"
#include "ApplicationSupport/ui/SystemSettingFormUnit.h"
#include "capture/card/reader/PersonSmartCardReaderFormUnit.h"
#include "capture/face/forms/PersonWebcamCaptureFormUnit.h"
#include "capture/face/library/JPEGImage.h"
#include "services/accountcentre/MophAccountCenterLoginFormUnit.h"
#include "station/dialogs/ProviderPinCodeEntryFormUnit.h"
#include "station/dialogs/RemoveSmartCardNoticeFormUnit.h"
#include "station/dialogs/WebViewFormUnit.h"
#include "station/mainform/MainFormUnit.h"

namespace mirun {

TMainFormDialogs TMainFormDialogs::Station() {
    TMainFormDialogs dialogs;
    dialogs.ShowSystemSettings = [] { TSystemSettingForm::DoShowForm(); };
    dialogs.AutoSystemLogin = [] { return TMophAccountCenterLoginForm::DoAutoSystemLogin(); };
    dialogs.CheckAndShowLogin = [] { return TMophAccountCenterLoginForm::DoCheckAndShowLogin(); };
    dialogs.ReadSmartCard = [](const std::string& caption, bool readPicture) {
        return TPersonSmartCardReaderForm::DoReadSmartCard(caption, readPicture);
    };
    // pin starts empty and is returned as DoShowForm leaves it, so a form that fills nothing
    // yields an empty PIN.
    dialogs.EnterPinCode = [] {
        std::string pin;
        TProviderPinCodeEntryForm::DoShowForm(pin);
        return pin;
    };
    dialogs.WaitForCardRemoval = [] { TRemoveSmartCardNoticeForm::DoShowForm(); };
    dialogs.ShowHtml = [](const std::string& html) { TWebViewForm::DoShowForm(html); };
    dialogs.CaptureWebcam = [](const std::string& cid) {
        return TPersonWebcamCaptureForm::DoShowForm(cid);
    };
    dialogs.InputQuery = [](const std::string& caption,
                            const std::string& prompt) -> std::optional<std::string> {
        // Cancel and an empty entry differ: ok stays false on Cancel or close and gives nullopt,
        // while OK with nothing typed gives an empty text.
        bool ok = false;
        const QString text =
            QInputDialog::getText(QApplication::activeWindow(), QString::fromStdString(caption),
                                  QString::fromStdString(prompt), QLineEdit::Normal, {}, &ok);
        if (!ok) {
            return std::nullopt;
        }
        return text.toStdString();
    };
    // ShowRegistrationResult is stored as the hook directly, not wrapped in a lambda.
    dialogs.ShowResult = ShowRegistrationResult;
    dialogs.ShowMessage = [](const std::string& text) {
        // The box's caption is the running executable's file name without its directory; the text
        // passes through BoundShownText before it is shown.
        ShowMessageBox(ExecutableFile().filename().string(), BoundShownText(text));
    };
    return dialogs;
}

}  // namespace mirun

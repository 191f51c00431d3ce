/*
 * Moves the keyboard focus to a control when it sits in the active window, logging each step and
 * each refusal. The main form is fetched by name through ExecuteRTTIFunction only to decide
 * whether to log the control's window. The focus decision rests on QApplication's active window
 * and on the control being visible and enabled.
 */
#include "ApplicationSupport/ui/FocusControl.h"

#include <string>

#include <QApplication>
#include <QWidget>
#include <QWindow>

#include "ApplicationSupport/invocation/InvocationByName.h"
#include "ApplicationSupport/log/LogSession.h"

namespace mirun {
namespace {

constexpr const char* mainFormClassName = "MainFormUnit.TMainForm";
// The toolkit's refusal to focus a control that cannot take the focus.
constexpr const char* cannotFocus = "Cannot focus a disabled or invisible window";

std::string NameOf(const QObject* object) {
    return object->objectName().toStdString();
}

}  // namespace

void FocusControlInMainForm(QWidget* control) {
    if (control == nullptr) {
        MainLog().Error("FocusControlInMainForm : no control");
        return;
    }
    QWidget* mainForm = nullptr;
    try {
        // A failed lookup, or a result that is not a widget, leaves mainForm null and only skips
        // the log line below.
        const RttiValue found = ExecuteRTTIFunction(mainFormClassName, "GetMainForm", {});
        if (const auto* object = std::get_if<RttiObject*>(&found); object != nullptr) {
            mainForm = dynamic_cast<QWidget*>(*object);
        }
    } catch (...) {
        mainForm = nullptr;
    }
    QWidget* parentForm = control->window();
    if (mainForm != nullptr && parentForm != nullptr) {
        MainLog().Message("aParentForm = " + NameOf(parentForm));
    }

    QWidget* activeForm = QApplication::activeWindow();
    if (activeForm == nullptr) {
        MainLog().Error("No Screen.ActiveForm !");
        if (const QWindow* activeWindow = QGuiApplication::focusWindow(); activeWindow != nullptr) {
            MainLog().Message("Found ActiveCustomForm : " + NameOf(activeWindow));
        }
        return;
    }
    MainLog().Message("Screen.ActiveForm = " + NameOf(activeForm) +
                      " ActiveControl = " + NameOf(control));
    // These are the conditions the refusal message names, tested before setFocus so that each
    // refusal is logged with that message.
    if (control->window() != activeForm || !control->isVisible() || !control->isEnabled()) {
        MainLog().Error(cannotFocus);
        return;
    }
    control->setFocus(Qt::OtherFocusReason);
}

}  // namespace mirun

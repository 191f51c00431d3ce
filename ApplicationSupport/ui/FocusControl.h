#pragma once

class QWidget;

namespace mirun {

// Gives the keyboard focus to control in the active window; failures are only logged. The main
// form is found by name ("MainFormUnit.TMainForm"), so this layer need not know it.
void FocusControlInMainForm(QWidget* control);

}  // namespace mirun

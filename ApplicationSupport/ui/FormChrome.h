#pragma once

#include <initializer_list>

#include <QFont>
#include <QString>

class QDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace mirun {

// What the station's dialogs share: naming, the font, the header bar, the etched button panel,
// labels and edits placed by position, centring on the screen and the guarded modal run.

// Tahoma at 16 pixels.
QFont DialogFont();

// White bold text on the dark-blue bar across the top of a dialog.
void StyleHeaderBar(QLabel* header, const QFont& dialogFont);

// The panel at the foot of a dialog that holds its buttons, named "Panel1".
QFrame* NewButtonPanel(QWidget* parent);

// A label at (x, y) at its natural size.
QLabel* NewLabelAt(const QString& text, QWidget* parent, const char* name, int x, int y);

// An edit at (x, y), width wide and as high as it wants to be.
QLineEdit* NewLineEditAt(QWidget* parent, const char* name, int x, int y, int width);

// Enter in an edit must never press these behind the operator's back.
void NeverDefault(std::initializer_list<QPushButton*> buttons);

// Centres the window on the primary screen, when there is one.
void CentreOnPrimaryScreen(QWidget* window);

// Names the dialog (object name and title), gives it the dialog font and no help button;
// returns the font.
QFont PrepareStationDialog(QDialog* dialog, const char* name);

// The header bar across the top of a dialog, named "JvNavPanelHeader1".
QLabel* NewStationHeaderBar(QWidget* parent, const QString& text, int height, const QFont& font);

// Shows the dialog modally; what it throws is logged under where and goes no further, so the
// caller still frees the dialog and reads its result.
void ExecStationDialog(QDialog& dialog, const char* where);

}  // namespace mirun

#pragma once

#include <QFont>
#include <QString>

class QDialog;
class QLabel;
class QWidget;

namespace mirun {

// What the station's own dialogs (PIN entry, HTML viewer, remove-card notice) share.

// Names the dialog (object name and title), gives it the dialog font and no help button;
// returns the font.
QFont PrepareStationDialog(QDialog* dialog, const char* name);

// The header bar across the top of a dialog, named "JvNavPanelHeader1".
QLabel* NewStationHeaderBar(QWidget* parent, const QString& text, int height, const QFont& font);

// Shows the dialog modally; what it throws is logged under where and goes no further, so the
// caller still frees the dialog and reads its result.
void ExecStationDialog(QDialog& dialog, const char* where);

}  // namespace mirun

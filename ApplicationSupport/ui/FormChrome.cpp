/*
 * Builds the shared look of the station's dialogs from Qt widgets. Each factory creates a child
 * owned by its parent, names it and places it at an absolute position. PrepareStationDialog sets
 * the font once and returns it, so that callers can pass the same font on to the header bar.
 */
#include "ApplicationSupport/ui/FormChrome.h"

#include <QDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QScreen>

#include "ApplicationSupport/system/GuardedHandler.h"

namespace mirun {

QFont DialogFont() {
    QFont font("Tahoma");
    font.setPixelSize(16);
    return font;
}

void StyleHeaderBar(QLabel* header, const QFont& dialogFont) {
    // Without auto-fill the label paints no background, so the Window colour set below would not
    // show.
    header->setAutoFillBackground(true);
    QPalette palette = header->palette();
    palette.setColor(QPalette::Window, QColor(0x3A, 0x5F, 0x9E));
    palette.setColor(QPalette::WindowText, Qt::white);
    header->setPalette(palette);
    // The bold face goes on a copy, so the caller's font stays unchanged.
    QFont font = dialogFont;
    font.setBold(true);
    header->setFont(font);
}

QFrame* NewButtonPanel(QWidget* parent) {
    auto* panel = new QFrame(parent);
    panel->setObjectName("Panel1");
    // A lowered outer and a raised inner bevel read as one etched line.
    panel->setFrameStyle(QFrame::Box | QFrame::Sunken);
    return panel;
}

QLabel* NewLabelAt(const QString& text, QWidget* parent, const char* name, int x, int y) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->move(x, y);
    label->adjustSize();
    return label;
}

QLineEdit* NewLineEditAt(QWidget* parent, const char* name, int x, int y, int width) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    // The height comes from the edit's size hint, so it follows the font the edit takes from its
    // parent.
    edit->setGeometry(x, y, width, edit->sizeHint().height());
    return edit;
}

void NeverDefault(std::initializer_list<QPushButton*> buttons) {
    for (QPushButton* button : buttons) {
        // Both flags are cleared because an auto-default button would still become the dialog's
        // default whenever it had the focus.
        button->setAutoDefault(false);
        button->setDefault(false);
    }
}

void CentreOnPrimaryScreen(QWidget* window) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // Lines up the window's centre with the centre of the screen area left free by task bars.
        window->move(screen->availableGeometry().center() - window->rect().center());
    }
}

QFont PrepareStationDialog(QDialog* dialog, const char* name) {
    dialog->setObjectName(name);
    dialog->setWindowTitle(name);
    dialog->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    const QFont font = DialogFont();
    dialog->setFont(font);
    return font;
}

QLabel* NewStationHeaderBar(QWidget* parent, const QString& text, int height, const QFont& font) {
    auto* header = new QLabel(text, parent);
    header->setObjectName("JvNavPanelHeader1");
    header->setFixedHeight(height);
    StyleHeaderBar(header, font);
    return header;
}

void ExecStationDialog(QDialog& dialog, const char* where) {
    // The lambda captures the dialog by reference; RunGuardedHandler runs it at once, so the
    // reference never outlives the call.
    RunGuardedHandler(where, [&] { dialog.exec(); });
}

}  // namespace mirun

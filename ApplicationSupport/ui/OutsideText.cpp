#include "ApplicationSupport/ui/OutsideText.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "ApplicationSupport/text/ShownText.h"

namespace mirun {

void ShowOutsideText(QLabel* label, const ShownText& text) {
    label->setTextFormat(Qt::PlainText);
    // A one-line label's layout would otherwise grow its window to the text's whole width and
    // height; the label keeps the size the layout gives it and clips the rest.
    label->setMinimumSize(1, 1);
    label->setText(text.Text());
}

void ShowOutsideText(QLineEdit* edit, const ShownText& text) {
    edit->setText(text.Text());
    // A long text shows its start.
    edit->setCursorPosition(0);
}

void ShowOutsideText(QPlainTextEdit* memo, const ShownText& text) {
    memo->setPlainText(text.Text());
}

void AppendOutsideText(QPlainTextEdit* memo, const ShownText& text) {
    memo->appendPlainText(text.Text());
}

}  // namespace mirun

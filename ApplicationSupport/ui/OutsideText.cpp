#include "ApplicationSupport/ui/OutsideText.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QString>

#include "ApplicationSupport/text/ShownText.h"

namespace mirun {
namespace {

QString Bounded(std::string_view text) {
    return QString::fromStdString(BoundShownText(text));
}

}  // namespace

void ShowOutsideText(QLabel* label, std::string_view text) {
    // A label takes text that looks like HTML as rich text, whose layout a few nested tables
    // hold for seconds.
    label->setTextFormat(Qt::PlainText);
    // A one-line label's layout would otherwise grow its window to the text's whole width and
    // height; the label keeps the size the layout gives it and clips the rest.
    label->setMinimumSize(1, 1);
    label->setText(Bounded(text));
}

void ShowOutsideText(QPlainTextEdit* memo, std::string_view text) {
    memo->setPlainText(Bounded(text));
}

}  // namespace mirun

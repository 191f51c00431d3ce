#pragma once

class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace mirun {

class ShownText;

// Shows a text from outside (a card, a server, a file, the settings) as plain text, never as
// rich text: a label would otherwise take text that looks like HTML as HTML, lay out its
// tables and load the files its pictures name. The whole text belongs in the log.
void ShowOutsideText(QLabel* label, const ShownText& text);
void ShowOutsideText(QLineEdit* edit, const ShownText& text);
void ShowOutsideText(QPlainTextEdit* memo, const ShownText& text);
// Adds the text as the memo's last line.
void AppendOutsideText(QPlainTextEdit* memo, const ShownText& text);

}  // namespace mirun

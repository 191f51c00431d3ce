#pragma once

#include <string_view>

class QLabel;
class QPlainTextEdit;

namespace mirun {

// Shows a text that came from outside (a server's reply) cut to what an officer reads
// (BoundShownText); the whole text belongs in the log.
void ShowOutsideText(QLabel* label, std::string_view text);
void ShowOutsideText(QPlainTextEdit* memo, std::string_view text);

}  // namespace mirun

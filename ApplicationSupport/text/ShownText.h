#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <QString>

namespace mirun {

// What an officer reads of a text from outside in a box, a label, an edit or a caption. Laying
// out more (a megabyte on one line, half a million lines, thousands of emoji sequences) holds
// the screen for seconds and costs hundreds of megabytes; the whole text stays in the log.
// The characters are counted as their layout costs (see BoundShownText).
inline constexpr std::size_t kShownTextCharacters = 2000;
inline constexpr std::size_t kShownTextLines = 40;
// Ends a text that was cut.
inline constexpr char kShownTextCut[] = "…";

// A grapheme cluster keeps its first code points up to this: a base and the 30 marks of
// Unicode's stream-safe text form, more than any script or emoji sequence needs. The rest of
// the cluster is dropped: a letter under ten thousand marks holds Qt's layout for a second.
inline constexpr std::size_t kClusterCodePoints = 31;
// What a cluster that is or holds a picture (an emoji, a flag, a family joined by ZWJ, a keycap)
// costs against the characters. Drawn from a colour font, each new picture costs Qt milliseconds
// to scale, and a sequence is shaped again at each of the dozen layouts a message box makes to
// find its size: five pictures hold a box about as long as 2,000 letters.
inline constexpr std::size_t kPictureCost = 400;
// Tabs that cost as much as a line: each widens its line to the next tab stop.
inline constexpr std::size_t kTabsPerLine = 8;

class ShownText;

// The text made fit to show: invalid UTF-8 (a lone continuation byte, a cut or overlong
// sequence, an encoded surrogate) becomes U+FFFD first; each grapheme cluster keeps its first
// kClusterCodePoints code points; then the text whole when it is within the bounds, otherwise
// its clusters up to the bound of characters or the end of the last line allowed, whichever
// comes first, followed by "…". A cluster is never cut. A code point costs one character; a
// cluster holding a picture (a symbol outside Latin-1) or asking for one (U+FE0F) kPictureCost.
// Every line break Qt lays out ends a line (LF, CR, CR LF,
// VT, FF, NEL, U+2028, U+2029), and every kTabsPerLine tabs count as one.
ShownText BoundShownText(std::string_view text, std::size_t characters = kShownTextCharacters,
                         std::size_t lines = kShownTextLines);

// A text from outside as it may show: only BoundShownText makes one, so whatever takes it
// shows bounded text.
class ShownText {
public:
    ShownText() = default;

    const QString& Text() const { return text_; }
    std::string Utf8() const { return text_.toStdString(); }
    // Part of the text was left out ("…" ends it).
    bool Cut() const { return cut_; }

private:
    ShownText(QString text, bool cut) : text_(std::move(text)), cut_(cut) {}
    friend ShownText BoundShownText(std::string_view, std::size_t, std::size_t);

    QString text_;
    bool cut_ = false;
};

// What a text from outside costs to lay out, counted as BoundShownText counts, and the text
// made valid with its clusters capped; stops after `most` characters.
struct CountedText {
    std::string text;
    std::size_t characters = 0;
    // Line breaks and tabs, in kTabsPerLine-ths of a line.
    std::size_t lineParts = 0;
    // False when it stopped before the text's end.
    bool whole = true;
};
CountedText CountShownText(std::string_view text, std::size_t most);

}  // namespace mirun

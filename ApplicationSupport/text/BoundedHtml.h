#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mirun {

// Limits of a page from outside that is shown as rich text. Qt's layout of nested tables
// grows about fourfold with every two levels, a table cell costs about a tenth of a
// millisecond and an unbroken line of 20,000 characters about a tenth of a second, all on the
// screen's thread: a page past any of these is shown as its text instead.
inline constexpr std::size_t kPageMaxDepth = 24;
inline constexpr std::size_t kPageMaxTableDepth = 4;
// Every table cell costs its span area, doubled for each table it sits in beyond the first.
inline constexpr std::size_t kPageMaxCellWork = 800;
inline constexpr std::size_t kPageMaxElements = 4000;
inline constexpr std::size_t kPageMaxTextCharacters = 10000;
// A cell's colspan and rowspan are taken up to this.
inline constexpr std::size_t kPageMaxSpan = 16;
// What a page shown as text keeps.
inline constexpr std::size_t kPageTextCharacters = 10000;
inline constexpr std::size_t kPageTextLines = 400;

// A page made fit for Qt's rich text, or its text alone.
struct BoundedPage {
    // Rich text made only of harmless elements (headings, paragraphs, lists, tables, emphasis)
    // with no attribute that loads or styles anything; or, when RichText() is false, the page's
    // text: tags stripped, entities decoded, cut to kPageTextCharacters and kPageTextLines.
    std::string text;
    // Why the page is shown as text; empty for rich text.
    std::string limit;

    // Only a limit passed makes a page text.
    bool RichText() const { return limit.empty(); }
};

// Reads HTML as a browser would, tolerating any error: scripts, style sheets, frames, objects,
// forms and their content are dropped, a picture by its alt text, a link keeps its text.
// Takes time in proportion to the page's length.
BoundedPage BoundHtmlPage(std::string_view html);

}  // namespace mirun

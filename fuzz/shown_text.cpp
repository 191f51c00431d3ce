// A text from outside made fit to show, and a page made fit for rich text: any bytes go through
// without fault, what shows is valid text within its bounds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ApplicationSupport/text/BoundedHtml.h"
#include "ApplicationSupport/text/ShownText.h"

namespace {

void Check(bool holds) {
    if (!holds) {
        __builtin_trap();
    }
}

void CheckShown(std::string_view bytes, std::size_t characters, std::size_t lines) {
    const mirun::ShownText shown = mirun::BoundShownText(bytes, characters, lines);
    const QString& text = shown.Text();
    Check(QString::fromStdString(shown.Utf8()) == text);
    // Each character a cluster at most, each cluster its first code points at most.
    Check(static_cast<std::size_t>(text.size()) <= characters * 2 * mirun::kClusterCodePoints + 1);
    std::size_t breaks = 0;
    for (const QChar c : text) {
        breaks += c == u'\n' || c == u'\u2028' || c == u'\u2029' ? 1 : 0;
    }
    Check(breaks < lines + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CheckShown(bytes, mirun::kShownTextCharacters, mirun::kShownTextLines);
    // Small bounds, so that the cut falls inside what the fuzzer writes.
    CheckShown(bytes, 7, 2);
    const mirun::CountedText counted = mirun::CountShownText(bytes, 50);
    Check(counted.characters <= 50);
    mirun::BoundHtmlPage(bytes);
    // Repeated past the windows the text is read in (4096 UTF-16 units), and read whole.
    if (!bytes.empty()) {
        std::string repeated;
        while (repeated.size() < 16 * 1024) {
            repeated += bytes;
        }
        CheckShown(repeated, mirun::kShownTextCharacters, mirun::kShownTextLines);
        const mirun::CountedText whole = mirun::CountShownText(repeated, repeated.size() * 400);
        Check(whole.whole);
        Check(QString::fromStdString(whole.text).toStdString() == whole.text);
    }
    return 0;
}

#include "ApplicationSupport/text/ShownText.h"

#include <algorithm>

#include <QStringView>
#include <QTextBoundaryFinder>

namespace mirun {
namespace {

enum class Spacing { None, LineBreak, Tab };

struct Cluster {
    // The cluster's first kClusterCodePoints code points.
    QStringView kept;
    std::size_t cost = 0;
    Spacing spacing = Spacing::None;
    // The text goes on after the cluster.
    bool more = false;
};

Spacing SpacingOf(char32_t first) {
    switch (first) {
        case '\n':
        case '\v':
        case '\f':
        case '\r':
        case 0x85:
        case 0x2028:
        case 0x2029:
            return Spacing::LineBreak;
        case '\t':
            return Spacing::Tab;
        default:
            return Spacing::None;
    }
}

// Latin-1's symbols (©, °) and the replacement character come from the text's own font.
bool IsPictureSymbol(char32_t code) {
    return code > 0xFF && code != 0xFFFD && QChar::category(code) == QChar::Symbol_Other;
}

// The emoji presentation selector: what comes before it is drawn as a picture.
constexpr char32_t kEmojiPresentation = 0xFE0F;

Cluster Measure(QStringView cluster) {
    Cluster measured;
    std::size_t codePoints = 0;
    bool picture = false;
    qsizetype end = 0;
    char32_t first = 0;
    while (end < cluster.size() && codePoints < kClusterCodePoints) {
        char32_t code = cluster[end].unicode();
        qsizetype width = 1;
        if (QChar::isHighSurrogate(code) && end + 1 < cluster.size() &&
            cluster[end + 1].isLowSurrogate()) {
            code = QChar::surrogateToUcs4(cluster[end], cluster[end + 1]);
            width = 2;
        }
        if (codePoints == 0) {
            first = code;
        }
        picture = picture || IsPictureSymbol(code) || code == kEmojiPresentation;
        ++codePoints;
        end += width;
    }
    measured.kept = cluster.first(end);
    measured.spacing = SpacingOf(first);
    measured.cost = picture ? kPictureCost : codePoints;
    return measured;
}

// Gives the text's grapheme clusters in order to `visit` until it returns false. The text is
// read in windows, so that only what is shown is analysed: a cluster running past its window's
// end is read again at the start of the next, unless it fills the window, when it is shown
// capped and what continues it in the next window is dropped.
template <typename Visit>
void ForEachCluster(const QString& text, Visit&& visit) {
    constexpr qsizetype kWindow = 4096;
    bool dropping = false;
    for (qsizetype at = 0; at < text.size();) {
        qsizetype end = std::min(text.size(), at + kWindow);
        if (end < text.size() && text[end - 1].isHighSurrogate()) {
            --end;
        }
        const qsizetype length = end - at;
        const bool last = end == text.size();
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData() + at, length);
        qsizetype start = 0;
        qsizetype resume = length;
        for (qsizetype next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary()) {
            // Qt puts a boundary inside the surrogate pair of some code points past the Basic
            // Multilingual Plane; a cluster is never cut there.
            if (next < length && text[at + next].isLowSurrogate() &&
                text[at + next - 1].isHighSurrogate()) {
                continue;
            }
            const bool open = next == length && !last;
            if (open && start > 0) {
                resume = start;
                break;
            }
            if (dropping && start == 0) {
                dropping = open;
                start = next;
                continue;
            }
            Cluster cluster = Measure(QStringView(text).sliced(at + start, next - start));
            cluster.more = at + next < text.size();
            if (!visit(cluster)) {
                return;
            }
            dropping = open;
            start = next;
        }
        at += resume;
    }
}

QString ValidText(std::string_view text) {
    // Each byte of an invalid sequence becomes U+FFFD.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::size_t LineParts(Spacing spacing) {
    switch (spacing) {
        case Spacing::LineBreak:
            return kTabsPerLine;
        case Spacing::Tab:
            return 1;
        default:
            return 0;
    }
}

}  // namespace

ShownText BoundShownText(std::string_view text, std::size_t characters, std::size_t lines) {
    const QString valid = ValidText(text);
    const std::size_t mostParts = lines * kTabsPerLine;
    QString shown;
    std::size_t cost = 0;
    std::size_t parts = 0;
    bool cut = false;
    ForEachCluster(valid, [&](const Cluster& cluster) {
        parts += LineParts(cluster.spacing);
        cost += cluster.cost;
        // The break that ends the last line allowed shows only when nothing follows it.
        if (cost > characters ||
            (cluster.spacing != Spacing::None && parts >= mostParts && cluster.more)) {
            cut = true;
            return false;
        }
        shown += cluster.kept;
        return true;
    });
    if (cut) {
        shown += QString::fromUtf8(kShownTextCut);
    }
    return ShownText(std::move(shown), cut);
}

CountedText CountShownText(std::string_view text, std::size_t most) {
    CountedText counted;
    QString kept;
    ForEachCluster(ValidText(text), [&](const Cluster& cluster) {
        if (counted.characters + cluster.cost > most) {
            counted.whole = false;
            return false;
        }
        counted.characters += cluster.cost;
        counted.lineParts += LineParts(cluster.spacing);
        kept += cluster.kept;
        return true;
    });
    counted.text = kept.toStdString();
    return counted;
}

}  // namespace mirun

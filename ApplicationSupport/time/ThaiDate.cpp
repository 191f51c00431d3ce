/*
 * Formats dates with a Buddhist-era year. FormatThaiDateOrThrow decodes the date into DatePieces
 * and tries each fixed pattern for an exact match. Failing that, it puts the Buddhist year in
 * place of one kind of year token in the format and hands the result to FormatDateTime.
 * FormatThaiDate wraps that step so that any exception is logged through MainLog and yields an
 * empty string.
 */
#include "ApplicationSupport/time/ThaiDate.h"

#include <array>
#include <exception>

#include "ApplicationSupport/log/LogSession.h"
#include "ApplicationSupport/time/FormatDateTime.h"

namespace mirun {
namespace {

// Buddhist year = Gregorian year + 543, so 2024 becomes 2567.
constexpr int buddhistEraOffset = 543;

// The pieces the fixed patterns are built from. The general formatting of dd comes first and
// refuses a date out of range before the year is taken from it.
struct DatePieces {
    explicit DatePieces(TDateTime date)
        : dd(FormatDateTime("dd", date)),
          mm(FormatDateTime("mm", date)),
          d(FormatDateTime("d", date)),
          m(FormatDateTime("m", date)),
          mmm(FormatDateTime("mmm", date)),
          mmmm(FormatDateTime("mmmm", date)),
          Y(std::to_string(DecodeDate(date).year + buddhistEraOffset)),
          YY(Y.substr(2, 2)),
          T(FormatDateTime("mmddhhnnss", date)) {}

    // YY is the two characters after the first two of Y, which are the last two digits of a
    // four-digit Buddhist year: 2567 gives 67. T holds the month, day, hour, minute and second
    // with no year, so a year in front of it completes the timestamp patterns.
    std::string dd, mm, d, m, mmm, mmmm, Y, YY, T;
};

using Composer = std::string (*)(const DatePieces&);

// Pairs one exact format string with the function that builds its text from the precomputed
// pieces.
struct FixedPattern {
    std::string_view pattern;
    Composer compose;
};

// Compared as a whole, case-sensitively, in this order.
constexpr std::array<FixedPattern, 27> fixedPatterns{{
    {"ddmmyy", [](const DatePieces& p) { return p.dd + p.mm + p.YY; }},
    {"yymmdd", [](const DatePieces& p) { return p.YY + p.mm + p.dd; }},
    {"dd/mm/yy", [](const DatePieces& p) { return p.dd + "/" + p.mm + "/" + p.YY; }},
    {"dd/mm/ee", [](const DatePieces& p) { return p.dd + "/" + p.mm + "/" + p.YY; }},
    {"dd/mm/yyyy", [](const DatePieces& p) { return p.dd + "/" + p.mm + "/" + p.Y; }},
    {"dd-mm-yyyy", [](const DatePieces& p) { return p.dd + "-" + p.mm + "-" + p.Y; }},
    {"yyyy-mm-dd", [](const DatePieces& p) { return p.Y + "-" + p.mm + "-" + p.dd; }},
    {"d/m/yyyy", [](const DatePieces& p) { return p.d + "/" + p.m + "/" + p.Y; }},
    {"dd mmmm yyyy", [](const DatePieces& p) { return p.dd + " " + p.mmmm + " " + p.Y; }},
    {"d m yyyy", [](const DatePieces& p) { return p.d + " " + p.m + " " + p.Y; }},
    {"d mmmm yyyy", [](const DatePieces& p) { return p.d + " " + p.mmmm + " " + p.Y; }},
    {"d mmmm yy", [](const DatePieces& p) { return p.d + " " + p.mmmm + " " + p.YY; }},
    {"mmmm yyyy", [](const DatePieces& p) { return p.mmmm + " " + p.Y; }},
    {"d mmm yyyy", [](const DatePieces& p) { return p.d + " " + p.mmm + " " + p.Y; }},
    {"yyyy", [](const DatePieces& p) { return p.Y; }},
    {"eeee", [](const DatePieces& p) { return p.Y; }},
    {"yy/mm/dd", [](const DatePieces& p) { return p.YY + "/" + p.mm + "/" + p.dd; }},
    {"mm/yy", [](const DatePieces& p) { return p.mm + "/" + p.YY; }},
    {"yy/mm", [](const DatePieces& p) { return p.YY + "/" + p.mm; }},
    {"mmyy", [](const DatePieces& p) { return p.mm + p.YY; }},
    {"mm/ee", [](const DatePieces& p) { return p.mm + "/" + p.YY; }},
    {"yymm", [](const DatePieces& p) { return p.YY + p.mm; }},
    {"yymmddhhnnss", [](const DatePieces& p) { return p.YY + p.T; }},
    {"yy", [](const DatePieces& p) { return p.YY; }},
    {"ee", [](const DatePieces& p) { return p.YY; }},
    {"eemmddhhnnss", [](const DatePieces& p) { return p.YY + p.T; }},
    {"mm", [](const DatePieces& p) { return p.mm; }},
}};

// Replaces every occurrence, left to right, without looking again at inserted text.
std::string ReplaceAll(std::string_view text, std::string_view token, std::string_view with) {
    std::string result;
    std::size_t at = 0;
    // Each search resumes at the end of the last match, so matches never overlap: "eeee" searched
    // for "ee" gives two replacements, not three.
    for (auto found = text.find(token); found != std::string_view::npos;
         found = text.find(token, at)) {
        result += text.substr(at, found - at);
        result += with;
        at = found + token.size();
    }
    // Copies the tail after the last match, or the whole text when nothing matched.
    result += text.substr(at);
    return result;
}

bool Contains(std::string_view text, std::string_view token) {
    return text.find(token) != std::string_view::npos;
}

// An exact fixed pattern always wins over substitution, and every piece is computed before the
// match whatever the pattern needs.
std::string FormatThaiDateOrThrow(std::string_view format, TDateTime date) {
    const DatePieces pieces(date);
    for (const auto& fixed : fixedPatterns) {
        if (format == fixed.pattern) {
            return fixed.compose(pieces);
        }
    }
    std::string substituted;
    // Only one kind of year token is replaced, and "ee" formats are checked before "yyyy" and
    // "yy". For 17 May 2024, "dd.mm.eeee" becomes "dd.mm.2567", which FormatDateTime turns into
    // "17.05.2567".
    if (Contains(format, "ee")) {
        substituted = Contains(format, "eeee") ? ReplaceAll(format, "eeee", pieces.Y)
                                               : ReplaceAll(format, "ee", pieces.YY);
    } else if (Contains(format, "yyyy")) {
        substituted = ReplaceAll(format, "yyyy", pieces.Y);
    } else if (Contains(format, "yy")) {
        substituted = ReplaceAll(format, "yy", pieces.YY);
    } else {
        // With no year token the format passes through unchanged; a year that FormatDateTime
        // writes itself, as inside a short date, stays Gregorian.
        substituted = format;
    }
    return FormatDateTime(substituted, date);
}

}  // namespace

// The std::exception handler is listed first so its what() text reaches the log; any other
// exception gets a fixed message.
std::string FormatThaiDate(std::string_view format, TDateTime date) noexcept {
    try {
        return FormatThaiDateOrThrow(format, date);
    } catch (const std::exception& error) {
        try {
            MainLog().Message(error.what());
        } catch (...) {
            // Logging must not turn a formatting failure into a crash.
        }
    } catch (...) {
        try {
            MainLog().Message("FormatThaiDate : unknown error");
        } catch (...) {
        }
    }
    return {};
}

}  // namespace mirun

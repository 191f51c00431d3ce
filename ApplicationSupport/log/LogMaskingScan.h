#pragma once

// The scan behind MaskSecretsForLog (LogMasking.h), in four units: the scan itself and the
// names it reads (LogMaskingScan.cpp), members and the ends of their values
// (LogMaskingValues.cpp), values secret by their shape and XML text (LogMaskingShapes.cpp),
// sentences and Thai labels (LogMaskingSentences.cpp). Not for use outside the masking.

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ApplicationSupport/log/LogMasking.h"
#include "ApplicationSupport/log/LogMaskingNames.h"
#include "ApplicationSupport/text/HexDigits.h"

namespace mirun::masking {

// A quoted value's quote is written back as it came unless it is longer than this (a hostile
// run of backslashes): then as a plain quote.
inline constexpr std::size_t kLongestQuote = 8;

// How far a look ahead reads: the words after a secret's name in a sentence, the label of a
// PEM block, the text of a member that names another.
inline constexpr int kSentenceWords = 6;
inline constexpr std::size_t kLongestLabel = 64;
inline constexpr std::size_t kLongestHeldName = 64;
inline constexpr std::size_t kLongestPairWord = 24;
inline constexpr std::size_t kLongestUserInfo = 512;

inline bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

inline bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

inline bool IsLineBreak(char c) {
    return c == '\r' || c == '\n';
}

inline bool IsQuote(char c) {
    return c == '"' || c == '\'';
}

inline bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

inline constexpr std::string_view kPictureSizeEnding = " base64 characters>";

inline std::string PictureSizeText(std::size_t characters) {
    return "<" + std::to_string(characters) + std::string(kPictureSizeEnding);
}

// "<N base64 characters>": what PictureSizeText gives.
inline bool IsPictureSizeText(std::string_view text) {
    if (!text.starts_with('<') || !text.ends_with(kPictureSizeEnding)) {
        return false;
    }
    const std::string_view digits = text.substr(1, text.size() - 1 - kPictureSizeEnding.size());
    return !digits.empty() && digits.size() <= 20 &&
           std::all_of(digits.begin(), digits.end(), IsDigit);
}

// One character of the text as the masking reads it: itself, or an escape (a run of
// backslashes and what follows it, or "%XX" in a name) with the character it stands for.
struct Unit {
    std::size_t end = 0;
    // What it stands for: \uXXXX decoded (0 beyond ASCII), \t \n \r \b \f as the control
    // character, any other escape as the escaped character.
    char c = 0;
    // \uXXXX: its code.
    char32_t code = 0;
    std::size_t backslashes = 0;
    bool unicode = false;  // \uXXXX
    bool letter = false;   // \t \n \r \b \f, whose letter may also start a word
    // For a quote: the backslashes before a plain quote escaped to the same depth (\u0022 is
    // \", \\u0022 is \\\" and so on).
    std::size_t quoteRun = 0;

    bool Plain() const { return backslashes == 0; }
    // A character that counts as itself: plain, or written \uXXXX.
    bool AsItself() const { return backslashes == 0 || unicode; }
};

// Where a quoted text that opened with a quote of run k closes: at the same quote with a run
// that, undone level by level, ends the text at its own depth (k, k + 2(k+1), ...).
inline bool Closes(std::size_t run, std::size_t opening) {
    return run >= opening && (run - opening) % (2 * (opening + 1)) == 0;
}

// The plain-quote run of a \u0022 after `backslashes` backslashes: each level of a JSON string
// turns pairs into one backslash, and an odd run's last backslash is the \u escape's own.
inline std::size_t QuoteRunOfUnicodeEscape(std::size_t backslashes) {
    if (backslashes == 0) {
        return 0;
    }
    std::size_t levels = 0;
    while (backslashes % 2 == 0) {
        backslashes /= 2;
        ++levels;
    }
    // backslashes is now odd: a plain quote's run at that level; back to the outer level.
    for (; levels > 0; --levels) {
        backslashes = 2 * backslashes + 1;
    }
    return backslashes;
}

// One masking of one text: a single pass over its head that copies what it keeps and replaces
// each secret value as it meets it. Whatever it reads ahead it either consumes or reads at most
// a bounded number of times again; steps counts every character looked at.
class Masker {
public:
    Masker(std::string_view text, const std::vector<std::string>& extra, std::size_t readBytes,
           std::size_t keptBytes)
        : text_(text),
          extra_(SecretNamesOf(extra)),
          limit_(std::min(text.size(), readBytes)),
          kept_(keptBytes) {}

    // One pass over the head; every character is looked at a bounded number of times. The
    // scan ends where the text waiting to be copied no longer fits the kept bytes.
    MaskedText Run();

private:
    // The lookahead after a name and the scan after it read the same unit again: the last one
    // read is kept, so a long run of backslashes there is read once.
    Unit UnitAt(std::size_t i) {
        if (i == lastUnitAt_) {
            return lastUnit_;
        }
        Unit u;
        std::size_t j = i;
        while (j < limit_ && text_[j] == '\\') {
            ++j;
        }
        u.backslashes = j - i;
        if (j >= limit_) {
            u.end = j;
            u.c = '\\';
        } else if (u.backslashes == 0) {
            u.end = j + 1;
            u.c = text_[j];
        } else if (const int code = UnicodeAt(j); code >= 0) {
            u.end = j + 5;
            u.unicode = true;
            u.code = static_cast<char32_t>(code);
            u.c = code < 0x80 ? static_cast<char>(code) : 0;
            u.quoteRun = QuoteRunOfUnicodeEscape(u.backslashes);
        } else {
            u.end = j + 1;
            const std::string_view letters = "tnrbf";
            const std::string_view controls = "\t\n\r\b\f";
            if (const auto at = letters.find(text_[j]); at != std::string_view::npos) {
                u.c = controls[at];
                u.letter = true;
            } else {
                u.c = text_[j];
                u.quoteRun = u.backslashes;
            }
        }
        if (u.code == 0) {
            u.code = static_cast<unsigned char>(u.c);
        }
        Look(i, u.end);
        lastUnitAt_ = i;
        lastUnit_ = u;
        return u;
    }

    // A unit of a name: "%70" in "%70assword=" is a "p".
    Unit NameUnitAt(std::size_t i) {
        if (i + 2 < limit_ && text_[i] == '%') {
            const int high = HexDigitValue(text_[i + 1]);
            const int low = HexDigitValue(text_[i + 2]);
            if (high >= 0 && low >= 0 && IsNameChar(static_cast<char>(high * 16 + low))) {
                Unit u;
                u.end = i + 3;
                u.c = static_cast<char>(high * 16 + low);
                u.code = static_cast<unsigned char>(u.c);
                Look(i, u.end);
                return u;
            }
        }
        return UnitAt(i);
    }

    // The characters from `from` to `to` were looked at.
    void Look(std::size_t from, std::size_t to) {
        steps_ += to - from;
        read_ = std::max(read_, to);
    }

    // The code of "uXXXX" at j, or -1.
    int UnicodeAt(std::size_t j) const {
        if (text_[j] != 'u' || limit_ - j < 5) {
            return -1;
        }
        int code = 0;
        for (std::size_t k = j + 1; k < j + 5; ++k) {
            const int digit = HexDigitValue(text_[k]);
            if (digit < 0) {
                return -1;
            }
            code = code * 16 + digit;
        }
        return code;
    }

    // A Thai character at i, raw UTF-8 or \u0Exx: its end, else 0.
    std::size_t ThaiAt(std::size_t i);

    std::size_t Step(std::size_t i);

    // What a unit outside names tells: quotes open and close strings, "<" opens a tag, ">"
    // ends one (and an element's text follows), "{" "}" end what a member named.
    // Returns where the scan goes on.
    std::size_t Passed(const Unit& u);

    // "/>" ends a tag with no text.
    bool Closing(const Unit& u) const { return u.end >= 2 && text_[u.end - 2] == '/'; }

    // A raw line break a masked value ran over: no string holds one, so none is open after it.
    void PassedOver(const Unit& u);

    void NewLine(bool raw);

    // Strings open and close by depth; closing one closes every deeper one.
    static void SeeQuote(const Unit& u, unsigned& open);

    // The depth of the string the scan is in, or -1.
    int Context() const;

    // The quote that ends the string the scan is in (or an outer one).
    static bool EndsContext(const Unit& u, int context);

    // A quote that ends the string the scan is in, and what follows it says so (",", "}",
    // ... ): after a quote out of step, a value's opening quote is not taken for an end.
    bool EndsStringHere(const Unit& quote, int context);

    // Reads the name at start (plain characters, \uXXXX and %XX escapes) and masks what it
    // opens. Returns where the scan goes on.
    std::size_t AfterName(std::size_t start, bool alsoWithoutFirst);

    // A word that ends a two-word name ("code", "id") after the word before it.
    bool PairSecret(const NameReading& name) const;

    std::size_t NextUnit(std::size_t i) { return UnitAt(i).end; }

    // What follows a member's name: its closing quotes, blanks and ":" or "=".
    struct Member {
        std::size_t afterSeparator = 0;
        char separator = 0;
        // A quoted name is JSON-like: a bare value is masked as a JSON text, quoted as the
        // name is when that is a double quote (\" inside a string).
        bool quotedName = false;
        bool blankBefore = false;
        unsigned open = 0;  // the strings open after the name's quotes
        std::string maskedText = std::string("\"") + kMaskedSecret + "\"";
    };

    std::optional<Member> MemberAfter(std::size_t afterName);

    std::size_t AfterMember(const NameReading& name, const NameReading& rest, bool alsoWithoutFirst,
                            const Member& member, bool lineStart, std::size_t end, bool pairSecret);

    // The value of a member that may name another ("key", "name"): whether it names a secret;
    // nothing when it reads as no name at all (digits in a key are a key's own value).
    std::optional<bool> HeldName(const Member& member);

    // Masks a member's value. Returns where the scan goes on.
    std::size_t MaskValue(const Member& member, bool picture, bool lineStart, bool countable);

    // true, false or null, then no more of a word.
    bool Literal(std::size_t i);

    std::string LowerWord(std::size_t begin, std::size_t end) const;

    bool StopWordAt(std::size_t begin, std::size_t end);

    std::size_t MaskQuoted(std::size_t valueStart, const Unit& quote, bool picture);

    // The end of an array or object value: its matching bracket, quoted texts skipped; the
    // head's end when it is cut off, or when a quoted text in it is followed by anything but
    // ":", ",", "]" or "}": its quotes are then out of step, and a bracket found after that
    // could end the value inside a later member's. Counted, not recursed.
    std::size_t BracketEnd(std::size_t i);

    struct QuotedText {
        std::size_t innerEnd = 0;
        std::size_t end = 0;
    };

    // Where a quoted text that opened with `quote` ends: at its closing quote; at the head's end
    // when it is cut off or meets a raw line break, which no JSON or header text holds (the
    // quote after it would open some other text, e.g. of a secret header).
    QuotedText QuotedEnd(const Unit& quote);

    // A number, a literal or a cut JSON text after a quoted name.
    std::size_t JsonBareEnd(std::size_t i);

    // Blanks, raw or escaped; line breaks only with acrossLines.
    std::size_t SkipBlanks(std::size_t i, bool acrossLines);

    // After the line break at i ("\r\n" is one).
    std::size_t AfterLineBreak(std::size_t i);

    // A header's line goes on when the next one starts indented (folded), unless it starts a
    // member of its own (YAML's "  host: db").
    bool IndentedAt(std::size_t i);

    // The end of the name that starts at i (i itself when none does).
    std::size_t NameEnd(std::size_t i);

    // Text at a line's start that is the scan's own to read: a header or member, a tag, or a
    // block's "-----BEGIN" line.
    bool OwnLineAt(std::size_t i);

    // "&" or \u0026 (as .NET writes it in a string) ends a form value; no other escape of it.
    static bool EndsForm(const Unit& u) { return u.c == '&' && u.AsItself(); }

    // The end of a header's value: its line's end, where the next line is not indented (a
    // folded header goes on), or the end of the string it stands in; with atAmpersand, a form
    // value's "&" ends it too.
    std::size_t LineEnd(std::size_t i, bool atAmpersand, int context);

    // The end of a value in "a=1 b=2" or "a=1&b=2", or of "a=x y" (to the line's end).
    std::size_t PairsEnd(std::size_t i, int context);

    // The end of a word in a sentence: a blank, the line's end or the end of the string it
    // stands in; with atAmpersand a form value's "&" too. Anything else is the word's own, so a
    // secret with punctuation in it goes whole.
    std::size_t WordEnd(std::size_t i, bool atAmpersand, int context);

    // A header keeps its scheme ("Authorization: Bearer ***").
    std::size_t AfterScheme(std::size_t valueStart, std::size_t end);

    // "Bearer" and blanks, then the token up to the next blank, quote, comma, semicolon or
    // backslash; not an auth-param (Bearer realm="..."). Nothing when a plain word follows: the
    // sentence rules read it.
    std::optional<std::size_t> MaskBearer(std::size_t afterWord);

    // "Basic" and the like anywhere: a token68 after it that no word is (a digit, "+", "/",
    // "=" or mixed case).
    std::size_t MaskToken68(std::size_t afterWord);

    // "Digest" with its parameters (username="...", response="..."): to the line's end.
    std::size_t MaskDigest(std::size_t afterWord);

    // After "-----BEGIN": a private key's block is masked to its END line (or the head's end);
    // its BEGIN and END lines stay.
    std::size_t MaskPrivateKey(std::size_t afterBegin);

    // After a scheme's name: "://user:password@host" keeps the user and masks the password.
    std::optional<std::size_t> UrlUserInfo(std::size_t afterScheme);

    // The text of an element whose name is secret: to the next tag (a CDATA section whole).
    std::size_t MaskElementText(std::size_t i);

    // A run of Thai characters: a label of a secret masks the value that follows it.
    std::size_t AfterThai(std::size_t i);

    // The words after a secret's name in a sentence: the first that looks like a value (or any
    // but a stop word after "is", ":" and the like) is masked; words that stand between are
    // passed. codeOnly: only four to eight digits ("Use code 123456"). Reads at most a few
    // words and goes on after them.
    // said: the secret's name, which the next word may turn into an ordinary name ("Token
    // Count: 5", "password policy").
    std::size_t SentenceValue(std::size_t i, bool forced, bool codeOnly, const NameReading* said);

    // "123456 is your verification code": a value said before the secret's name.
    void NoteRecent(std::size_t start, std::size_t end, std::size_t digits, std::string_view word);

    void MaskRecentValue();

    std::size_t Room() const { return kept_ > out_.size() ? kept_ - out_.size() : 0; }

    // Copies the text up to `end` as it came, as far as the kept bytes allow; false when they
    // ran out (the head then stops at a character's start).
    bool CopyUpTo(std::size_t end);

    void Replace(std::size_t begin, std::size_t end, std::string_view with);

    void Finish();

    struct Recent {
        std::size_t start = 0;
        std::size_t end = 0;
        int words = 0;
        bool sawIs = false;
        bool valid = false;
    };

    std::string_view text_;
    std::vector<std::string> extra_;
    const std::size_t limit_;
    const std::size_t kept_;
    std::string out_;
    std::size_t copied_ = 0;
    std::size_t stop_ = 0;
    std::size_t steps_ = 0;
    std::size_t read_ = 0;
    std::size_t lastUnitAt_ = std::numeric_limits<std::size_t>::max();
    Unit lastUnit_;
    bool changed_ = false;
    bool full_ = false;
    // What the scan knows of where it is.
    unsigned open_ = 0;         // strings open, a bit per depth
    bool lineHasWord_ = false;  // a name or quote since the line began
    char previous_ = 0;         // the character before a name: 0 at a line's start
    bool wordBefore_ = false;   // only blanks since the last name
    std::string previousWord_;  // ... and that name, when short
    std::size_t afterLt_ = std::numeric_limits<std::size_t>::max();  // a tag's name starts here
    bool element_ = false;     // in the start tag of an element whose text is secret
    bool heldSecret_ = false;  // a "key" or "name" named a secret: mask the "value"
    int heldLines_ = 0;
    Recent recent_;
};

}  // namespace mirun::masking

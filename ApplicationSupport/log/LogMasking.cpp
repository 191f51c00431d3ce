#include "ApplicationSupport/log/LogMasking.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>

#include "ApplicationSupport/log/LogMaskingNames.h"
#include "ApplicationSupport/log/LogMaskingWords.h"
#include "ApplicationSupport/log/LogSession.h"
#include "ApplicationSupport/text/FirstCharacters.h"
#include "ApplicationSupport/text/HexDigits.h"
#include "ApplicationSupport/text/JsonText.h"

namespace mirun {
namespace {

static_assert(kMaskedKeptBytes < kMaxLogLineBytes && kMaskedReadBytes > kMaxLogLineBytes);

// A quoted value's quote is written back as it came unless it is longer than this (a hostile
// run of backslashes): then as a plain quote.
constexpr std::size_t kLongestQuote = 8;

// How far a look ahead reads: the words after a secret's name in a sentence, the label of a
// PEM block, the text of a member that names another.
constexpr int kSentenceWords = 6;
constexpr std::size_t kLongestLabel = 64;
constexpr std::size_t kLongestHeldName = 64;
constexpr std::size_t kLongestPairWord = 24;
constexpr std::size_t kLongestUserInfo = 512;

// Values secret by their shape under any name: tokens of services that say what they are by
// their start (at least kPrefixedTokenLength long).
constexpr std::string_view kTokenPrefixes[] = {
    "ya29.",    "ghp_",  "gho_",  "ghu_",  "ghs_",  "ghr_",     "github_pat_", "glpat-",
    "xoxb-",    "xoxp-", "xoxa-", "xoxr-", "xapp-", "sk_live_", "sk_test_",    "rk_live_",
    "rk_test_", "sk-",   "AIza",  "npm_",  "pypi-", "hf_",      "SG.",         "shpat_",
};
constexpr std::size_t kPrefixedTokenLength = 20;
constexpr std::size_t kJwtLength = 24;

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsLineBreak(char c) {
    return c == '\r' || c == '\n';
}

bool IsQuote(char c) {
    return c == '"' || c == '\'';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string PictureSizeText(std::size_t characters) {
    return "<" + std::to_string(characters) + " base64 characters>";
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
bool Closes(std::size_t run, std::size_t opening) {
    return run >= opening && (run - opening) % (2 * (opening + 1)) == 0;
}

// The plain-quote run of a \u0022 after `backslashes` backslashes: each level of a JSON string
// turns pairs into one backslash, and an odd run's last backslash is the \u escape's own.
std::size_t QuoteRunOfUnicodeEscape(std::size_t backslashes) {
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

// The depth of a double quote in strings within strings: 0 for ", 1 for \", 2 for \\\", ...;
// -1 for a run no depth writes.
int QuoteLevel(std::size_t run) {
    int level = 0;
    for (std::size_t r = run; r > 0; r = (r - 1) / 2) {
        if (r % 2 == 0 || level == 7) {
            return -1;
        }
        ++level;
    }
    return level;
}

template <std::size_t N>
bool StartsWithAny(std::string_view text, const std::string_view (&starts)[N]) {
    return std::any_of(std::begin(starts), std::end(starts),
                       [&](std::string_view start) { return text.starts_with(start); });
}

// What a name's characters were, beside how NameReading reads them: enough to tell tokens
// that look like names by their shape.
class RunShape {
public:
    void Add(char c) {
        if (length_ < head_.size()) {
            head_[length_] = c;
        }
        ++length_;
        dots_ += c == '.' ? 1 : 0;
    }
    std::string_view Head() const {
        return std::string_view(head_.data(), std::min(length_, head_.size()));
    }
    // A JWT (or JWE): base64url JSON header "eyJ", and parts between dots.
    bool Jwt() const { return length_ >= kJwtLength && dots_ >= 2 && Head().starts_with("eyJ"); }
    bool PrefixedToken() const {
        return length_ >= kPrefixedTokenLength && StartsWithAny(Head(), kTokenPrefixes);
    }

private:
    std::array<char, 16> head_{};
    std::size_t length_ = 0;
    std::size_t dots_ = 0;
};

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
    MaskedText Run() {
        std::size_t i = 0;
        while (i < limit_ && !full_ && i - copied_ <= Room()) {
            i = Step(i);
        }
        Finish();
        MaskedText result;
        result.bytesRead = read_;
        result.steps = steps_;
        if (!changed_ && stop_ == text_.size()) {
            result.text = std::string(text_);
            return result;
        }
        if (stop_ < text_.size()) {
            out_ += LeftOutNote(text_.size() - stop_);
        }
        result.text = std::move(out_);
        return result;
    }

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
    std::size_t ThaiAt(std::size_t i) {
        if (i + 2 < limit_ && static_cast<unsigned char>(text_[i]) == 0xE0 &&
            (static_cast<unsigned char>(text_[i + 1]) == 0xB8 ||
             static_cast<unsigned char>(text_[i + 1]) == 0xB9) &&
            (static_cast<unsigned char>(text_[i + 2]) & 0xC0) == 0x80) {
            Look(i, i + 3);
            return i + 3;
        }
        if (text_[i] != '\\') {
            return 0;
        }
        const Unit u = UnitAt(i);
        return u.unicode && u.code >= 0x0E00 && u.code <= 0x0E7F ? u.end : 0;
    }

    std::size_t Step(std::size_t i) {
        const Unit u = UnitAt(i);
        if (u.Plain() && IsLineBreak(u.c)) {
            NewLine(true);
            return u.end;
        }
        // "\name" in a string in a string: the "n" is a new line or the name's own letter.
        if (u.letter) {
            if (IsLineBreak(u.c)) {
                NewLine(false);
            }
            return AfterName(u.end - 1, true);
        }
        if (ThaiAt(i) > 0) {
            return AfterThai(i);
        }
        const Unit n = NameUnitAt(i);
        if (IsNameChar(n.c)) {
            return AfterName(n.AsItself() ? i : n.end - 1, false);
        }
        return Passed(u);
    }

    // What a unit outside names tells: quotes open and close strings, "<" opens a tag, ">"
    // ends one (and an element's text follows), "{" "}" end what a member named.
    // Returns where the scan goes on.
    std::size_t Passed(const Unit& u) {
        if (u.c == '"') {
            SeeQuote(u, open_);
            lineHasWord_ = true;
        }
        if (!u.AsItself()) {
            previous_ = 0;
            wordBefore_ = false;
            return u.end;
        }
        std::size_t next = u.end;
        if (u.c == '<') {
            afterLt_ = u.end;
            element_ = false;
        } else if (u.c == '>') {
            // <password>x</password>; <entry key="db.password">x</entry>.
            const bool held = heldSecret_ && !Closing(u);
            heldSecret_ = false;
            if (element_ || held) {
                element_ = false;
                next = MaskElementText(u.end);
                // <setting name="Password"><value>x</value>: the value is a child's.
                heldSecret_ = held && next == u.end;
            }
        } else if (u.c == '{' || u.c == '}') {
            heldSecret_ = false;
        }
        if (u.c == ' ' || u.c == '\t') {
            previous_ = ' ';
        } else {
            previous_ = u.c;
            wordBefore_ = false;
        }
        return next;
    }

    // "/>" ends a tag with no text.
    bool Closing(const Unit& u) const { return u.end >= 2 && text_[u.end - 2] == '/'; }

    // A raw line break a masked value ran over: no string holds one, so none is open after it.
    void PassedOver(const Unit& u) {
        if (u.Plain() && IsLineBreak(u.c)) {
            open_ = 0;
        }
    }

    void NewLine(bool raw) {
        if (raw) {
            open_ = 0;
            if (heldSecret_ && ++heldLines_ > 1) {
                heldSecret_ = false;
            }
            recent_.valid = false;
        }
        lineHasWord_ = false;
        wordBefore_ = false;
        previous_ = 0;
    }

    // Strings open and close by depth; closing one closes every deeper one.
    static void SeeQuote(const Unit& u, unsigned& open) {
        const int level = QuoteLevel(u.quoteRun);
        if (u.c != '"' || level < 0) {
            return;
        }
        const unsigned bit = 1u << level;
        open = (open & bit) ? (open & (bit - 1)) : ((open & (bit - 1)) | bit);
    }

    // The depth of the string the scan is in, or -1.
    int Context() const {
        int level = -1;
        for (unsigned open = open_; open != 0; open >>= 1) {
            ++level;
        }
        return level;
    }

    // The quote that ends the string the scan is in (or an outer one).
    static bool EndsContext(const Unit& u, int context) {
        if (u.c != '"' || context < 0) {
            return false;
        }
        const int level = QuoteLevel(u.quoteRun);
        return level >= 0 && level <= context;
    }

    // A quote that ends the string the scan is in, and what follows it says so (",", "}",
    // ... ): after a quote out of step, a value's opening quote is not taken for an end.
    bool EndsStringHere(const Unit& quote, int context) {
        if (!EndsContext(quote, context)) {
            return false;
        }
        if (quote.end >= limit_) {
            return true;
        }
        const Unit next = UnitAt(quote.end);
        return IsBlank(next.c) ||
               std::string_view(",:;}]>)").find(next.c) != std::string_view::npos;
    }

    // Reads the name at start (plain characters, \uXXXX and %XX escapes) and masks what it
    // opens. Returns where the scan goes on.
    std::size_t AfterName(std::size_t start, bool alsoWithoutFirst) {
        const bool lineStart = !lineHasWord_;
        const bool sentenceStart = previous_ == 0 || previous_ == ' ' || previous_ == '"' ||
                                   previous_ == '\'' || previous_ == '(' || previous_ == '>';
        const bool afterWord = wordBefore_;
        const bool element = start == afterLt_;
        NameReading name;
        NameReading rest;
        RunShape shape;
        RunShape restShape;
        std::size_t digits = 0;
        std::size_t end = start;
        while (end < limit_) {
            const Unit u = NameUnitAt(end);
            if (!IsNameChar(u.c) || !u.AsItself()) {
                break;
            }
            name.Add(u.c);
            shape.Add(u.c);
            if (end != start) {
                rest.Add(u.c);
                restShape.Add(u.c);
            }
            digits += IsDigit(u.c) ? 1 : 0;
            end = u.end;
        }
        name.Finish();
        rest.Finish();
        wordBefore_ = false;
        if (alsoWithoutFirst && rest.Empty()) {
            // Only the letter of \n or \t: a blank, no word.
            previous_ = lineHasWord_ ? ' ' : previous_;
        } else {
            lineHasWord_ = true;
            previous_ = 'a';
        }
        const std::size_t restStart = alsoWithoutFirst ? NextUnit(start) : start;
        // "verification code", "Session ID": a secret named by two words.
        const bool pairSecret = afterWord && PairSecret(name);

        // "wsse:Password": the element's name follows its namespace.
        if (element && end < limit_ && UnitAt(end).c == ':' && UnitAt(end).end < limit_ &&
            IsNameChar(UnitAt(UnitAt(end).end).c)) {
            afterLt_ = UnitAt(end).end;
            return end;
        }
        if (shape.Jwt() || shape.PrefixedToken()) {
            Replace(start, end, kMaskedSecret);
            return end;
        }
        if (alsoWithoutFirst && (restShape.Jwt() || restShape.PrefixedToken())) {
            Replace(restStart, end, kMaskedSecret);
            return end;
        }
        if (name.Whole().ends_with("_____begin")) {
            return MaskPrivateKey(end);
        }
        if (const std::optional<std::size_t> userInfo = UrlUserInfo(end)) {
            return *userInfo;
        }
        if (const std::optional<Member> member = MemberAfter(end)) {
            // "Your security code: 481516".
            return AfterMember(name, rest, alsoWithoutFirst, *member, lineStart, end,
                               pairSecret && !member->quotedName);
        }
        if (element) {
            element_ = IsSecretName(name, extra_) || (heldSecret_ && IsValueHolder(name));
            return end;
        }
        const std::string_view word = name.Whole();
        const std::string_view restWord = alsoWithoutFirst ? rest.Whole() : std::string_view();
        if (word == "bearer" || restWord == "bearer") {
            if (const std::optional<std::size_t> after = MaskBearer(end)) {
                return *after;
            }
        }
        if (word == "basic" || word == "negotiate" || word == "ntlm" || restWord == "basic") {
            return MaskToken68(end);
        }
        if (word == "digest" || restWord == "digest") {
            return MaskDigest(end);
        }
        const bool blankAfter = end < limit_ && (text_[end] == ' ' || text_[end] == '\t');
        if (sentenceStart) {
            const NameReading& said = alsoWithoutFirst ? rest : name;
            if (IsBareCodeWord(said)) {
                MaskRecentValue();  // "481516 is your Instagram code"
            }
            if (said.Secret() || pairSecret) {
                MaskRecentValue();
                if (blankAfter) {
                    return SentenceValue(end, false, false, said.Secret() ? &said : nullptr);
                }
            } else if (IsBareCodeWord(said) && blankAfter) {
                return SentenceValue(end, false, true, nullptr);
            }
        }
        NoteRecent(start, end, digits, word);
        previousWord_ = word.size() <= kLongestPairWord ? std::string(word) : std::string();
        wordBefore_ = blankAfter;
        return end;
    }

    // A word that ends a two-word name ("code", "id") after the word before it.
    bool PairSecret(const NameReading& name) const {
        const std::string_view last = name.Squashed();
        if (previousWord_.empty() || (!IsBareCodeWord(name) && last != "id" && last != "codes")) {
            return false;
        }
        return ReadNameOf(previousWord_ + "_" + std::string(name.Whole())).Secret();
    }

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

    std::optional<Member> MemberAfter(std::size_t afterName) {
        Member member;
        member.open = open_;
        std::size_t i = afterName;
        // "password ": a blank before the name's closing quote.
        const std::size_t afterBlanks = SkipBlanks(i, false);
        if (afterBlanks > i && afterBlanks < limit_ && UnitAt(afterBlanks).c == '"') {
            i = afterBlanks;
        }
        while (i < limit_) {
            const Unit u = UnitAt(i);
            if (!IsQuote(u.c)) {
                break;
            }
            if (!member.quotedName && u.c == '"' && u.end - i <= kLongestQuote) {
                const std::string quote(text_.substr(i, u.end - i));
                member.maskedText = quote + kMaskedSecret + quote;
            }
            SeeQuote(u, member.open);
            member.quotedName = true;
            i = u.end;
        }
        // PHP's print_r: "[password] => x".
        if (!member.quotedName && i < limit_ && UnitAt(i).c == ']') {
            i = UnitAt(i).end;
        }
        const std::size_t beforeBlanks = i;
        i = !member.quotedName && i == afterName ? afterBlanks : SkipBlanks(i, member.quotedName);
        if (i >= limit_) {
            return std::nullopt;
        }
        member.blankBefore = i > beforeBlanks;
        const Unit separator = UnitAt(i);
        if (separator.c != ':' && separator.c != '=') {
            return std::nullopt;
        }
        member.separator = separator.c;
        member.afterSeparator = separator.end;
        // "=>" and ":=".
        if (member.afterSeparator < limit_) {
            const Unit next = UnitAt(member.afterSeparator);
            if ((separator.c == '=' && next.c == '>') || (separator.c == ':' && next.c == '=')) {
                member.afterSeparator = next.end;
            }
        }
        return member;
    }

    std::size_t AfterMember(const NameReading& name, const NameReading& rest, bool alsoWithoutFirst,
                            const Member& member, bool lineStart, std::size_t end,
                            bool qualifiedCode) {
        const bool held = heldSecret_ && IsValueHolder(name);
        const bool secret = IsSecretName(name, extra_) || qualifiedCode ||
                            (alsoWithoutFirst && !rest.Empty() && IsSecretName(rest, extra_)) ||
                            held ||
                            // OAuth's code in a redirect's query or a form.
                            (IsBareCodeWord(name) && member.separator == '=' && !member.quotedName);
        if (IsNameHolder(name) && !held) {
            if (const std::optional<bool> namesSecret = HeldName(member)) {
                if (*namesSecret) {
                    heldSecret_ = true;
                    heldLines_ = 0;
                }
                return end;
            }
        }
        if (held) {
            heldSecret_ = false;
        }
        if (secret || IsPictureName(name)) {
            open_ = member.open;
            return MaskValue(member, !secret, lineStart, name.SecretByPlural());
        }
        return end;
    }

    // The value of a member that may name another ("key", "name"): whether it names a secret;
    // nothing when it reads as no name at all (digits in a key are a key's own value).
    std::optional<bool> HeldName(const Member& member) {
        std::size_t i = SkipBlanks(member.afterSeparator, false);
        if (i >= limit_) {
            return std::nullopt;
        }
        const Unit first = UnitAt(i);
        const bool quoted = IsQuote(first.c);
        if (quoted) {
            i = first.end;
        }
        NameReading held;
        for (std::size_t count = 0; i < limit_ && count <= kLongestHeldName; ++count) {
            const Unit u = UnitAt(i);
            if (quoted && u.c == first.c && Closes(u.quoteRun, first.quoteRun)) {
                held.Finish();
                return held.Secret();
            }
            if (!IsNameChar(u.c) && u.c != ' ' && u.c != ':') {
                break;
            }
            if (IsDigit(u.c)) {
                return std::nullopt;
            }
            held.Add(u.c);
            i = u.end;
        }
        if (quoted || held.Empty()) {
            return std::nullopt;
        }
        held.Finish();
        return held.Secret();
    }

    // Masks a member's value. Returns where the scan goes on.
    std::size_t MaskValue(const Member& member, bool picture, bool lineStart, bool countable) {
        // A header's or form's value is on its line (or on the header's folded next one); only
        // JSON may put it on a later line. Reading on would take the next line's own name (a
        // header's) for the value and leave that header's folded lines bare.
        std::size_t i = SkipBlanks(member.afterSeparator, false);
        // "check your pin= and retry": nothing after "=" in a sentence.
        if (!member.quotedName && member.separator == '=' && !member.blankBefore &&
            i > member.afterSeparator && !lineStart) {
            return member.afterSeparator;
        }
        bool laterLine = false;
        if (i < limit_ && IsLineBreak(UnitAt(i).c)) {
            const std::size_t next = AfterLineBreak(i);
            if (member.quotedName) {
                i = SkipBlanks(next, true);
                laterLine = true;
            } else if (member.separator == ':' && IndentedAt(next)) {
                i = SkipBlanks(next, false);
            } else {
                return i;
            }
        }
        if (i >= limit_) {
            return i;
        }
        const int context = Context();
        const std::size_t valueStart = i;
        const Unit first = UnitAt(valueStart);
        if (!member.quotedName && EndsStringHere(first, context)) {
            return valueStart;  // "the token:" at a string's end
        }
        if (IsQuote(first.c)) {
            return MaskQuoted(valueStart, first, picture);
        }
        if (picture || (countable && IsDigit(first.c))) {
            return valueStart;  // only text values are pictures; prompt_tokens: 12 is a count
        }
        // A line's value ("userPassword: {SSHA}x") runs to its end below.
        if (first.Plain() && (first.c == '[' || first.c == '{') &&
            (member.quotedName || !lineStart)) {
            const std::size_t end = BracketEnd(valueStart);
            Replace(valueStart, end, member.maskedText);
            return end;
        }
        if (Literal(valueStart)) {
            return valueStart;  // "otp_sent":true
        }
        if (member.quotedName) {
            // On a later line it may as well be a header: masked to that line's end.
            const std::size_t end =
                laterLine ? LineEnd(valueStart, false, context) : JsonBareEnd(valueStart);
            if (end > valueStart) {
                Replace(valueStart, end, member.maskedText);
            }
            return end;
        }
        const bool form = member.separator == '=';
        if (lineStart) {
            // "password: too short" says how it is, not what; the scan reads on.
            if ((!form || member.blankBefore) &&
                StopWordAt(valueStart, WordEnd(valueStart, false, context))) {
                return valueStart;
            }
            // A header's, setting's or line's value runs to its line's end, a form value to
            // its "&" or the blank before the next pair ("pin=1 card=2").
            const std::size_t end =
                form ? PairsEnd(valueStart, context) : LineEnd(valueStart, false, context);
            const std::size_t secretStart = AfterScheme(valueStart, end);
            if (end > secretStart) {
                Replace(secretStart, end, kMaskedSecret);
            }
            return end;
        }
        // In a sentence the value is a word, of a scheme's token after the scheme.
        const std::size_t scheme = AfterScheme(valueStart, limit_);
        if (scheme > valueStart && LowerWord(valueStart, scheme) == "digest ") {
            const std::size_t end = LineEnd(valueStart, form, context);
            Replace(scheme, end, kMaskedSecret);
            return end;
        }
        const std::size_t end = WordEnd(scheme, form, context);
        if (scheme == valueStart && (member.separator == ':' || member.blankBefore) &&
            StopWordAt(valueStart, end)) {
            return end;
        }
        if (end > scheme) {
            Replace(scheme, end, kMaskedSecret);
        }
        return end;
    }

    // true, false or null, then no more of a word.
    bool Literal(std::size_t i) {
        for (const std::string_view literal : {"true", "false", "null"}) {
            const std::size_t end = i + literal.size();
            if (text_.substr(i, literal.size()) == literal &&
                (end >= limit_ || !IsNameChar(text_[end]))) {
                Look(i, end);
                return true;
            }
        }
        return false;
    }

    std::string LowerWord(std::size_t begin, std::size_t end) const {
        std::string word(text_.substr(begin, end - begin));
        std::transform(word.begin(), word.end(), word.begin(), [](char c) {
            return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        });
        return word;
    }

    bool StopWordAt(std::size_t begin, std::size_t end) {
        SentenceWord word;
        for (std::size_t i = begin; i < end && i - begin <= kLongestLabel; ++i) {
            word.AddByte(static_cast<unsigned char>(text_[i]));
        }
        Look(begin, std::min(end, begin + kLongestLabel));
        return word.Stop();
    }

    std::size_t MaskQuoted(std::size_t valueStart, const Unit& quote, bool picture) {
        const QuotedText quoted = QuotedEnd(quote);
        std::string quoteText(text_.substr(valueStart, quote.end - valueStart));
        if (quoteText.size() > kLongestQuote) {
            quoteText = std::string(1, quote.c);
        }
        const std::string inner =
            picture ? PictureSizeText(quoted.innerEnd - quote.end) : std::string(kMaskedSecret);
        Replace(valueStart, quoted.end, quoteText + inner + quoteText);
        return quoted.end;
    }

    // The end of an array or object value: its matching bracket, quoted texts skipped; the
    // head's end when it is cut off, or when a quoted text in it is followed by anything but
    // ":", ",", "]" or "}": its quotes are then out of step, and a bracket found after that
    // could end the value inside a later member's. Counted, not recursed.
    std::size_t BracketEnd(std::size_t i) {
        std::size_t depth = 0;
        while (i < limit_) {
            const Unit u = UnitAt(i);
            if (IsQuote(u.c)) {
                i = SkipBlanks(QuotedEnd(u).end, true);
                if (i < limit_ &&
                    std::string_view(":,]}").find(UnitAt(i).c) == std::string_view::npos) {
                    return limit_;
                }
                continue;
            }
            if (u.Plain() && (u.c == '[' || u.c == '{')) {
                ++depth;
            } else if (u.Plain() && (u.c == ']' || u.c == '}') && --depth == 0) {
                return u.end;
            }
            PassedOver(u);
            i = u.end;
        }
        return limit_;
    }

    struct QuotedText {
        std::size_t innerEnd = 0;
        std::size_t end = 0;
    };

    // Where a quoted text that opened with `quote` ends: at its closing quote; at the head's end
    // when it is cut off or meets a raw line break, which no JSON or header text holds (the
    // quote after it would open some other text, e.g. of a secret header).
    QuotedText QuotedEnd(const Unit& quote) {
        std::size_t i = quote.end;
        while (i < limit_) {
            const Unit u = UnitAt(i);
            if (u.c == quote.c && Closes(u.quoteRun, quote.quoteRun)) {
                return {i, u.end};
            }
            if (u.Plain() && IsLineBreak(u.c)) {
                break;
            }
            i = u.end;
        }
        return {limit_, limit_};
    }

    // A number, a literal or a cut JSON text after a quoted name.
    std::size_t JsonBareEnd(std::size_t i) {
        const std::string_view stops = ",;&}]\r\n<>";
        while (i < limit_) {
            const Unit u = UnitAt(i);
            if (IsQuote(u.c) || (u.Plain() && stops.find(u.c) != std::string_view::npos)) {
                return i;
            }
            i = u.end;
        }
        return limit_;
    }

    // Blanks, raw or escaped; line breaks only with acrossLines.
    std::size_t SkipBlanks(std::size_t i, bool acrossLines) {
        while (i < limit_) {
            const Unit u = UnitAt(i);
            if (!IsBlank(u.c) || (!acrossLines && IsLineBreak(u.c))) {
                break;
            }
            i = u.end;
        }
        return i;
    }

    // After the line break at i ("\r\n" is one).
    std::size_t AfterLineBreak(std::size_t i) {
        const Unit u = UnitAt(i);
        if (u.c == '\r' && u.end < limit_ && UnitAt(u.end).c == '\n') {
            return UnitAt(u.end).end;
        }
        return u.end;
    }

    // A header's line goes on when the next one starts indented (folded), unless it starts a
    // member of its own (YAML's "  host: db").
    bool IndentedAt(std::size_t i) {
        if (i >= limit_ || (UnitAt(i).c != ' ' && UnitAt(i).c != '\t')) {
            return false;
        }
        std::size_t j = SkipBlanks(i, false);
        const std::size_t name = j;
        while (j < limit_ && j - name <= kLongestHeldName) {
            const Unit u = UnitAt(j);
            if (!IsNameChar(u.c) || !u.AsItself()) {
                break;
            }
            j = u.end;
        }
        return !(j > name && j < limit_ && UnitAt(j).c == ':');
    }

    // "&" or \u0026 (as .NET writes it in a string) ends a form value; no other escape of it.
    static bool EndsForm(const Unit& u) { return u.c == '&' && u.AsItself(); }

    // The end of a header's value: its line's end, where the next line is not indented (a
    // folded header goes on), or the end of the string it stands in; with atAmpersand, a form
    // value's "&" ends it too.
    std::size_t LineEnd(std::size_t i, bool atAmpersand, int context) {
        while (i < limit_) {
            const Unit u = UnitAt(i);
            if ((atAmpersand && EndsForm(u)) || EndsContext(u, context)) {
                return i;
            }
            if (IsLineBreak(u.c)) {
                const std::size_t next = AfterLineBreak(i);
                if (atAmpersand || !IndentedAt(next)) {
                    return i;
                }
                PassedOver(u);
                i = next;
                continue;
            }
            i = u.end;
        }
        return limit_;
    }

    // The end of a value in "a=1 b=2" or "a=1&b=2", or of "a=x y" (to the line's end).
    std::size_t PairsEnd(std::size_t i, int context) {
        while (true) {
            i = WordEnd(i, true, context);
            if (i >= limit_ || (text_[i] != ' ' && text_[i] != '\t')) {
                return i;
            }
            std::size_t j = i;
            while (j < limit_ && (text_[j] == ' ' || text_[j] == '\t')) {
                ++j;
            }
            const std::size_t name = j;
            while (j < limit_ && IsNameChar(text_[j]) && j - name <= kLongestHeldName) {
                ++j;
            }
            Look(i, j);
            if (j > name && j < limit_ && (text_[j] == '=' || text_[j] == ':')) {
                return i;
            }
            i = j;
        }
    }

    // The end of a word in a sentence: a blank, the line's end or the end of the string it
    // stands in; with atAmpersand a form value's "&" too. Anything else is the word's own, so a
    // secret with punctuation in it goes whole.
    std::size_t WordEnd(std::size_t i, bool atAmpersand, int context) {
        while (i < limit_) {
            const Unit u = UnitAt(i);
            if (IsBlank(u.c) || (atAmpersand && EndsForm(u)) || EndsContext(u, context)) {
                return i;
            }
            i = u.end;
        }
        return limit_;
    }

    // A header keeps its scheme ("Authorization: Bearer ***").
    std::size_t AfterScheme(std::size_t valueStart, std::size_t end) {
        std::size_t i = valueStart;
        while (i < end && i < limit_ && i - valueStart < 9 &&
               ((text_[i] >= 'A' && text_[i] <= 'Z') || (text_[i] >= 'a' && text_[i] <= 'z'))) {
            ++i;
        }
        Look(valueStart, i);
        const std::string word = LowerWord(valueStart, i);
        const bool scheme = word == "bearer" || word == "basic" || word == "digest" ||
                            word == "token" || word == "negotiate" || word == "ntlm";
        return scheme && i + 1 < end && i < limit_ && text_[i] == ' ' ? i + 1 : valueStart;
    }

    // "Bearer" and blanks, then the token up to the next blank, quote, comma, semicolon or
    // backslash; not an auth-param (Bearer realm="..."). Nothing when a plain word follows: the
    // sentence rules read it.
    std::optional<std::size_t> MaskBearer(std::size_t afterWord) {
        std::size_t i = afterWord;
        while (i < limit_ && (text_[i] == ' ' || text_[i] == '\t')) {
            ++i;
        }
        std::size_t end = i;
        bool param = false;
        if (i > afterWord) {
            while (end < limit_ && !IsBlank(text_[end]) &&
                   std::string_view("\"',;\\").find(text_[end]) == std::string_view::npos) {
                param = param || (text_[end] == '=' && end + 1 < limit_ && text_[end + 1] == '"');
                ++end;
            }
        }
        Look(afterWord, end);
        // "Bearer token is missing": a short lower-case word is no token.
        const std::string_view word = text_.substr(i, end - i);
        const bool plainWord =
            word.size() <= 8 &&
            std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; });
        if (plainWord && end > i) {
            return std::nullopt;
        }
        if (end > i && !param) {
            Replace(i, end, kMaskedSecret);
        }
        return end;
    }

    // "Basic" and the like anywhere: a token68 after it that no word is (a digit, "+", "/",
    // "=" or mixed case).
    std::size_t MaskToken68(std::size_t afterWord) {
        std::size_t i = afterWord;
        while (i < limit_ && text_[i] == ' ') {
            ++i;
        }
        if (i == afterWord) {
            return afterWord;
        }
        std::size_t end = i;
        bool upper = false;
        bool lower = false;
        bool other = false;
        while (end < limit_) {
            const char c = text_[end];
            if (c >= 'A' && c <= 'Z') {
                upper = true;
            } else if (c >= 'a' && c <= 'z') {
                lower = true;
            } else if (IsDigit(c) || std::string_view("+/=").find(c) != std::string_view::npos) {
                other = true;
            } else if (std::string_view("-._~").find(c) == std::string_view::npos) {
                break;
            }
            ++end;
        }
        Look(afterWord, end);
        if (end - i >= 8 && (other || (upper && lower && end - i >= 12))) {
            Replace(i, end, kMaskedSecret);
            return end;
        }
        return i;
    }

    // "Digest" with its parameters (username="...", response="..."): to the line's end.
    std::size_t MaskDigest(std::size_t afterWord) {
        if (afterWord >= limit_ || text_[afterWord] != ' ') {
            return afterWord;
        }
        std::size_t i = afterWord + 1;
        while (i < limit_ && IsNameChar(text_[i]) && i - afterWord <= kLongestLabel) {
            ++i;
        }
        Look(afterWord, i);
        if (i == afterWord + 1 || i >= limit_ || text_[i] != '=') {
            return afterWord + 1;
        }
        const std::size_t end = LineEnd(afterWord + 1, false, Context());
        Replace(afterWord + 1, end, kMaskedSecret);
        return end;
    }

    // After "-----BEGIN": a private key's block is masked to its END line (or the head's end);
    // its BEGIN and END lines stay.
    std::size_t MaskPrivateKey(std::size_t afterBegin) {
        std::string label;
        std::size_t i = afterBegin;
        while (i < limit_ && label.size() < kLongestLabel) {
            const Unit u = UnitAt(i);
            if (u.c == '-' || IsLineBreak(u.c)) {
                break;
            }
            label += u.c;
            i = u.end;
        }
        std::size_t dashes = 0;
        while (i < limit_ && dashes < 5 && UnitAt(i).c == '-') {
            i = UnitAt(i).end;
            ++dashes;
        }
        if (dashes < 5 || label.find("PRIVATE KEY") == std::string::npos) {
            return afterBegin;
        }
        const std::size_t body = i;
        std::size_t run = 0;
        std::size_t runStart = 0;
        while (i < limit_) {
            const Unit u = UnitAt(i);
            if (u.c == '-') {
                runStart = run == 0 ? i : runStart;
                ++run;
            } else {
                if (run >= 5 && u.c == 'E' && i + 2 < limit_ && text_.substr(i, 3) == "END") {
                    Replace(body, runStart, kMaskedSecret);
                    return runStart;
                }
                run = 0;
            }
            PassedOver(u);
            i = u.end;
        }
        Replace(body, limit_, kMaskedSecret);
        return limit_;
    }

    // After a scheme's name: "://user:password@host" keeps the user and masks the password.
    std::optional<std::size_t> UrlUserInfo(std::size_t afterScheme) {
        std::size_t i = afterScheme;
        for (const char expected : {':', '/', '/'}) {
            if (i >= limit_ || UnitAt(i).c != expected) {
                return std::nullopt;
            }
            i = UnitAt(i).end;
        }
        const std::size_t authority = i;
        std::optional<std::size_t> colon;
        std::optional<std::size_t> at;
        while (i < limit_ && i - authority <= kLongestUserInfo) {
            const Unit u = UnitAt(i);
            if (IsBlank(u.c) || IsQuote(u.c) ||
                std::string_view("/?#<>").find(u.c) != std::string_view::npos) {
                break;
            }
            if (u.c == ':' && !colon) {
                colon = u.end;
            } else if (u.c == '@') {
                at = i;
            }
            i = u.end;
        }
        if (!at || !colon || *colon > *at) {
            return authority;
        }
        if (*at > *colon) {
            Replace(*colon, *at, kMaskedSecret);
        }
        return *at;
    }

    // The text of an element whose name is secret: to the next tag (a CDATA section whole).
    std::size_t MaskElementText(std::size_t i) {
        std::size_t end = i;
        bool blank = true;
        if (text_.substr(i, 9) == "<![CDATA[") {
            const std::size_t close = text_.find("]]>", i);
            end = close == std::string_view::npos || close >= limit_ ? limit_ : close + 3;
            Look(i, end);
            blank = false;
        } else {
            while (end < limit_) {
                const Unit u = UnitAt(end);
                if (u.c == '<' && u.AsItself()) {
                    break;
                }
                blank = blank && IsBlank(u.c);
                PassedOver(u);
                end = u.end;
            }
        }
        if (blank) {
            return i;
        }
        Replace(i, end, kMaskedSecret);
        return end;
    }

    // A run of Thai characters: a label of a secret masks the value that follows it.
    std::size_t AfterThai(std::size_t i) {
        SentenceWord word;
        std::size_t end = i;
        while (end < limit_) {
            const std::size_t next = ThaiAt(end);
            if (next == 0) {
                break;
            }
            if (next - end == 3 && text_[end] != '\\') {
                for (std::size_t k = end; k < next; ++k) {
                    word.AddByte(static_cast<unsigned char>(text_[k]));
                }
            } else {
                word.AddCode(UnitAt(end).code);
            }
            end = next;
        }
        lineHasWord_ = true;
        previous_ = ' ';
        wordBefore_ = false;
        if (!word.ThaiSecret()) {
            return end;
        }
        MaskRecentValue();
        // "รหัสผ่าน: x": the word after a colon whatever it is.
        const std::size_t colon = SkipBlanks(end, false);
        if (colon < limit_ && (UnitAt(colon).c == ':' || UnitAt(colon).c == '=')) {
            return SentenceValue(UnitAt(colon).end, true, false, nullptr);
        }
        return SentenceValue(end, word.Forcing(), false, nullptr);
    }

    // The words after a secret's name in a sentence: the first that looks like a value (or any
    // but a stop word after "is", ":" and the like) is masked; words that stand between are
    // passed. codeOnly: only four to eight digits ("Use code 123456"). Reads at most a few
    // words and goes on after them.
    // said: the secret's name, which the next word may turn into an ordinary name ("Token
    // Count: 5", "password policy").
    std::size_t SentenceValue(std::size_t i, bool forced, bool codeOnly, const NameReading* said) {
        const int context = Context();
        for (int words = 0; words < kSentenceWords; ++words) {
            while (i < limit_ && (text_[i] == ' ' || text_[i] == '\t')) {
                Look(i, i + 1);
                ++i;
            }
            if (i >= limit_) {
                return i;
            }
            const Unit first = UnitAt(i);
            if (IsLineBreak(first.c) || EndsStringHere(first, context)) {
                return i;
            }
            if (IsQuote(first.c)) {
                // A quoted name ("password , "token":...) is the scan's to read.
                const std::size_t after = SkipBlanks(QuotedEnd(first).end, false);
                if (codeOnly ||
                    (after < limit_ && (UnitAt(after).c == ':' || UnitAt(after).c == '='))) {
                    return i;
                }
                return MaskQuoted(i, first, false);
            }
            const std::size_t start = i;
            SentenceWord word;
            std::optional<NameReading> phrase;
            if (said != nullptr && words == 0 && !said->WholeSecret()) {
                phrase = *said;
                phrase->Add(' ');
            }
            // A quote in the word, or a ":" or "=" inside it, makes it text of some other shape.
            bool structured = false;
            bool separatorBefore = false;
            while (i < limit_) {
                const Unit u = UnitAt(i);
                if (IsBlank(u.c) || EndsContext(u, context)) {
                    break;
                }
                structured = structured || IsQuote(u.c) || separatorBefore;
                separatorBefore = u.c == ':' || u.c == '=';
                if (phrase) {
                    phrase->Add(IsNameChar(u.c) ? u.c : ' ');
                }
                if (u.Plain()) {
                    word.AddByte(static_cast<unsigned char>(text_[i]));
                } else {
                    word.AddCode(u.code);
                }
                i = u.end;
            }
            if (phrase) {
                phrase->Finish();
                if (!phrase->Secret()) {
                    return start;
                }
            }
            if (structured) {
                if (!codeOnly && (forced || word.LooksLikeValue())) {
                    Replace(start, i, kMaskedSecret);
                    return i;
                }
                return start;  // the scan reads it: "password x"pin":"abcd""
            }
            if (codeOnly) {
                if (word.BareCode()) {
                    Replace(start, i, kMaskedSecret);
                    return i;
                }
                if (!word.Forcing() && !word.Filler()) {
                    return start;
                }
                continue;
            }
            if (word.Stop()) {
                return i;  // "is incorrect: 3 tries left"
            }
            if (word.Forcing()) {
                forced = true;
                continue;
            }
            if (forced && word.Preposition()) {
                forced = false;  // "password is for development use"
                continue;
            }
            if (word.LooksLikeValue() || (forced && !word.Filler())) {
                Replace(start, i, kMaskedSecret);
                return i;
            }
        }
        return i;
    }

    // "123456 is your verification code": a value said before the secret's name.
    void NoteRecent(std::size_t start, std::size_t end, std::size_t digits, std::string_view word) {
        if (digits >= 4 && digits <= 10 && end - start <= digits + 2) {
            recent_ = {start, end, 0, false, true};
        } else if (recent_.valid) {
            recent_.sawIs = recent_.sawIs || word == "is" || word == "as";
            recent_.valid = ++recent_.words <= kSentenceWords + 1;
        }
    }

    void MaskRecentValue() {
        if (recent_.valid && recent_.sawIs && recent_.start >= copied_) {
            Replace(recent_.start, recent_.end, kMaskedSecret);
        }
        recent_.valid = false;
    }

    std::size_t Room() const { return kept_ > out_.size() ? kept_ - out_.size() : 0; }

    // Copies the text up to `end` as it came, as far as the kept bytes allow; false when they
    // ran out (the head then stops at a character's start).
    bool CopyUpTo(std::size_t end) {
        const std::size_t room = Room();
        if (end - copied_ <= room) {
            out_.append(text_.substr(copied_, end - copied_));
            copied_ = end;
            return true;
        }
        const std::size_t cut = CharacterStartAtOrBefore(text_, copied_ + room, copied_);
        out_.append(text_.substr(copied_, cut - copied_));
        copied_ = cut;
        stop_ = cut;
        full_ = true;
        return false;
    }

    void Replace(std::size_t begin, std::size_t end, std::string_view with) {
        if (full_ || begin < copied_ || !CopyUpTo(begin)) {
            return;
        }
        out_.append(with);
        copied_ = end;
        changed_ = true;
        if (out_.size() >= kept_) {
            stop_ = end;
            full_ = true;
        }
    }

    void Finish() {
        if (full_) {
            return;
        }
        // A head cut inside a character leaves the whole character out.
        const std::size_t end = CharacterStartAtOrBefore(text_, limit_, copied_);
        if (CopyUpTo(end)) {
            stop_ = end;
        }
    }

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

}  // namespace

bool IsSecretKey(std::string_view key) {
    return IsSecretName(ReadNameOf(key), {});
}

MaskedText MaskSecretsWithin(std::string_view text, const std::vector<std::string>& extraSecretKeys,
                             std::size_t readBytes, std::size_t keptBytes) {
    return Masker(text, extraSecretKeys, readBytes, keptBytes).Run();
}

std::string MaskSecretsForLog(std::string_view text,
                              const std::vector<std::string>& extraSecretKeys) {
    return MaskSecretsWithin(text, extraSecretKeys, kMaskedReadBytes, kMaskedKeptBytes).text;
}

std::string UrlForLog(std::string_view url) {
    std::string_view rest = url;
    std::string scheme;
    if (auto pos = rest.find("://"); pos != std::string_view::npos) {
        scheme = std::string(rest.substr(0, pos + 3));
        rest.remove_prefix(pos + 3);
    }
    rest = rest.substr(0, rest.find_first_of("?#"));
    const auto authorityEnd = std::min(rest.find('/'), rest.size());
    if (auto at = rest.substr(0, authorityEnd).rfind('@'); at != std::string_view::npos) {
        rest.remove_prefix(at + 1);
    }
    return scheme + std::string(rest);
}

std::string SecretReplyForLog(std::string_view reply) {
    if (IsWellFormedJson(reply)) {
        return MaskSecretsForLog(reply);
    }
    return "<" + std::to_string(reply.size()) + " characters>";
}

std::string PictureForLog(std::string_view base64) {
    return PictureSizeText(base64.size());
}

}  // namespace mirun

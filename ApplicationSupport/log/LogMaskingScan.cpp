#include "ApplicationSupport/log/LogMaskingScan.h"

#include "ApplicationSupport/text/FirstCharacters.h"

namespace mirun::masking {
namespace {

// Values secret by their shape under any name: tokens of services that say what they are by
// their start (at least kPrefixedTokenLength long).
constexpr std::string_view kTokenPrefixes[] = {
    "ya29.",    "ghp_",  "gho_",  "ghu_",  "ghs_",  "ghr_",     "github_pat_", "glpat-",
    "xoxb-",    "xoxp-", "xoxa-", "xoxr-", "xapp-", "sk_live_", "sk_test_",    "rk_live_",
    "rk_test_", "sk-",   "AIza",  "npm_",  "pypi-", "hf_",      "SG.",         "shpat_",
};
constexpr std::size_t kPrefixedTokenLength = 20;
constexpr std::size_t kJwtLength = 24;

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

}  // namespace

// One pass over the head; every character is looked at a bounded number of times. The
// scan ends where the text waiting to be copied no longer fits the kept bytes.
MaskedText Masker::Run() {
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
    result.leftOut = text_.size() - stop_;
    result.text = std::move(out_);
    return result;
}

// A Thai character at i, raw UTF-8 or \u0Exx: its end, else 0.
std::size_t Masker::ThaiAt(std::size_t i) {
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

std::size_t Masker::Step(std::size_t i) {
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
std::size_t Masker::Passed(const Unit& u) {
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

// A raw line break a masked value ran over: no string holds one, so none is open after it.
void Masker::PassedOver(const Unit& u) {
    if (u.Plain() && IsLineBreak(u.c)) {
        open_ = 0;
    }
}

void Masker::NewLine(bool raw) {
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
void Masker::SeeQuote(const Unit& u, unsigned& open) {
    const int level = QuoteLevel(u.quoteRun);
    if (u.c != '"' || level < 0) {
        return;
    }
    const unsigned bit = 1u << level;
    open = (open & bit) ? (open & (bit - 1)) : ((open & (bit - 1)) | bit);
}

// The depth of the string the scan is in, or -1.
int Masker::Context() const {
    int level = -1;
    for (unsigned open = open_; open != 0; open >>= 1) {
        ++level;
    }
    return level;
}

// The quote that ends the string the scan is in (or an outer one).
bool Masker::EndsContext(const Unit& u, int context) {
    if (u.c != '"' || context < 0) {
        return false;
    }
    const int level = QuoteLevel(u.quoteRun);
    return level >= 0 && level <= context;
}

// A quote that ends the string the scan is in, and what follows it says so (",", "}",
// ... ): after a quote out of step, a value's opening quote is not taken for an end.
bool Masker::EndsStringHere(const Unit& quote, int context) {
    if (!EndsContext(quote, context)) {
        return false;
    }
    if (quote.end >= limit_) {
        return true;
    }
    const Unit next = UnitAt(quote.end);
    return IsBlank(next.c) || std::string_view(",:;}]>)").find(next.c) != std::string_view::npos;
}

// Reads the name at start (plain characters, \uXXXX and %XX escapes) and masks what it
// opens. Returns where the scan goes on.
std::size_t Masker::AfterName(std::size_t start, bool alsoWithoutFirst) {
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
        if (alsoWithoutFirst && end != start) {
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
bool Masker::PairSecret(const NameReading& name) const {
    const std::string_view last = name.Squashed();
    if (previousWord_.empty() || (!IsBareCodeWord(name) && last != "id" && last != "codes")) {
        return false;
    }
    return ReadNameOf(previousWord_ + "_" + std::string(name.Whole())).Secret();
}

// Copies the text up to `end` as it came, as far as the kept bytes allow; false when they
// ran out (the head then stops at a character's start).
bool Masker::CopyUpTo(std::size_t end) {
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

void Masker::Replace(std::size_t begin, std::size_t end, std::string_view with) {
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

void Masker::Finish() {
    if (full_) {
        return;
    }
    // A head cut inside a character leaves the whole character out.
    const std::size_t end = CharacterStartAtOrBefore(text_, limit_, copied_);
    if (CopyUpTo(end)) {
        stop_ = end;
    }
}

}  // namespace mirun::masking

#include "ApplicationSupport/log/LogMaskingScan.h"

#include "ApplicationSupport/log/LogMaskingWords.h"

namespace mirun::masking {

std::optional<Masker::Member> Masker::MemberAfter(std::size_t afterName) {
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

std::size_t Masker::AfterMember(const NameReading& name, const NameReading& rest,
                                bool alsoWithoutFirst, const Member& member, bool lineStart,
                                std::size_t end, bool pairSecret) {
    const bool held = heldSecret_ && IsValueHolder(name);
    const bool secret = IsSecretName(name, extra_) || pairSecret ||
                        (alsoWithoutFirst && !rest.Empty() && IsSecretName(rest, extra_)) || held ||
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
std::optional<bool> Masker::HeldName(const Member& member) {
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
std::size_t Masker::MaskValue(const Member& member, bool picture, bool lineStart, bool countable) {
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
    const std::size_t lineBreak = i;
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
    if (first.Plain() && (first.c == '[' || first.c == '{') && (member.quotedName || !lineStart)) {
        const std::size_t end = BracketEnd(valueStart);
        Replace(valueStart, end, member.maskedText);
        return end;
    }
    if (Literal(valueStart)) {
        return valueStart;  // "otp_sent":true
    }
    if (member.quotedName) {
        // On a later line it may as well be a header, a tag or a key block: those the scan
        // reads itself from the line break on (which closes any string), anything else is
        // masked to that line's end.
        if (laterLine && OwnLineAt(valueStart)) {
            return lineBreak;
        }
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
bool Masker::Literal(std::size_t i) {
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

std::string Masker::LowerWord(std::size_t begin, std::size_t end) const {
    std::string word(text_.substr(begin, end - begin));
    std::transform(word.begin(), word.end(), word.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return word;
}

bool Masker::StopWordAt(std::size_t begin, std::size_t end) {
    SentenceWord word;
    for (std::size_t i = begin; i < end && i - begin <= kLongestLabel; ++i) {
        word.AddByte(static_cast<unsigned char>(text_[i]));
    }
    Look(begin, std::min(end, begin + kLongestLabel));
    return word.Stop();
}

std::size_t Masker::MaskQuoted(std::size_t valueStart, const Unit& quote, bool picture) {
    const QuotedText quoted = QuotedEnd(quote);
    // A picture logged by its size already (a text masked before) keeps its size.
    if (picture && IsPictureSizeText(text_.substr(quote.end, quoted.innerEnd - quote.end))) {
        return quoted.end;
    }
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
std::size_t Masker::BracketEnd(std::size_t i) {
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

// Where a quoted text that opened with `quote` ends: at its closing quote; at the head's end
// when it is cut off or meets a raw line break, which no JSON or header text holds (the
// quote after it would open some other text, e.g. of a secret header).
Masker::QuotedText Masker::QuotedEnd(const Unit& quote) {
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
std::size_t Masker::JsonBareEnd(std::size_t i) {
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
std::size_t Masker::SkipBlanks(std::size_t i, bool acrossLines) {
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
std::size_t Masker::AfterLineBreak(std::size_t i) {
    const Unit u = UnitAt(i);
    if (u.c == '\r' && u.end < limit_ && UnitAt(u.end).c == '\n') {
        return UnitAt(u.end).end;
    }
    return u.end;
}

// A header's line goes on when the next one starts indented (folded), unless it starts a
// member of its own (YAML's "  host: db").
bool Masker::IndentedAt(std::size_t i) {
    if (i >= limit_ || (UnitAt(i).c != ' ' && UnitAt(i).c != '\t')) {
        return false;
    }
    const std::size_t name = SkipBlanks(i, false);
    const std::size_t end = NameEnd(name);
    return !(end > name && end < limit_ && UnitAt(end).c == ':');
}

// The end of the name that starts at i (i itself when none does).
std::size_t Masker::NameEnd(std::size_t i) {
    const std::size_t name = i;
    while (i < limit_ && i - name <= kLongestHeldName) {
        const Unit u = UnitAt(i);
        if (!IsNameChar(u.c) || !u.AsItself()) {
            break;
        }
        i = u.end;
    }
    return i;
}

// Text at a line's start that is the scan's own to read: a header or member ("name:",
// "name ="), a tag, or a block's "-----BEGIN" line.
bool Masker::OwnLineAt(std::size_t i) {
    if (i >= limit_) {
        return false;
    }
    const Unit first = UnitAt(i);
    if (first.Plain() && (first.c == '<' || first.c == '-')) {
        return true;
    }
    const std::size_t end = NameEnd(i);
    const std::size_t separator = SkipBlanks(end, false);
    return end > i && separator < limit_ &&
           (UnitAt(separator).c == ':' || UnitAt(separator).c == '=');
}

// The end of a header's value: its line's end, where the next line is not indented (a
// folded header goes on), or the end of the string it stands in; with atAmpersand, a form
// value's "&" ends it too.
std::size_t Masker::LineEnd(std::size_t i, bool atAmpersand, int context) {
    while (i < limit_) {
        const Unit u = UnitAt(i);
        if ((atAmpersand && EndsForm(u)) || EndsContext(u, context)) {
            return i;
        }
        // Only a raw line break ends it: one written \n inside a string might end it between
        // a later member's name and its value.
        if (u.Plain() && IsLineBreak(u.c)) {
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
std::size_t Masker::PairsEnd(std::size_t i, int context) {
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
        if (j > name && j < limit_ && (text_[j] == '=' || text_[j] == ':')) {
            Look(i, j);
            return i;
        }
        // A word of some other shape (quotes, members, tags) is the scan's to read.
        std::size_t k = j;
        while (k < limit_ && k - name <= kLongestHeldName && text_[k] != ' ' && text_[k] != '\t' &&
               !IsLineBreak(text_[k])) {
            if (std::string_view("\"'=:{}[]<>").find(text_[k]) != std::string_view::npos) {
                Look(i, k);
                return i;
            }
            ++k;
        }
        Look(i, j);
        i = j;
    }
}

// The end of a word in a sentence: a raw blank or line break, or the end of the string it
// stands in; with atAmpersand a form value's "&" too. Anything else is the word's own, so a
// secret with punctuation in it goes whole (and a blank written \t inside a string could end it
// between a later member's name and its value).
std::size_t Masker::WordEnd(std::size_t i, bool atAmpersand, int context) {
    while (i < limit_) {
        const Unit u = UnitAt(i);
        if ((u.Plain() && IsBlank(u.c)) || (atAmpersand && EndsForm(u)) ||
            EndsContext(u, context)) {
            return i;
        }
        i = u.end;
    }
    return limit_;
}

// A header keeps its scheme ("Authorization: Bearer ***").
std::size_t Masker::AfterScheme(std::size_t valueStart, std::size_t end) {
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

}  // namespace mirun::masking

#include "ApplicationSupport/log/LogMaskingScan.h"

#include "ApplicationSupport/log/LogMaskingWords.h"

namespace mirun::masking {

// A run of Thai characters: a label of a secret masks the value that follows it.
std::size_t Masker::AfterThai(std::size_t i) {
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
std::size_t Masker::SentenceValue(std::size_t i, bool forced, bool codeOnly,
                                  const NameReading* said) {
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
        // A quote and then ":" or "=": a member stands in the word, whatever its value shows.
        bool quoteSeen = false;
        bool holdsMember = false;
        while (i < limit_) {
            const Unit u = UnitAt(i);
            if ((u.Plain() && IsBlank(u.c)) || EndsContext(u, context)) {
                break;
            }
            structured = structured || IsQuote(u.c) || separatorBefore;
            separatorBefore = u.c == ':' || u.c == '=';
            holdsMember = holdsMember || (quoteSeen && separatorBefore);
            quoteSeen = quoteSeen || IsQuote(u.c);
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
            if (!codeOnly && (forced || (!holdsMember && word.LooksLikeValue()))) {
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
void Masker::NoteRecent(std::size_t start, std::size_t end, std::size_t digits,
                        std::string_view word) {
    if (digits >= 4 && digits <= 10 && end - start <= digits + 2) {
        recent_ = {start, end, 0, false, true};
    } else if (recent_.valid) {
        recent_.sawIs = recent_.sawIs || word == "is" || word == "as";
        recent_.valid = ++recent_.words <= kSentenceWords + 1;
    }
}

void Masker::MaskRecentValue() {
    if (recent_.valid && recent_.sawIs && recent_.start >= copied_) {
        Replace(recent_.start, recent_.end, kMaskedSecret);
    }
    recent_.valid = false;
}

}  // namespace mirun::masking

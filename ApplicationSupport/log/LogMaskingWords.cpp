/*
 * Classifies one whitespace-delimited word of a log sentence for the masking scan. The caller
 * feeds the word's raw UTF-8 bytes through AddByte, or the characters an escape stands for through
 * AddCode, then asks the predicates. Each character updates counts (digits, digit groups, letters,
 * symbols, case) and a lower-cased copy of the first 24 ASCII characters. Thai characters also
 * pass through a sliding window that sets sticky label flags. Stop, Forcing and Filler compare the
 * ASCII copy with the fixed lists below, while LooksLikeValue and BareCode judge the word by its
 * counts.
 */
#include "ApplicationSupport/log/LogMaskingWords.h"

#include <algorithm>

namespace mirun {
namespace {

// Words that say how a secret is, not what it is: a value never follows them.
constexpr std::string_view kStopWords[] = {
    "expired",  "expire",   "expires",    "invalid", "incorrect", "wrong",     "required",
    "missing",  "empty",    "blank",      "null",    "none",      "nil",       "undefined",
    "too",      "not",      "no",         "valid",   "correct",   "blocked",   "locked",
    "sent",     "mismatch", "mismatched", "failed",  "fail",      "ok",        "accepted",
    "rejected", "denied",   "revoked",    "unknown", "verified",  "weak",      "short",
    "must",     "should",   "cannot",     "can't",   "does",      "did",       "and",
    "or",       "in",       "on",         "with",    "without",   "from",      "by",
    "at",       "if",       "when",       "after",   "before",    "because",   "but",
    "please",   "again",    "never",      "only",    "error",     "refreshed", "saved",
    "stored",   "found",    "matches",    "match",   "needed",    "provided",  "supplied",
    "field",    "length",   "policy",     "request",
};

// Words that may stand between a secret's name and its value.
constexpr std::string_view kFillers[] = {
    "has",       "have",      "had",     "been",     "your",         "you",          "ur",
    "the",       "a",         "an",      "my",       "this",         "that",         "new",
    "old",       "temporary", "temp",    "one-time", "onetime",      "code",         "codes",
    "number",    "no.",       "#",       "here",     "below",        "now",          "for",
    "login",     "log-in",    "sign-in", "signin",   "verification", "confirmation", "security",
    "access",    "changed",   "set",     "reset",    "updated",      "generated",    "default",
    "following", "user",      "account", "otp",      "pin",          "password",     "token",
    "passcode",
};

// Words after which the next word is the value.
constexpr std::string_view kForcing[] = {
    "is", "was", "are", "be", "to", "=", ":", ":=", "=>", "-", "is:", "are:", "was:",
};

// Thai labels of secrets (a word may hold one anywhere: กรุณากรอกรหัสผ่าน).
constexpr std::u32string_view kThaiSecretLabels[] = {
    U"รหัสผ่าน",     U"รหัสยืนยัน",     U"รหัสลับ",       U"รหัสพิน",       U"พินโค้ด",  U"รหัสความปลอดภัย",
    U"รหัสครั้งเดียว", U"รหัสเข้าใช้งาน", U"รหัสเข้าสู่ระบบ", U"รหัสเปิดใช้งาน", U"รหัสกู้คืน", U"พาสเวิร์ด",
    U"พาสเวิด",     U"โทเคน",       U"โทเค็น",       U"โอทีพี",        U"คีย์ลับ",
};
// Thai words for "is": the next word is the value.
constexpr std::u32string_view kThaiForcing[] = {U"คือ", U"เป็น", U"ได้แก่"};

// Any of these inside a word makes LooksLikeValue treat it as a secret's value rather than a word.
constexpr std::string_view kSymbols = "@#$%^&*_+=/\\|~<>{}[]";
// Cut from a word's end before a list lookup, and allowed once after the digits of a BareCode.
constexpr std::string_view kTrailing = ".,;:!?)\"'";

// The Thai Unicode block; its characters set thai_ and go to MatchThai.
bool IsThai(char32_t code) {
    return code >= 0x0E00 && code <= 0x0E7F;
}

// Thai digits count like ASCII digits, so a Thai-written PIN is still a number.
bool IsThaiDigit(char32_t code) {
    return code >= 0x0E50 && code <= 0x0E59;
}

}  // namespace

// An ASCII byte drops any unfinished sequence. A continuation byte shifts in 6 bits, and a lead
// byte starts a new sequence, dropping any partial one. A stray continuation or an invalid lead
// adds U+FFFD. Example: 0xE0 0xB8 0xA3 gives 0x0, then 0x38, then (0x38<<6)|0x23 = 0xE23, which is
// a Thai character.
void SentenceWord::AddByte(unsigned char byte) {
    if (byte < 0x80) {
        pendingBytes_ = 0;
        AddCharacter(byte);
    } else if ((byte & 0xC0) == 0x80 && pendingBytes_ > 0) {
        pending_ = (pending_ << 6) | (byte & 0x3F);
        if (--pendingBytes_ == 0) {
            AddCharacter(pending_);
        }
    } else if ((byte & 0xE0) == 0xC0) {
        pending_ = byte & 0x1F;
        pendingBytes_ = 1;
    } else if ((byte & 0xF0) == 0xE0) {
        pending_ = byte & 0x0F;
        pendingBytes_ = 2;
    } else if ((byte & 0xF8) == 0xF0) {
        pending_ = byte & 0x07;
        pendingBytes_ = 3;
    } else {
        pendingBytes_ = 0;
        AddCharacter(0xFFFD);
    }
}

void SentenceWord::AddCode(char32_t code) {
    pendingBytes_ = 0;
    AddCharacter(code);
}

// A "-" right after a digit is neither an "other" nor a group start, so "123-456" ends with 6
// digits, 2 groups and 0 others. mixedCase_ needs an uppercase letter after a lowercase one: "aB"
// counts, "Ab" does not. asciiLength_ keeps counting past the 24-byte buffer, so a value above 24
// tells the lookups that the copy is cut.
void SentenceWord::AddCharacter(char32_t code) {
    ++length_;
    const bool digit = (code >= '0' && code <= '9') || IsThaiDigit(code);
    if (digit) {
        ++digits_;
        if (!previousDigit_) {
            ++digitGroups_;
        }
    } else if (!(code == '-' && previousDigit_)) {
        ++others_;
    }
    previousDigit_ = digit;
    if (code < 0x80) {
        const char c = static_cast<char>(code);
        if (c >= 'a' && c <= 'z') {
            ++letters_;
            lowerSeen_ = true;
        } else if (c >= 'A' && c <= 'Z') {
            ++letters_;
            mixedCase_ = mixedCase_ || lowerSeen_;
        } else if (kSymbols.find(c) != std::string_view::npos) {
            symbol_ = true;
        }
        if (asciiLength_ < ascii_.size()) {
            ascii_[asciiLength_] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        ++asciiLength_;
    } else if (IsThai(code)) {
        thai_ = true;
        MatchThai(code);
    }
    lastCharacter_ = code;
}

// When the window is full, the oldest character is shifted out. Matching with ends_with as each
// character arrives finds a label anywhere in the word, and the flags are never cleared.
void SentenceWord::MatchThai(char32_t code) {
    if (windowLength_ == window_.size()) {
        std::copy(window_.begin() + 1, window_.end(), window_.begin());
        --windowLength_;
    }
    window_[windowLength_++] = code;
    const std::u32string_view recent(window_.data(), windowLength_);
    for (const std::u32string_view label : kThaiSecretLabels) {
        if (recent.ends_with(label)) {
            thaiSecret_ = true;
        }
    }
    for (const std::u32string_view word : kThaiForcing) {
        if (recent.ends_with(word)) {
            thaiForcing_ = true;
        }
    }
}

namespace {

// The word's ASCII text without the punctuation a sentence puts after it.
std::string_view Trimmed(std::string_view ascii) {
    // The size > 1 bound leaves at least one character, so a lone "." stays "." and matches no
    // list.
    while (ascii.size() > 1 && kTrailing.find(ascii.back()) != std::string_view::npos) {
        ascii.remove_suffix(1);
    }
    return ascii;
}

}  // namespace

// A Thai word, or one whose ASCII copy was cut, is never a stop word.
bool SentenceWord::Stop() const {
    if (asciiLength_ > ascii_.size() || thai_) {
        return false;
    }
    return IsOneOf(Trimmed(std::string_view(ascii_.data(), asciiLength_)), kStopWords);
}

// The copy is not trimmed here, so any word longer than one character that ends in ":" or "=" (for
// example "pin:") forces the next word to be the value.
bool SentenceWord::Forcing() const {
    if (thai_) {
        return thaiForcing_ || lastCharacter_ == ':' || lastCharacter_ == '=';
    }
    if (asciiLength_ > ascii_.size()) {
        return false;
    }
    const std::string_view word(ascii_.data(), asciiLength_);
    return IsOneOf(word, kForcing) ||
           (word.size() > 1 && (word.back() == ':' || word.back() == '='));
}

bool SentenceWord::Preposition() const {
    const std::string_view word(ascii_.data(), std::min(asciiLength_, ascii_.size()));
    return !thai_ && (word == "for" || word == "of");
}

// Every Thai word that does not look like a value may stand between a name and its value.
bool SentenceWord::Filler() const {
    if (thai_) {
        return !LooksLikeValue();
    }
    if (asciiLength_ > ascii_.size()) {
        return false;
    }
    return IsOneOf(Trimmed(std::string_view(ascii_.data(), asciiLength_)), kFillers);
}

// "3" is false (a count), while "1234" and "hunter2" are true. "Password" is false because its
// capital comes first and it has only 8 letters.
bool SentenceWord::LooksLikeValue() const {
    if (Stop()) {
        return false;
    }
    if (thai_) {
        return digits_ > 0 || letters_ > 0;
    }
    // A number of fewer than four digits counts things ("3 attempts"); no PIN is that short.
    if (digits_ > 0 && digits_ < 4 && letters_ == 0 && !symbol_) {
        return false;
    }
    return digits_ > 0 || symbol_ || mixedCase_ || letters_ >= 16;
}

// One trailing punctuation mark is allowed: "123456." has 1 other and trailing 1, so it is true.
// "123456.." has 2 others and is false, and "1234a" has 1 other with no trailing allowance, so it
// is false too.
bool SentenceWord::BareCode() const {
    const std::size_t trailing =
        lastCharacter_ < 0x80 &&
                kTrailing.find(static_cast<char>(lastCharacter_)) != std::string_view::npos
            ? 1
            : 0;
    return digits_ >= 4 && digits_ <= 8 && digitGroups_ <= 3 && others_ <= trailing;
}

}  // namespace mirun

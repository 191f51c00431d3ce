#include "ApplicationSupport/log/LogMaskingScan.h"

namespace mirun::masking {

// "Bearer" and blanks, then the token up to the next blank, quote, comma, semicolon or
// backslash; not an auth-param (Bearer realm="..."). Nothing when a plain word follows: the
// sentence rules read it.
std::optional<std::size_t> Masker::MaskBearer(std::size_t afterWord) {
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
    const bool plainWord = word.size() <= 8 && std::all_of(word.begin(), word.end(), [](char c) {
                               return c >= 'a' && c <= 'z';
                           });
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
std::size_t Masker::MaskToken68(std::size_t afterWord) {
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
std::size_t Masker::MaskDigest(std::size_t afterWord) {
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
std::size_t Masker::MaskPrivateKey(std::size_t afterBegin) {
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
std::optional<std::size_t> Masker::UrlUserInfo(std::size_t afterScheme) {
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
std::size_t Masker::MaskElementText(std::size_t i) {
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

}  // namespace mirun::masking

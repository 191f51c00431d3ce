#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <string_view>

namespace mirun {

// Whether a word is one of a list's. Every word of every log line is looked up in several
// lists: the length and the first letter rule out nearly all before the bytes are compared.
template <std::size_t N>
bool IsOneOf(std::string_view word, const std::string_view (&words)[N]) {
    if (word.empty()) {
        return std::find(std::begin(words), std::end(words), word) != std::end(words);
    }
    return std::any_of(std::begin(words), std::end(words), [word](std::string_view listed) {
        return listed.size() == word.size() && listed.front() == word.front() && listed == word;
    });
}

// A word of a sentence (text between blanks), read one character at a time: whether it gives a
// secret's value or only stands between a secret's name and its value ("Your OTP is 123456",
// "รหัส OTP ของท่านคือ 123456", "PIN 1234", "with password hunter2").
class SentenceWord {
public:
    // A byte of raw UTF-8 text.
    void AddByte(unsigned char byte);
    // A character an escape stands for.
    void AddCode(char32_t code);

    // Says how a secret is rather than what it is: "expired", "invalid", "too", "not".
    bool Stop() const;
    // Says that the next word is the value: "is", "to", ":", "คือ".
    bool Forcing() const;
    // After "is", says the sentence gives no value: "for", "of".
    bool Preposition() const;
    // May stand between a secret's name and its value: "your", "for", "code", Thai words.
    bool Filler() const;
    // Has what a secret value has and a word does not: a digit, a symbol inside, mixed case,
    // or the length of a random string.
    bool LooksLikeValue() const;
    // Four to eight digits, maybe in groups ("123456", "123-456"): what follows "code" alone.
    bool BareCode() const;
    // Holds a Thai label that names a secret: รหัสผ่าน (password), รหัสยืนยัน (confirmation
    // code), ... but not รหัส alone ("code") nor รหัสโรงพยาบาล (hospital code).
    bool ThaiSecret() const { return thaiSecret_; }

private:
    void AddCharacter(char32_t code);
    void MatchThai(char32_t code);

    static constexpr std::size_t kLongestAscii = 24;
    static constexpr std::size_t kThaiWindow = 16;

    std::array<char, kLongestAscii> ascii_{};
    std::size_t asciiLength_ = 0;  // letters, digits and punctuation, lower case
    std::size_t length_ = 0;
    std::size_t letters_ = 0;
    std::size_t digits_ = 0;
    std::size_t digitGroups_ = 0;
    std::size_t others_ = 0;  // not a digit, not a "-" between digit groups
    bool symbol_ = false;
    bool mixedCase_ = false;
    bool lowerSeen_ = false;
    bool thai_ = false;
    bool thaiSecret_ = false;
    bool thaiForcing_ = false;
    bool previousDigit_ = false;
    char32_t lastCharacter_ = 0;
    // UTF-8 being decoded.
    char32_t pending_ = 0;
    int pendingBytes_ = 0;
    // The last Thai characters, for labels that end at the newest.
    std::array<char32_t, kThaiWindow> window_{};
    std::size_t windowLength_ = 0;
};

}  // namespace mirun

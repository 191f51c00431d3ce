#pragma once

#include <string>

namespace mirun {

// The value of one hex digit of either case; -1 for any other character.
constexpr int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Appends the byte's two hex digits, high first.
inline void AppendHexByte(std::string& text, unsigned char byte, bool upperCase = true) {
    const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    text += digits[byte >> 4];
    text += digits[byte & 0x0F];
}

}  // namespace mirun

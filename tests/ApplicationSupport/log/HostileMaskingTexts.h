#pragma once

// Texts shaped to make a masking scan go back over what it read: the test checks that the
// masking's work stays linear on them, the benchmark times them.
#include <cstddef>
#include <string>
#include <vector>

namespace mirun::test {

struct HostileMaskingText {
    const char* name;
    std::string (*make)(std::size_t bytes);
};

inline std::string Repeated(const std::string& piece, std::size_t bytes) {
    std::string text;
    text.reserve(bytes + piece.size());
    while (text.size() < bytes) {
        text += piece;
    }
    return text;
}

inline std::vector<HostileMaskingText> HostileMaskingTexts() {
    return {
        {"pin: backslashes, quote, backslashes",
         [](std::size_t bytes) {
             return "pin:" + std::string(bytes / 2, '\\') + "\"" + std::string(bytes / 2, '\\');
         }},
        {"pin: quote, backslashes",
         [](std::size_t bytes) { return R"({"pin":")" + std::string(bytes, '\\'); }},
        {"backslashes after a name",
         [](std::size_t bytes) { return R"({"pin)" + std::string(bytes, '\\') + "x"; }},
        {"quotes after a name",
         [](std::size_t bytes) { return R"({"pin")" + std::string(bytes, '"'); }},
        {"quotes as a value", [](std::size_t bytes) { return "pin:" + std::string(bytes, '"'); }},
        {"brackets as a value",
         [](std::size_t bytes) { return R"({"token":)" + std::string(bytes, '['); }},
        {"braces", [](std::size_t bytes) { return std::string(bytes, '{'); }},
        {"repeated \"pin\":", [](std::size_t bytes) { return Repeated(R"("pin":)", bytes); }},
        {"repeated pin=1&", [](std::size_t bytes) { return Repeated("pin=1&", bytes); }},
        {"repeated \\u0022",
         [](std::size_t bytes) { return "pin:" + Repeated(R"(\u0022)", bytes); }},
        {"repeated \\u0070 (a name of escapes)",
         [](std::size_t bytes) { return Repeated(R"(\u0070)", bytes) + ":x"; }},
        {"repeated \\\" name, no colon",
         [](std::size_t bytes) { return Repeated(R"(\"pin\")", bytes); }},
        {"repeated \\n before a name",
         [](std::size_t bytes) { return Repeated(R"(\npin)", bytes); }},
        {"one long name", [](std::size_t bytes) { return std::string(bytes, 'a') + "Token:x"; }},
        {"blanks after a name",
         [](std::size_t bytes) { return "password" + std::string(bytes, ' ') + "x"; }},
        {"unclosed picture",
         [](std::size_t bytes) { return R"({"photo":")" + std::string(bytes, 'A'); }},
        {"repeated Bearer", [](std::size_t bytes) { return Repeated("Bearer ", bytes); }},
        // Shapes of the rules that read ahead: sentences, Thai labels, tags, URLs, PEM blocks,
        // settings that name their value, lines that fold.
        {"repeated \"password is\"",
         [](std::size_t bytes) { return Repeated("password is ", bytes); }},
        {"repeated Thai label",
         [](std::size_t bytes) {
             return Repeated("\u0e23\u0e2b\u0e31\u0e2a\u0e1c\u0e48\u0e32\u0e19 ", bytes);
         }},
        {"repeated Thai label, raw",
         [](std::size_t bytes) { return Repeated("รหัสผ่านคือ ", bytes); }},
        {"repeated value before \"code\"",
         [](std::size_t bytes) { return Repeated("123456 is your verification code ", bytes); }},
        {"unclosed secret element",
         [](std::size_t bytes) { return "<password>" + std::string(bytes, 'x'); }},
        {"repeated secret element", [](std::size_t bytes) { return Repeated("<token>", bytes); }},
        {"repeated named setting",
         [](std::size_t bytes) { return Repeated(R"(<add key="ApiKey" )", bytes); }},
        {"scheme without user-info",
         [](std::size_t bytes) { return "a://" + std::string(bytes, 'a'); }},
        {"repeated scheme", [](std::size_t bytes) { return Repeated("a://b:", bytes); }},
        {"private key without END",
         [](std::size_t bytes) { return "-----BEGIN PRIVATE KEY-----" + std::string(bytes, '-'); }},
        {"repeated pairs", [](std::size_t bytes) { return Repeated("pin=1 a ", bytes); }},
        {"folded lines after a secret",
         [](std::size_t bytes) { return "password: x\n" + Repeated("  aaaaaaaa\n", bytes); }},
        {"repeated JWT head", [](std::size_t bytes) { return Repeated("eyJ.a.", bytes); }},
        {"repeated \"password: too\" on a line",
         [](std::size_t bytes) { return Repeated("password: too ", bytes); }},
    };
}

}  // namespace mirun::test

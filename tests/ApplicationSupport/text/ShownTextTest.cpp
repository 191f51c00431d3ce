#include "ApplicationSupport/text/ShownText.h"

#include <string>

#include <gtest/gtest.h>

namespace mirun {
namespace {

std::string Lines(std::size_t count, const std::string& lineEnd) {
    std::string text;
    for (std::size_t i = 1; i <= count; ++i) {
        text += "line " + std::to_string(i) + (i < count ? lineEnd : "");
    }
    return text;
}

TEST(BoundShownText, KeepsWhatAnOfficerReadsAndMarksTheCut) {
    const std::string thai = "\xE0\xB8\x81";  // one character, three bytes
    const std::string mib(1024 * 1024, 'x');
    const struct {
        const char* name;
        std::string text;
        std::string shown;
    } cases[] = {
        {"empty", "", ""},
        {"short", "Invalid response : <html>", "Invalid response : <html>"},
        {"exactly the characters", std::string(2000, 'x'), std::string(2000, 'x')},
        {"one character more", std::string(2001, 'x'), std::string(2000, 'x') + "…"},
        {"a megabyte unbroken", mib, std::string(2000, 'x') + "…"},
        // Counted in characters, cut between them.
        {"Thai characters",
         [&] {
             std::string t;
             for (int i = 0; i < 2001; ++i)
                 t += thai;
             return t;
         }(),
         [&] {
             std::string t;
             for (int i = 0; i < 2000; ++i)
                 t += thai;
             return t + "…";
         }()},
        {"exactly the lines", Lines(40, "\n"), Lines(40, "\n")},
        {"a break after the last line shows nothing more", Lines(40, "\n") + "\n",
         Lines(40, "\n") + "\n"},
        {"one line more", Lines(41, "\n"), Lines(40, "\n") + "…"},
        {"CR LF ends a line", Lines(41, "\r\n"), Lines(40, "\r\n") + "…"},
        {"a lone CR ends a line", Lines(41, "\r"), Lines(40, "\r") + "…"},
        {"500000 line breaks", std::string(500000, '\n'), std::string(39, '\n') + "…"},
        {"prefix kept", "Error get access token ! : \r\n" + mib,
         "Error get access token ! : \r\n" + std::string(2000 - 29, 'x') + "…"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BoundShownText(c.text), c.shown);
    }
}

TEST(BoundShownText, TakesOtherBounds) {
    EXPECT_EQ(BoundShownText("abcdef", 3, 40), "abc…");
    EXPECT_EQ(BoundShownText("a\nb\nc", 100, 2), "a\nb…");
    EXPECT_EQ(BoundShownText("a\nb", 100, 2), "a\nb");
}

}  // namespace
}  // namespace mirun

#include "ApplicationSupport/text/TrimControls.h"

#include <string>

#include <gtest/gtest.h>

namespace mirun {
namespace {

TEST(TrimControls, CutsBytesUpToBlankAtBothEndsOnly) {
    const struct {
        std::string text;
        std::string trimmed;
    } cases[] = {
        {"", ""},
        {" \t\r\n", ""},
        {std::string("\0\x01 x y \x1F\0", 9), "x y"},  // card fields end in NULs
        {"  1234-5678 ", "1234-5678"},
        {"\x7F x \x7F", "\x7F x \x7F"},  // DEL is above blank: kept
        // Thai UTF-8 bytes are above 127: a signed comparison would cut them.
        {" \xE0\xB8\x99\xE0\xB8\xB2\xE0\xB8\xA2 ", "\xE0\xB8\x99\xE0\xB8\xB2\xE0\xB8\xA2"},
        {"\x90\x20", "\x90"},  // code page 874 text, before decoding
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TrimControlsView(c.text), c.trimmed);
        EXPECT_EQ(TrimControls(c.text), c.trimmed);
    }
}

}  // namespace
}  // namespace mirun

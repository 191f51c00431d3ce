#pragma once

#include <string>

namespace mirun {

// Appends a code point as UTF-8; one that no UTF-8 can carry (a surrogate, past U+10FFFF) as
// U+FFFD.
void AppendUtf8(std::string& out, char32_t code);

}  // namespace mirun

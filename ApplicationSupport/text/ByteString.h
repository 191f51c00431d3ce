#pragma once

#include <string>

namespace mirun {

// Raw bytes held in a std::string: card answers, hashes, cipher text, code page 874 text.
// Text that is not raw bytes is UTF-8 std::string.
using ByteString = std::string;

}  // namespace mirun

#pragma once

#include <string>
#include <string_view>

#include "ApplicationSupport/text/ByteString.h"

namespace mirun {

// Thai single-byte code page 874, from our own table. Bytes the code page leaves undefined
// map to the code point of the same value (0x90 is U+0090), so every byte survives a round trip.
std::string Cp874ToUtf8(std::string_view bytes);

// UTF-8 to code page 874; a character the code page cannot hold becomes "?".
ByteString Utf8ToCp874(std::string_view text);

}  // namespace mirun

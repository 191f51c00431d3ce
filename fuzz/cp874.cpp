// Code page 874 both ways. Every byte survives the way through UTF-8; any text, valid UTF-8 or
// not, converts without fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ApplicationSupport/text/CodePage874.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (mirun::Utf8ToCp874(mirun::Cp874ToUtf8(bytes)) != bytes) {
        __builtin_trap();
    }
    mirun::Cp874ToUtf8(mirun::Utf8ToCp874(bytes));
    return 0;
}

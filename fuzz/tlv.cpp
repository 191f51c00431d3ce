// Tag-length-value card answers and the hexadecimal text of the card layers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "capture/card/pcsc/GsmHelper.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const mirun::ByteString bytes(reinterpret_cast<const char*>(data), size);

    mirun::TTlvContainer container;
    mirun::ParseTlvString(bytes, container);
    mirun::TTlvContainer copy;
    copy.Insert(0, container);
    copy.Insert(copy.Count() / 2, container);
    for (int index = -1; index <= container.Count(); ++index) {
        const mirun::TTlvObject object = container.GetObject(index);
        if (object.Value.size() > object.Tlv.size()) {
            __builtin_trap();
        }
    }
    if (copy.AllObjects().size() != 2 * container.AllObjects().size()) {
        __builtin_trap();
    }

    // Hex both ways: every byte comes back.
    if (mirun::HexTextToBytes(mirun::BytesToHex(bytes)) != bytes ||
        mirun::HexTextToBytes(mirun::BytesToHexText(bytes, true, false)) != bytes) {
        __builtin_trap();
    }
    mirun::HexTextToBytes(std::string_view(reinterpret_cast<const char*>(data), size));
    mirun::KeepNumericChars(std::string_view(reinterpret_cast<const char*>(data), size));
    mirun::BytesToInteger(bytes);
    mirun::ByteAt(bytes, static_cast<int>(size));
    return 0;
}

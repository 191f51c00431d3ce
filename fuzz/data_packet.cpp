// The data packet inside the gateway's dataset text: a whole packet or DataPacketError, nothing
// else.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ApplicationSupport/dataset/DataPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        mirun::ReadDataPacket(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const mirun::DataPacketError&) {
    }
    return 0;
}

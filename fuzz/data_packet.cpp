// The data packet inside the gateway's dataset text: a whole packet or DataPacketError, nothing
// else, and never more memory than the packet's bound.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ApplicationSupport/dataset/DataPacket.h"
#include "fuzz/HeapPeak.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    mirun::fuzz::CheckHeapBound(size, mirun::PacketBudget(size).Limit(), [&] {
        try {
            mirun::ReadDataPacket(std::string_view(reinterpret_cast<const char*>(data), size));
        } catch (const mirun::DataPacketError&) {
        }
    });
    return 0;
}

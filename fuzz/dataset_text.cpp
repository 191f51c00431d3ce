// The dataset text form the database gateway sends. Reading never raises; a dataset it loaded
// writes a text that reads back into the same dataset. Reading takes no more memory than the
// text's bound and its packet's together.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ApplicationSupport/dataset/FormText.h"
#include "ApplicationSupport/dataset/WekApplicationUtilDataSet.h"
#include "fuzz/HeapPeak.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    mirun::TClientDataSet dataSet;
    mirun::fuzz::CheckHeapBound(
        size, mirun::FormTextMemoryBound(size) + mirun::PacketBudget(size).Limit(),
        [&] { mirun::TextToClientDataSet(text, dataSet); });
    if (!dataSet.Active()) {
        return 0;
    }
    const std::string written = mirun::ClientDataSetToText(dataSet);
    mirun::TClientDataSet again;
    mirun::TextToClientDataSet(written, again);
    if (mirun::ClientDataSetToText(again) != written) {
        __builtin_trap();
    }
    return 0;
}

// The form text that carries a dataset: one whole component or FormTextError, nothing else,
// and never more memory than the text's bound.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ApplicationSupport/dataset/FormText.h"
#include "fuzz/HeapPeak.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    mirun::fuzz::CheckHeapBound(size, mirun::FormTextMemoryBound(size), [&] {
        try {
            mirun::ParseFormText(std::string_view(reinterpret_cast<const char*>(data), size));
        } catch (const mirun::FormTextError&) {
        }
    });
    return 0;
}

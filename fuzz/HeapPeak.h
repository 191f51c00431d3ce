#pragma once

// The most heap memory live at once while a piece of work runs, counted through the
// sanitizer's allocation hooks, so a fuzz target can hold a decoder to the memory bound it
// claims: an input that expands past it is a finding like a crash.
#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <cstddef>

namespace mirun::fuzz {

namespace heap_peak {
inline std::size_t live = 0;
inline std::size_t peak = 0;

inline void OnMalloc(const volatile void* pointer, std::size_t) {
    live += __sanitizer_get_allocated_size(const_cast<const void*>(pointer));
    peak = std::max(peak, live);
}

inline void OnFree(const volatile void* pointer) {
    if (__sanitizer_get_ownership(const_cast<const void*>(pointer))) {
        live -= std::min(live, __sanitizer_get_allocated_size(const_cast<const void*>(pointer)));
    }
}

inline const bool installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
}  // namespace heap_peak

// Bytes above those live before `work`, at its peak. The targets run on one thread.
template <typename Work>
std::size_t HeapPeakDuring(Work&& work) {
    if (!heap_peak::installed) {
        __builtin_trap();  // nothing would be counted
    }
    const std::size_t before = heap_peak::live;
    heap_peak::peak = before;
    work();
    return heap_peak::peak - before;
}

// Traps (a finding) when `work` holds more than twice the bound (the decoder's estimate may be
// off by that much at most) and a few copies of the input.
template <typename Work>
void CheckHeapBound(std::size_t inputBytes, std::size_t bound, Work&& work) {
    constexpr std::size_t kSlack = std::size_t{1} << 20;
    if (HeapPeakDuring(work) > 2 * bound + 4 * inputBytes + kSlack) {
        __builtin_trap();
    }
}

}  // namespace mirun::fuzz

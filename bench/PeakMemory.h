#pragma once

#include <malloc.h>

#include <fstream>
#include <string>

namespace mirun::bench {

// A "/proc/self/status" field in kB ("VmRSS", "VmHWM"), -1 when it is missing.
inline long StatusKb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}

// Gives freed memory back first, so the figure is not lowered by what an earlier call left in
// the allocator; then starts the peak ("VmHWM") over from the current resident size.
inline void ResetPeak() {
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace mirun::bench

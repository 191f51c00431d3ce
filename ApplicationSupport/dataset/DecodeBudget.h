#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

namespace mirun {

// What a decoder builds from outside input, counted as the memory it takes (objects, heap
// blocks and the allocator's bookkeeping), against a bound set by the input's size: a fixed
// multiple of the input, at least a small floor and never past a ceiling. A few bytes that
// say "an empty value, a thousand times" then cannot become a gigabyte.
class DecodeBudget {
public:
    static constexpr std::size_t kFloor = std::size_t{1} << 20;
    static constexpr std::size_t kFactor = 512;

    static constexpr std::size_t BoundFor(std::size_t inputBytes, std::size_t ceiling) {
        const std::size_t multiple =
            inputBytes > ceiling / kFactor ? ceiling : inputBytes * kFactor;
        return std::min(ceiling, std::max(kFloor, multiple));
    }

    DecodeBudget(std::size_t inputBytes, std::size_t ceiling)
        : limit_(BoundFor(inputBytes, ceiling)) {}

    // False once the total has passed the bound: the caller then refuses the input.
    [[nodiscard]] bool Charge(std::size_t bytes) {
        if (used_ > limit_ || bytes > limit_ - used_) {
            used_ = limit_ + 1;
            return false;
        }
        used_ += bytes;
        return true;
    }

    std::size_t Limit() const { return limit_; }
    // The bound for a message: "48 MiB".
    std::string LimitText() const {
        return std::to_string((limit_ + (std::size_t{1} << 20) - 1) >> 20) + " MiB";
    }

    // A heap block of that many bytes as the allocator hands it out.
    static constexpr std::size_t HeapBlock(std::size_t bytes) {
        return bytes == 0 ? 0 : std::max<std::size_t>(32, (bytes + 8 + 15) / 16 * 16);
    }
    // A std::string holding that many bytes, the object itself included.
    static constexpr std::size_t Text(std::size_t length) {
        return sizeof(std::string) + TextHeap(length);
    }
    // The heap block of such a string alone.
    static constexpr std::size_t TextHeap(std::size_t length) {
        return length < 16 ? 0 : HeapBlock(length + 1);
    }

private:
    std::size_t limit_;
    std::size_t used_ = 0;
};

}  // namespace mirun

#pragma once

#include <mutex>
#include <string>

namespace mirun {

// A text that one thread replaces while another reads it: readers get a whole copy of either
// the old or the new value, never a mixture.
class SharedText {
public:
    std::string Get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void Set(std::string value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    bool Empty() const {
        std::lock_guard lock(mutex_);
        return value_.empty();
    }

private:
    mutable std::mutex mutex_;
    std::string value_;
};

}  // namespace mirun

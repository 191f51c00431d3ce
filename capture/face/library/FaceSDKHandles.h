#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace mirun::facesdk {

// Objects behind the library's 32-bit handles. A handle is never 0 or negative and is not
// handed out again while its object lives; a caller that frees a handle while another thread
// still uses the object leaves that thread a valid object until it lets go.
template <typename T>
class HandleTable {
public:
    std::int32_t Add(std::shared_ptr<T> object) {
        std::lock_guard lock(mutex_);
        while (objects_.contains(next_)) {
            Advance();
        }
        const std::int32_t handle = next_;
        objects_.emplace(handle, std::move(object));
        Advance();
        return handle;
    }

    std::shared_ptr<T> Find(std::int32_t handle) const {
        std::lock_guard lock(mutex_);
        const auto found = objects_.find(handle);
        return found == objects_.end() ? nullptr : found->second;
    }

    std::shared_ptr<T> Remove(std::int32_t handle) {
        std::lock_guard lock(mutex_);
        const auto found = objects_.find(handle);
        if (found == objects_.end()) {
            return nullptr;
        }
        auto object = std::move(found->second);
        objects_.erase(found);
        return object;
    }

    std::size_t Size() const {
        std::lock_guard lock(mutex_);
        return objects_.size();
    }

private:
    void Advance() { next_ = next_ == std::numeric_limits<std::int32_t>::max() ? 1 : next_ + 1; }

    mutable std::mutex mutex_;
    std::unordered_map<std::int32_t, std::shared_ptr<T>> objects_;
    std::int32_t next_ = 1;
};

}  // namespace mirun::facesdk

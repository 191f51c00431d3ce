#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace mirun {

// A first-in first-out queue of objects it does not own, shared by several threads: pop waits
// until an object is there or its time is up. The count of waiting objects is the queue's
// length, so it can never drift from it.
template <typename T>
class TsemaphoreMailbox {
public:
    TsemaphoreMailbox() = default;
    TsemaphoreMailbox(const TsemaphoreMailbox&) = delete;
    TsemaphoreMailbox& operator=(const TsemaphoreMailbox&) = delete;

    void push(T* object) {
        {
            std::lock_guard lock(access_);
            queue_.push_back(object);
        }
        available_.notify_one();
    }

    // Takes the oldest object, waiting at most timeout for one; false and result unchanged when
    // none came.
    bool pop(T*& result, std::chrono::milliseconds timeout) {
        std::unique_lock lock(access_);
        if (!available_.wait_for(lock, timeout, [&] { return !queue_.empty(); })) {
            return false;
        }
        result = queue_.front();
        queue_.pop_front();
        return true;
    }

    // The oldest object, left in the queue; false and result unchanged when it is empty.
    bool peek(T*& result) const {
        std::lock_guard lock(access_);
        if (queue_.empty()) {
            return false;
        }
        result = queue_.front();
        return true;
    }

    // Hands every object queued at the start to method, oldest first. An object for which it
    // returns true stays out of the queue and is counted; any other goes back to the end.
    // method runs outside the lock, so it may push and pop on this mailbox itself, and other
    // threads go on meanwhile (the objects being handed over are not in the queue then).
    int iterate(const std::function<bool(T*)>& method) {
        std::deque<T*> taken;
        {
            std::lock_guard lock(access_);
            taken.swap(queue_);
        }
        int count = 0;
        while (!taken.empty()) {
            T* object = taken.front();
            taken.pop_front();
            bool keepOut = false;
            try {
                keepOut = method(object);
            } catch (...) {
                // Nothing is lost: the object and those not yet handed over go back.
                taken.push_front(object);
                Requeue(taken);
                throw;
            }
            if (keepOut) {
                ++count;
            } else {
                push(object);
            }
        }
        return count;
    }

private:
    void Requeue(const std::deque<T*>& objects) {
        {
            std::lock_guard lock(access_);
            queue_.insert(queue_.end(), objects.begin(), objects.end());
        }
        available_.notify_all();
    }

    mutable std::mutex access_;
    std::condition_variable available_;
    std::deque<T*> queue_;
};

}  // namespace mirun

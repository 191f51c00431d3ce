#include "ApplicationSupport/system/MainThread.h"

#include <thread>

namespace mirun {
namespace {

const std::thread::id mainThreadId = std::this_thread::get_id();

}  // namespace

bool IsMainThread() {
    return std::this_thread::get_id() == mainThreadId;
}

}  // namespace mirun

#pragma once

#include <functional>

namespace mirun {

// True on the thread that ran the program's static initialisation, i.e. the main thread.
bool IsMainThread();

// Runs call on the main thread and returns once it has run: at once when called there or when
// no application runs, else through the application's event loop. What call throws is its own
// business: wrap it when it may throw.
void RunOnMainThreadAndWait(const std::function<void()>& call);

}  // namespace mirun

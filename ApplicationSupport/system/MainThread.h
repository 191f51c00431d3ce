#pragma once

namespace mirun {

// True on the thread that ran the program's static initialisation, i.e. the main thread.
bool IsMainThread();

}  // namespace mirun

/*
 * Records the thread that ran static initialisation and runs calls there, queued through the
 * application object when they come from another thread.
 */
#include "ApplicationSupport/system/MainThread.h"

#include <thread>

#include <QCoreApplication>
#include <QMetaObject>

namespace mirun {
namespace {

const std::thread::id mainThreadId = std::this_thread::get_id();

}  // namespace

bool IsMainThread() {
    return std::this_thread::get_id() == mainThreadId;
}

void RunOnMainThreadAndWait(const std::function<void()>& call) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application != nullptr && !IsMainThread()) {
        // Blocks this thread until the main event loop has run call.
        QMetaObject::invokeMethod(application, call, Qt::BlockingQueuedConnection);
    } else {
        call();
    }
}

}  // namespace mirun

// The process's one tracking thread: made by the first capture, reused by every later one.
#include <QCoreApplication>

#include "capture/face/library/FaceSDKApi.h"
#include "capture/face/tracking/FaceSDKThread.h"

namespace mirun {
namespace {

struct Instance {
    std::mutex mutex;
    std::shared_ptr<TFaceSDKThread> thread;
    bool stopRoutineAdded = false;

    // Without an application object there was no earlier stop; the face library may already
    // be gone, so this is only a last resort.
    ~Instance() { StopThread(); }

    void StopThread() {
        std::shared_ptr<TFaceSDKThread> stopping;
        {
            std::lock_guard lock(mutex);
            stopping = std::move(thread);
        }
        if (stopping) {
            stopping->Terminate();
        }
    }
};

Instance& TheInstance() {
    static Instance instance;
    return instance;
}

// Runs while the application object is destroyed, before the face library's own objects are.
void StopAtApplicationEnd() {
    TheInstance().StopThread();
}

}  // namespace

std::shared_ptr<TFaceSDKThread> FaceSDKThreadInstance() {
    Instance& instance = TheInstance();
    std::shared_ptr<TFaceSDKThread> ended;
    {
        std::lock_guard lock(instance.mutex);
        if (!instance.thread || !instance.thread->Ended()) {
            return instance.thread;
        }
        ended = std::move(instance.thread);
    }
    ended->Terminate();  // joins a thread that has already left its work
    return nullptr;
}

std::shared_ptr<TFaceSDKThread> StartFaceSDKThread(QObject* uiFrame,
                                                   FaceSDKLogAppender appendLine) {
    if (std::shared_ptr<TFaceSDKThread> running = FaceSDKThreadInstance()) {
        running->SetUIFrame(uiFrame, std::move(appendLine));
        return running;
    }
    auto thread = std::make_shared<TFaceSDKThread>(FaceEngineApi());
    thread->SetUIFrame(uiFrame, std::move(appendLine));
    Instance& instance = TheInstance();
    {
        std::lock_guard lock(instance.mutex);
        instance.thread = thread;
        if (!instance.stopRoutineAdded && QCoreApplication::instance() != nullptr) {
            qAddPostRoutine(StopAtApplicationEnd);
            instance.stopRoutineAdded = true;
        }
    }
    thread->Start();
    return thread;
}

}  // namespace mirun

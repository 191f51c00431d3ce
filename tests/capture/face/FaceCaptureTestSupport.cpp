/*
 * Provides helpers shared by the face-capture tests. These are a scripted face engine installed
 * once for the whole process, a ready-made face that passes the capture gate, a timer-driven agent
 * that acts from inside nested event loops, a wait that pumps events, and a reflection class so a
 * plain widget can receive "DoSelectImage" by name. The method is registered by a static
 * initializer and appends each text it receives to the owner's Selections.
 */
#include "tests/capture/face/FaceCaptureTestSupport.h"

#include <QEventLoop>

#include "capture/face/KavixFaceRecognition.h"

namespace mirun::test {
namespace {

RttiClass ownerClass("FaceCaptureTestUnit", "TSelectImageOwner");

// The lambda runs once during static initialization. ClassType reads ownerMethods, which ties the
// registration to the first class lookup.
const bool ownerMethods = [] {
    ownerClass.AddMethod({"DoSelectImage",
                          {RttiType::Text},
                          false,
                          [](RttiObject* self, const RttiArgs& args) -> RttiValue {
                              dynamic_cast<SelectImageOwner&>(*self).Selections.push_back(
                                  std::get<std::string>(args.at(0)));
                              return {};
                          }});
    return true;
}();

}  // namespace

ScriptedFaceEngine& InstallScriptedFaceEngine() {
    // Function-local static: the engine is created and installed on the first call only, and is
    // never deleted, so every later call returns the same instance.
    static ScriptedFaceEngine* engine = [] {
        auto* made = new ScriptedFaceEngine();
        SetFaceEngineApi(made);
        return made;
    }();
    return *engine;
}

ScriptedFace PassingFace() {
    ScriptedFace face;
    face.position = {640, 360, 288, 0};
    face.eyesOpen = 0.9f;
    face.liveness = 0.95f;
    return face;
}

LoopAgent::LoopAgent(std::function<bool()> step, std::chrono::milliseconds limit,
                     std::function<void()> giveUp)
    : step_(std::move(step)),
      giveUp_(std::move(giveUp)),
      deadline_(std::chrono::steady_clock::now() + limit) {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
    timer_.start();
}

// The deadline is checked before step is called, so a step that never succeeds ends in a single
// giveUp call. After done or a timeout, any stray tick returns at once.
void LoopAgent::Tick() {
    if (done_ || timedOut_) {
        return;
    }
    if (std::chrono::steady_clock::now() > deadline_) {
        timedOut_ = true;
        timer_.stop();
        giveUp_();
        return;
    }
    if (step_()) {
        done_ = true;
        timer_.stop();
    }
}

bool ProcessEventsUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        // Each wait runs a short nested loop that a 10 ms single shot quits, so queued events and
        // timers run between checks of condition.
        QEventLoop pause;
        QTimer::singleShot(10, &pause, &QEventLoop::quit);
        pause.exec();
    }
    return true;
}

const RttiClass& SelectImageOwner::ClassType() const {
    (void)ownerMethods;
    return ownerClass;
}

}  // namespace mirun::test

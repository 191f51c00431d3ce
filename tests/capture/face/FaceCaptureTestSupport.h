#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <QObject>
#include <QTimer>
#include <QWidget>

#include "ApplicationSupport/invocation/Rtti.h"
#include "tests/support/ScriptedFaceEngine.h"

namespace mirun::test {

// The scripted engine installed as the process's face engine. It lives until the process
// ends, as the tracking thread does.
ScriptedFaceEngine& InstallScriptedFaceEngine();

// A scripted face that passes the capture gate: one face 288 px wide in the middle of a
// 1280 x 720 picture, live, eyes open.
ScriptedFace PassingFace();

// Acts from inside the nested event loops of a capture or a modal dialog: every 20 ms it calls
// step until step returns true. When the limit passes first, it calls giveUp instead (once)
// and reports TimedOut.
class LoopAgent : public QObject {
public:
    LoopAgent(std::function<bool()> step, std::chrono::milliseconds limit,
              std::function<void()> giveUp);
    bool TimedOut() const { return timedOut_; }
    bool Done() const { return done_; }

private:
    void Tick();

    std::function<bool()> step_;
    std::function<void()> giveUp_;
    std::chrono::steady_clock::time_point deadline_;
    QTimer timer_;
    bool timedOut_ = false;
    bool done_ = false;
};

// Processes events until condition holds or the limit passes; true when it held.
bool ProcessEventsUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// A parent for the capture frame that receives "DoSelectImage" by name, as the webcam dialog
// does.
class SelectImageOwner : public QWidget, public RttiObject {
public:
    using QWidget::QWidget;
    const RttiClass& ClassType() const override;
    std::vector<std::string> Selections;
};

}  // namespace mirun::test

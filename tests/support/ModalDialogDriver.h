#pragma once

#include <chrono>
#include <functional>
#include <utility>

#include <QApplication>
#include <QKeyEvent>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

namespace mirun::test {

// Answers modal dialogs of type Dialog from inside their own event loop, as a person at the
// station would: while such a dialog is the active modal widget, step is called (every 10 ms)
// until it returns true; each dialog shown is answered once. At the deadline a dialog still open is
// ended with `force` (close() by default) and timedOut is set, so a test never waits for ever.
template <typename Dialog>
class ModalDialogDriver {
public:
    using Step = std::function<bool(Dialog&)>;
    using Force = std::function<void(Dialog&)>;

    explicit ModalDialogDriver(Step step,
                               std::chrono::milliseconds deadline = std::chrono::seconds(20),
                               Force force = nullptr)
        : step_(std::move(step)), force_(std::move(force)) {
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            Dialog* dialog = ShownDialog();
            // A dialog once answered is left alone while it closes.
            if (dialog == nullptr || dialog == answeredDialog_.data() || !step_) {
                return;
            }
            if (step_(*dialog)) {
                answeredDialog_ = dialog;
                ++answered;
            }
        });
        poll_.start(10);
        watchdog_.setSingleShot(true);
        QObject::connect(&watchdog_, &QTimer::timeout, [this] {
            poll_.stop();
            if (Dialog* dialog = ShownDialog()) {
                timedOut = true;
                force_ ? force_(*dialog) : static_cast<void>(dialog->close());
            }
        });
        watchdog_.start(deadline);
    }

    // Stops answering: later dialogs of this type are left to others.
    void Stop() {
        poll_.stop();
        watchdog_.stop();
    }

    // How many times step returned true.
    int answered = 0;
    bool timedOut = false;

    static Dialog* ShownDialog() {
        // Not every dialog declares its own meta-object: qobject_cast would take any QDialog.
        auto* dialog = dynamic_cast<Dialog*>(QApplication::activeModalWidget());
        return dialog != nullptr && dialog->isVisible() ? dialog : nullptr;
    }

private:
    Step step_;
    Force force_;
    QPointer<QObject> answeredDialog_;
    QTimer poll_;
    QTimer watchdog_;
};

// Types text into widget key by key, as a keyboard does.
inline void TypeText(QWidget* widget, const QString& text) {
    for (const QChar character : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(character));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(character));
        QApplication::sendEvent(widget, &release);
    }
}

// One key press and release (Enter, Escape, ...) sent to widget.
inline void PressKey(QWidget* widget, Qt::Key key, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &release);
}

}  // namespace mirun::test

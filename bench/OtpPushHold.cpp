/*
 * Measures how long the UI thread is held when the main form's override button starts a
 * one-time-code push against a messaging server that never answers, or that trickles its reply.
 * MeasureOtpPushHold makes a station folder, moves the current folder to a work folder and builds
 * a form, then runs PressOverride once per server case. PressOverride clicks the button, rejects
 * the modal code dialog once it shows, and lets events run for 500 ms while GapMeter records the
 * longest gap between timer ticks. It then waits for the push threads to go idle. Print writes one
 * line per case; the longest holds are then set against the 200 ms goal.
 */
#include "bench/OtpPushHold.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>

#include "ApplicationSupport/time/DateTime.h"
#include "services/messaging/MophMessagingPush.h"
#include "services/messaging/MophMessagingToken.h"
#include "station/mainform/MainFormUnit.h"
#include "tests/support/StationFolder.h"
#include "tests/support/TestClock.h"
#include "tools/standin/TempDir.h"
#include "tools/standin/http/HttpsStandIn.h"

namespace mirun::bench {
namespace {

using Clock = std::chrono::steady_clock;
using test::ScriptedReply;

// The longest gap between the ticks of a 1 ms timer on the UI thread: how long the thread was
// kept from its events. Nested event loops (the modal code dialog) tick it too.
class GapMeter {
public:
    GapMeter() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const Clock::time_point now = Clock::now();
            // With a 1 ms interval, a tick at 0 ms followed by one at 180 ms records a 180 ms
            // hold.
            longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
    }
    void Start() {
        longest_ = {};
        // Counting starts from Start, not from the last tick of an earlier measurement.
        last_ = Clock::now();
        timer_.start(1);
    }
    double StopMs() {
        timer_.stop();
        // The span from the last tick up to the stop counts too, so a hold that lasts until StopMs
        // is not lost.
        longest_ = std::max(longest_, Clock::now() - last_);
        return std::chrono::duration<double, std::milli>(longest_).count();
    }

private:
    QTimer timer_;
    Clock::time_point last_;
    Clock::duration longest_{};
};

struct Figures {
    double holdMs = 0;
    double dialogAfterMs = 0;
    double pushSeconds = 0;
    std::size_t senders = 0;
};

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One press with the real code dialog, dismissed once it shows.
Figures PressOverride(TMainForm& form) {
    Figures figures;
    GapMeter meter;
    const Clock::time_point pressed = Clock::now();
    QTimer closer;
    // Polls every 5 ms; when no modal widget is active the cast gives null and nothing happens.
    // dialogAfterMs stays 0 if no dialog shows.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            figures.dialogAfterMs =
                std::chrono::duration<double, std::milli>(Clock::now() - pressed).count();
            dialog->reject();
        }
    });
    // Started before the click, so the poll can also fire inside the dialog's own event loop.
    closer.start(5);
    meter.Start();
    form.ConfirmFaceButton->click();
    // The UI goes on while the push runs on its own.
    QEventLoop settle;
    QTimer::singleShot(500, &settle, &QEventLoop::quit);
    settle.exec();
    figures.holdMs = meter.StopMs();
    closer.stop();
    // Read before the wait below, while the sender threads still exist.
    figures.senders = MophMessagePushers().Threads();
    // pushSeconds counts from the press, so it includes the 500 ms settle and this wait, bounded
    // by the push deadline plus 10 s.
    MophMessagePushers().WaitIdle(kMophMessagePushDeadline + std::chrono::seconds(10));
    figures.pushSeconds = SecondsSince(pressed);
    return figures;
}

void Print(const char* server, const Figures& figures) {
    std::printf(
        "%-44s UI hold %7.1f ms, code dialog after %7.1f ms, push ended after %5.1f s "
        "(%zu sender threads)\n",
        server, figures.holdMs, figures.dialogAfterMs, figures.pushSeconds, figures.senders);
    std::fflush(stdout);
}

}  // namespace

void MeasureOtpPushHold() {
    test::StationFolder station;
    test::TempDir work;
    const std::filesystem::path previous = std::filesystem::current_path();
    // The messaging token's cache lives in the current folder.
    std::filesystem::current_path(work.Path());
    test::TestClock clock;
    TMainForm form(nullptr, clock);
    form.SetTerminateCall([] {});
    // Pressed as the officer would: the form is never shown, so no identification starts.
    form.ConfirmFaceButton->setVisible(true);

    std::printf("\n%s\n",
                "one-time-code push (the override button pressed, the code dialog "
                "dismissed once shown)");
    double silentHold = 0;
    {
        test::HttpsStandIn silent;
        test::StandInRouting routing(silent);
        silent.Reply({}, ScriptedReply::NeverAnswer());
        const Figures figures = PressOverride(form);
        Print("silent messaging server, no cached token", figures);
        // Keeps the larger hold of the two silent-server cases.
        silentHold = std::max(silentHold, figures.holdMs);

        // A token fresh in the cache: only the two posts meet the silence.
        std::filesystem::remove(kMophMessagingTokenFile);
        {
            std::FILE* file = std::fopen(kMophMessagingTokenFile, "wb");
            char line[128];
            // The buffer is 128 bytes; snprintf cuts off anything longer rather than overrunning
            // it.
            std::snprintf(line, sizeof line, "update_datetime=%.15g\r\nsystem_value=tok\r\n",
                          NowLocal());
            std::fputs(line, file);
            std::fclose(file);
        }
        const Figures cached = PressOverride(form);
        Print("silent messaging server, cached token", cached);
        silentHold = std::max(silentHold, cached.holdMs);
        // Removed so the trickling case starts without a cached token.
        std::filesystem::remove(kMophMessagingTokenFile);
    }
    double trickleHold = 0;
    {
        test::HttpsStandIn trickle;
        test::StandInRouting routing(trickle);
        // Sends a 64-byte reply at one byte every 1000 ms, so the whole reply would take about 64
        // s.
        trickle.Reply({}, ScriptedReply::Trickled(std::chrono::milliseconds(1000),
                                                  ScriptedReply::Text(std::string(64, 't'))));
        const Figures figures = PressOverride(form);
        Print("messaging server trickling a byte a second", figures);
        trickleHold = figures.holdMs;
    }
    std::filesystem::current_path(previous);

    std::printf(
        "one-time-code push against a silent server: longest UI-thread hold %.1f ms "
        "(goal at most 200)\n",
        silentHold);
    std::printf(
        "one-time-code push against a trickling server: longest UI-thread hold %.1f ms "
        "(goal at most 200)\n",
        trickleHold);
    std::fflush(stdout);
}

}  // namespace mirun::bench

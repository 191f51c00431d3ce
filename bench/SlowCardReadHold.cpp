// The card-reading dialog with a card that answers slowly: every command 4.5 s late (read
// until the read's deadline gives it up), and one answer 10 s late (the command given up on,
// the card read again). The hold is measured by HoldMeter, as for the hostile texts.
#include "bench/SlowCardReadHold.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QTimer>

#include "bench/HoldMeter.h"
#include "capture/card/reader/PersonSmartCardReaderFormUnit.h"
#include "capture/card/thaiid/SmartCardReaderResult.h"
#include "tools/standin/card/PcscdBench.h"
#include "tools/standin/card/ThaiIdCardFixture.h"
#include "tools/standin/card/ThaiIdCardModel.h"

namespace mirun::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the dialog shows when a read ran past its deadline.
const QString kTooSlowNotice = QString::fromUtf8("อ่านบัตรไม่สำเร็จ");
// No case may run longer than this, whatever the station does.
constexpr auto kCaseLimit = 60s;

struct SlowCard {
    const char* name;
    test::ThaiIdCardScript script;
};

std::vector<SlowCard> SlowCards() {
    test::ThaiIdCardScript everyCommand;
    everyCommand.answerDelay = 4500ms;
    test::ThaiIdCardScript oneCommand;
    oneCommand.slowCommand = 4;  // the citizen ID's GET RESPONSE
    oneCommand.slowCommandDelay = 10s;
    return {{"every command 4.5 s late", everyCommand}, {"one answer 10 s late", oneCommand}};
}

// Closes the dialog once the officer was told that the card is too slow, or at the limit.
void CloseWhenGivenUp(QTimer& watch, Clock::time_point end) {
    QObject::connect(&watch, &QTimer::timeout, [end] {
        TPersonSmartCardReaderForm* form = TPersonSmartCardReaderForm::ShownForm();
        if (form != nullptr &&
            (form->StatusMemo->toPlainText().contains(kTooSlowNotice) || Clock::now() >= end)) {
            form->close();
        }
    });
    watch.start(50);
}

}  // namespace

void PrintSlowCardReadHold() {
    std::unique_ptr<test::PcscdBench> pcscd;
    try {
        pcscd = std::make_unique<test::PcscdBench>();
    } catch (const std::exception& refused) {
        std::printf("longest UI-thread hold during a slow card read: skipped, %s\n",
                    refused.what());
        return;
    }
    HoldMeter meter;
    double longest = 0;
    std::string longestCase;
    std::printf("\n%-28s %-26s %12s %10s\n", "slow card", "outcome", "UI hold", "took");
    for (const SlowCard& card : SlowCards()) {
        pcscd->InsertCard(test::ThaiIdCardModel(
            test::ThaiIdCardImage(test::DefaultThaiIdCardFixture()), card.script));
        pcscd->WaitForReaderState(0, SCARD_STATE_PRESENT, 5s);
        const Clock::time_point start = Clock::now();
        QTimer watch;
        CloseWhenGivenUp(watch, start + kCaseLimit);
        // The waits for pcscd above held the thread: their probes are handled before counting.
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(5ms);
        QCoreApplication::processEvents();
        meter.Reset();
        const std::unique_ptr<TSmartCardReaderResult> read =
            TPersonSmartCardReaderForm::DoReadSmartCard("", true);
        const double hold = meter.LongestMs();
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("%-28s %-26s %9.1f ms %8.1f s\n", card.name,
                    read->CID().empty() ? "given up, officer told" : "read", hold, took);
        if (hold > longest) {
            longest = hold;
            longestCase = card.name;
        }
        pcscd->RemoveCard();
        pcscd->WaitForReaderState(0, SCARD_STATE_EMPTY, 5s);
    }
    std::printf("longest UI-thread hold during a slow card read: %.1f ms (%s; goal at most 200)\n",
                longest, longestCase.c_str());
}

}  // namespace mirun::bench

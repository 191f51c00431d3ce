/*
 * Sends command APDUs to the connected card and turns its answers into data and status words.
 * SendPduToCard runs a TPCSCConnectorSendPDUThread on the calling thread. Its Execute picks the
 * protocol header, logs, and calls TransmitBounded, which hands the transmit to a
 * TPCSCExchangeWorker and waits until the earlier of TransmitTimeout and ExchangeDeadline. On the
 * main thread that wait runs a nested Qt event loop, and the worker ends it through a queued call.
 * A timeout or CancelExchange goes through AbandonExchange, which leaves the stuck worker with the
 * card handle and context and renews the context for later calls.
 */
#include <exception>
#include <functional>

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

#include "ApplicationSupport/log/LogSession.h"
#include "ApplicationSupport/system/MainThread.h"
#include "capture/card/pcsc/GsmHelper.h"
#include "capture/card/pcsc/PCSCConnector.h"
#include "capture/card/pcsc/PCSCConnectorSendPDUThread.h"
#include "capture/card/pcsc/PCSCConnectorTexts.h"
#include "capture/card/pcsc/PCSCExchangeWorker.h"

namespace mirun {
namespace {

// GET RESPONSE rounds one command may take before the exchange counts as failed: a card
// that keeps answering 61xx must not hold the caller for ever.
constexpr int kMaxGetResponseRounds = 32;
// Status that SendCommandToCard reports when the card gives fewer than two bytes or the GET
// RESPONSE rounds run out.
constexpr std::uint16_t kNoAnswer = 0x6F00;

// A two-byte answer is shown as a decoded status word; any other length, empty included, is shown
// as hex text.
std::string ResultText(const ByteString& answer) {
    if (answer.size() == 2) {
        return DecodeResponseCode(static_cast<std::uint16_t>(BytesToInteger(answer)));
    }
    return BytesToHexText(answer, true, true);
}

// An exception from a user handler is logged and swallowed, so the exchange still finishes and
// sets its result.
void RunGuarded(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        MainLog().Error(std::string("Card exchange handler failed: ") + error.what());
    } catch (...) {
        MainLog().Error("Card exchange handler failed");
    }
}

}  // namespace

TPCSCConnectorSendPDUThread::TPCSCConnectorSendPDUThread(TPCSCConnector& connector, ByteString apdu)
    : Apdu(std::move(apdu)), FPCSCConnector(&connector) {}

// result is cleared first, so an oversized APDU gives an empty answer and raises no error event.
void TPCSCConnectorSendPDUThread::Execute() {
    result.clear();
    if (Apdu.size() > kMaxApduLength) {
        return;
    }
    TPCSCConnector& connector = *FPCSCConnector;
    const SCARD_IO_REQUEST* sendPci = nullptr;
    if (connector.AttrProtocol() == SCARD_PROTOCOL_T0) {
        sendPci = SCARD_PCI_T0;
    } else if (connector.AttrProtocol() == SCARD_PROTOCOL_T1) {
        sendPci = SCARD_PCI_T1;
    }
    // Log events go out only when Debugging is on and a handler is set; Quiet separately silences
    // the main log line for the result.
    const bool logging = connector.Debugging && connector.OnLogMessage;
    if (logging) {
        RunGuarded([&] {
            connector.RaiseLog("SendPduToCard", "StartSend",
                               GetCommandName(Apdu) + BytesToHex(Apdu), this);
        });
    }
    ByteString answer;
    const LONG transmitted = connector.TransmitBounded(sendPci, Apdu, answer);
    // On a PC/SC failure the answer is dropped and the error handler gets source esTransmit with
    // the PC/SC result as its code; no result is logged.
    if (transmitted != SCARD_S_SUCCESS) {
        result.clear();
        RunGuarded([&] {
            connector.RaiseError(esTransmit, static_cast<std::uint32_t>(transmitted), this);
        });
        return;
    }
    result = std::move(answer);
    if (!connector.Quiet) {
        MainLog().Message("SendPduToCard -> Result : " + ResultText(result));
    }
    if (logging) {
        RunGuarded(
            [&] { connector.RaiseLog("SendPduToCard", "Result", ResultText(result), this); });
    }
}

LONG TPCSCConnector::TransmitBounded(const SCARD_IO_REQUEST* sendPci, const ByteString& apdu,
                                     ByteString& answer) {
    // One at a time: a handler run while a transmit waits must not start another.
    if (exchangeInFlight_) {
        return SCARD_E_READER_UNAVAILABLE;
    }
    // A worker is made on first use, and again after each abandon, because AbandonExchange moves
    // the old one into givenUp_.
    if (!exchange_) {
        exchange_ = std::make_unique<TPCSCExchangeWorker>(api_);
    }
    // The earlier deadline wins. For example, with TransmitTimeout at 2000 ms and ExchangeDeadline
    // 500 ms away, the wait ends after 500 ms.
    auto deadline = std::chrono::steady_clock::now() + TransmitTimeout;
    if (ExchangeDeadline && *ExchangeDeadline < deadline) {
        deadline = *ExchangeDeadline;
    }
    TPCSCExchangeWorker& worker = *exchange_;
    exchangeInFlight_ = true;
    // Cleared before each transmit, so the checks below see only an abandon that happens during
    // this call.
    abandoned_.reset();
    std::optional<LONG> result;
    // On the main thread the window stays alive while the card answers; elsewhere the caller
    // simply waits.
    if (IsMainThread() && QCoreApplication::instance() != nullptr) {
        // The worker stops calling wake before this connector can go (GiveUp, or its end).
        auto wake = [this] {
            // wake runs on the worker's thread; the queued call moves the quit onto this object's
            // thread, and the null check makes a wake after the wait has ended do nothing.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (waitLoop_ != nullptr) {
                        waitLoop_->quit();
                    }
                },
                Qt::QueuedConnection);
        };
        // If Begin refuses, result stays empty and the call ends on the timeout path below.
        if (worker.Begin(FCardHandle, sendPci, apdu, std::move(wake))) {
            result = AwaitAnswerHandlingEvents(worker, deadline, answer);
        }
    } else if (worker.Begin(FCardHandle, sendPci, apdu) && worker.WaitAnswered(deadline)) {
        result = worker.TakeAnswer(answer);
    }
    exchangeInFlight_ = false;
    // An abandon during the wait wins over any answer; its reason (timeout or cancel) is returned
    // without abandoning a second time.
    if (abandoned_) {
        return *abandoned_;
    }
    if (result) {
        return *result;
    }
    MainLog().Message("SendPduToCard -> no answer in " + std::to_string(TransmitTimeout.count()) +
                      " ms or by the read's deadline; connection given up");
    // Reached when the deadline passes or Begin refuses; the worker is handed over and the context
    // renewed.
    AbandonExchange(SCARD_E_TIMEOUT);
    return SCARD_E_TIMEOUT;
}

// Each pass of the loop checks for an abandon, then an answer, then an expired deadline (nullopt).
// exec returns on wake, on the timer or on AbandonExchange's quit, and the next pass checks again.
std::optional<LONG> TPCSCConnector::AwaitAnswerHandlingEvents(
    TPCSCExchangeWorker& worker, std::chrono::steady_clock::time_point deadline,
    ByteString& answer) {
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // waitLoop_ points at this stack loop only while it runs; every return clears it, so a later
    // wake or abandon never touches a loop that has ended.
    waitLoop_ = &loop;
    for (;;) {
        // Given up on while waiting (the card taken out, the read cancelled): the worker is
        // no longer this connector's to ask.
        if (abandoned_) {
            waitLoop_ = nullptr;
            return abandoned_;
        }
        if (worker.Answered()) {
            waitLoop_ = nullptr;
            return worker.TakeAnswer(answer);
        }
        // Rounded up, so that 0.3 ms left arms a 1 ms timer rather than a 0 ms one that would
        // spin.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            waitLoop_ = nullptr;
            return std::nullopt;
        }
        timer.start(static_cast<int>(left.count()));
        loop.exec();
    }
}

// The worker gets the handle and context before they are zeroed here, and the handle is passed as
// 0 when not connected. With exchange_ empty, the next transmit makes a new worker on the renewed
// context.
void TPCSCConnector::AbandonExchange(LONG reason) {
    abandoned_ = reason;
    if (exchange_) {
        // The card does not answer. Its transmit keeps the connection and the context locked
        // until it returns: both go to the worker, and calls go on with a new context.
        exchange_->GiveUp(FConnected ? FCardHandle : 0, FContext);
        givenUp_.push_back(std::move(exchange_));
        FCardHandle = 0;
        FConnected = false;
        FContext = 0;
    }
    FTransmitTimedOut = true;
    RenewContext();
    // Ends a nested wait at once, so TransmitBounded returns the reason without waiting for the
    // deadline.
    if (waitLoop_ != nullptr) {
        waitLoop_->quit();
    }
}

void TPCSCConnector::CancelExchange() {
    // Does nothing when idle or already abandoned, so repeated cancels abandon only once.
    if (exchangeInFlight_ && !abandoned_) {
        MainLog().Message("SendPduToCard -> cancelled; connection given up");
        AbandonExchange(SCARD_E_CANCELLED);
    }
}

// Runs the send object on the caller's thread; an empty result means an oversized APDU, a failed
// transmit or a timeout.
ByteString TPCSCConnector::SendPduToCard(const ByteString& Apdu) {
    Note("SendPduToCard -> StartSend : " + GetCommandName(Apdu) + BytesToHex(Apdu));
    TPCSCConnectorSendPDUThread exchange(*this, Apdu);
    exchange.Execute();
    return exchange.result;
}

// Data is both the payload appended to Command and, on return, the answer without its two status
// bytes. Returns false only when no status word came or the rounds ran out.
bool TPCSCConnector::SendCommandToCard(const ByteString& Command, ByteString& Data,
                                       std::uint16_t& Status) {
    ByteString command = Command;
    for (int round = 0;; ++round) {
        const ByteString answer = SendPduToCard(command + Data);
        if (answer.size() < 2) {
            Data.clear();
            Status = kNoAnswer;
            return false;
        }
        const auto sw1 = static_cast<std::uint8_t>(answer[answer.size() - 2]);
        const auto sw2 = static_cast<std::uint8_t>(answer[answer.size() - 1]);
        Data = answer.substr(0, answer.size() - 2);
        Status = static_cast<std::uint16_t>(sw1 << 8 | sw2);
        // Example: the answer AA 61 10 gives Status 0x6110 and Data AA, and the loop then sends
        // GET RESPONSE with the single data byte 10.
        if (sw1 != 0x61 && sw1 != 0x9F) {
            return true;
        }
        // Round 0 is the command itself, so up to 32 GET RESPONSE commands follow, 33 transmits in
        // all.
        if (round == kMaxGetResponseRounds) {
            Data.clear();
            Status = kNoAnswer;
            return false;
        }
        command = CardCommand(TCardCommand::GetResponse);
        Data = ByteString(1, static_cast<char>(sw2));
    }
}

ByteString TPCSCConnector::GetResponseFromCard(const ByteString& Apdu) {
    return SendPduToCard(Apdu);
}

std::vector<std::uint8_t> TPCSCConnector::GetResponseFromCardBytes(
    const std::vector<std::uint8_t>& Apdu) {
    const ByteString answer = SendPduToCard(ByteString(Apdu.begin(), Apdu.end()));
    return std::vector<std::uint8_t>(answer.begin(), answer.end());
}

}  // namespace mirun

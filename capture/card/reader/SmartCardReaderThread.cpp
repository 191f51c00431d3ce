#include "capture/card/reader/SmartCardReaderThread.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include <QCoreApplication>
#include <QDateTime>
#include <QMetaObject>
#include <QPalette>
#include <QWidget>

#include "ApplicationSupport/log/LogSession.h"
#include "ApplicationSupport/log/StackText.h"
#include "ApplicationSupport/system/GuardedHandler.h"
#include "ApplicationSupport/system/MainThread.h"

namespace mirun {
namespace {

// What the connector raises outside its card events is handled at once, logged under this.
constexpr char kReaderClassName[] = "TSmartCardReaderThread";
constexpr int kLoggedStackFrames = 23;

TSmartCardReaderThread* FSmartCardReaderThread = nullptr;
PcscApi* singletonApi = nullptr;

void ProcessPendingEvents() {
    QCoreApplication::processEvents();
}

std::string Hex8(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty()) {
            text += ",";
        }
        text += name;
    }
    return text;
}

// The count of card events in a reader state word (its high half).
std::uint32_t CardEvents(std::uint32_t word) {
    return word >> 16;
}

constexpr std::chrono::milliseconds kFirstRetryDelay{500};
constexpr std::chrono::milliseconds kLongestRetryDelay{5000};
// The reader is busy when a retry falls due: it comes again this much later.
constexpr std::chrono::milliseconds kRetryWhileBusy{100};

}  // namespace

TSmartCardReaderThread::TSmartCardReaderThread(PcscApi& api)
    : api_(api), retryTimer_(new QTimer(this)) {
    retryTimer_->setSingleShot(true);
    QObject::connect(retryTimer_, &QTimer::timeout, this,
                     [this] { RunGuardedHandler(kReaderClassName, [this] { RetryRead(); }); });
}

std::chrono::milliseconds TSmartCardReaderThread::RetryDelay(int failedReads) {
    std::chrono::milliseconds delay = kFirstRetryDelay;
    for (int i = 1; i < failedReads && delay < kLongestRetryDelay; ++i) {
        delay *= 2;
    }
    return delay < kLongestRetryDelay ? delay : kLongestRetryDelay;
}

TSmartCardReaderThread::~TSmartCardReaderThread() {
    try {
        if (FPCSC) {
            FPCSC->Disconnect();
        }
    } catch (...) {
    }
    try {
        FPCSC.reset();
    } catch (...) {
    }
}

TSmartCardReaderThread* TSmartCardReaderThread::GetSmartCardReaderThread() {
    if (FSmartCardReaderThread == nullptr) {
        FSmartCardReaderThread =
            new TSmartCardReaderThread(singletonApi != nullptr ? *singletonApi : SystemPcscApi());
        MainLog().Message("Create new FSmartCardReaderThread");
    }
    FSmartCardReaderThread->FSmartCardRead = false;
    FSmartCardReaderThread->FLogError = false;
    return FSmartCardReaderThread;
}

void TSmartCardReaderThread::FreeSmartCardReaderThread() {
    delete FSmartCardReaderThread;
    FSmartCardReaderThread = nullptr;
}

void TSmartCardReaderThread::SetSmartCardPcscApi(PcscApi* api) {
    singletonApi = api;
}

void TSmartCardReaderThread::DoInitializedPCSC() {
    MainLog().Message("RTC DM DoInitializedPCSC");
    if (Initialized) {
        return;
    }
    try {
        FPCSC.reset();
    } catch (...) {
    }
    try {
        FPCSC = std::make_unique<TPCSCConnector>(nullptr, api_);
        Initialized = true;
    } catch (const std::exception& error) {
        MainLog().Error(std::string("Error Initialize PCSC : ") + error.what());
    }
}

bool TSmartCardReaderThread::Start() {
    MainLog().Message("TSmartCardReaderThread.Execute");
    FProcessCardInsertEvent = false;
    // A start wins over a stop asked for before it.
    const bool insideHandler = Busy();
    phase_ = insideHandler ? Phase::Handling : Phase::Starting;
    ResetRetry();
    const StartOutcome outcome = StartSteps();
    if (insideHandler) {
        // The handler's end runs a stop asked for meanwhile, and the queue.
        return outcome == StartOutcome::Connected;
    }
    if (phase_ == Phase::StartingStopAsked || outcome == StartOutcome::Stopped) {
        RunStop();
        return false;
    }
    phase_ = outcome == StartOutcome::NoWatch ? Phase::Stopped : Phase::Watching;
    ScheduleDrain();
    return outcome == StartOutcome::Connected;
}

TSmartCardReaderThread::StartOutcome TSmartCardReaderThread::StartSteps() {
    // Handlers run at each step (events processed, log lines shown): a stop asked for by one
    // of them ends the start there.
    ProcessPendingEvents();
    if (StopAsked()) {
        return StartOutcome::Stopped;
    }
    DoInitializedPCSC();
    if (!FPCSC) {
        return StartOutcome::NoWatch;
    }
    if (!FPCSC->Connected() && !FPCSC->Init()) {
        AddLog("SCardEstablishContext failed.");
        return StopAsked() ? StartOutcome::Stopped : StartOutcome::NoWatch;
    }
    AddLog("SmartCard Reader : " + Joined(FPCSC->ReaderList()));
    const int readers = static_cast<int>(FPCSC->ReaderList().size());
    FPCSC->SetUseReaderNum(PreferSmartCardReaderNo > 0 && readers >= PreferSmartCardReaderNo
                               ? PreferSmartCardReaderNo - 1
                               : 0);
    AddLog("Using Reader : " + FPCSC->SelectedReaderName());
    AddLog("SCardEstablishContext succeeded.");
    if (StopAsked()) {
        return StartOutcome::Stopped;
    }

    FPCSC->OnLogMessage = [this](QObject* sender, const std::string& location,
                                 const std::string& status, const std::string& data) {
        RunGuardedHandler(kReaderClassName,
                          [&] { pcscLogMessage(sender, location, status, data); });
    };
    FPCSC->OnProgress = [this](QObject* sender, const std::string& accessed, int recNo) {
        RunGuardedHandler(kReaderClassName, [&] { pcscProgress(sender, accessed, recNo); });
    };
    FPCSC->OnCardActive = [this](QObject*) { OnCardEvent(CardEvent::Active); };
    FPCSC->OnCardInserted = [this](QObject*) { OnCardEvent(CardEvent::Inserted); };
    FPCSC->OnCardInvalid = [this](QObject*) { OnCardEvent(CardEvent::Invalid); };
    FPCSC->OnReaderListChange = [this](QObject*) { OnCardEvent(CardEvent::ReaderListChange); };
    FPCSC->OnReaderWaiting = [this](QObject*) { OnCardEvent(CardEvent::ReaderWaiting); };
    FPCSC->OnError = [this](QObject* sender, TErrSource source, std::uint32_t code) {
        RunGuardedHandler(kReaderClassName, [&] { pcscError(sender, source, code); });
    };
    FPCSC->OnCardRemoved = [this](QObject*) { OnCardEvent(CardEvent::Removed); };

    // The old watch's events go with it; the new one reports the reader afresh.
    queue_.clear();
    if (!FPCSC->Open()) {
        AddLog("Open failed");
        return StopAsked() ? StartOutcome::Stopped : StartOutcome::NoWatch;
    }
    const bool connected = FPCSC->Connect();
    if (!connected) {
        AddLog("Connect failed");
    }
    if (StopAsked()) {
        return StartOutcome::Stopped;
    }
    return connected ? StartOutcome::Connected : StartOutcome::Watching;
}

void TSmartCardReaderThread::Stop() {
    switch (phase_) {
        case Phase::Starting:
            phase_ = Phase::StartingStopAsked;
            return;
        case Phase::Handling:
            // Closing joins the watch and drops the card from under the running handler.
            // A read waiting for the card's answer ends now, not when the card answers.
            phase_ = Phase::HandlingStopAsked;
            if (FPCSC) {
                FPCSC->CancelExchange();
            }
            return;
        case Phase::StartingStopAsked:
        case Phase::HandlingStopAsked:
            return;
        case Phase::Stopped:
        case Phase::Watching:
            RunStop();
            return;
    }
}

void TSmartCardReaderThread::RunStop() {
    phase_ = Phase::Stopped;
    queue_.clear();
    ResetRetry();
    if (!FPCSC) {
        return;
    }
    try {
        FPCSC->Close();
        FPCSC->Disconnect();
    } catch (const std::exception& error) {
        MainLog().Error(std::string("TSmartCardReaderThread.Stop : ") + error.what());
    }
}

void TSmartCardReaderThread::AddLog(const std::string& Text) {
    // A card tried again and again logs one line per attempt, not its whole read.
    if (failedReads_ == 0) {
        AddLogAlways(Text);
    }
}

void TSmartCardReaderThread::AddLogAlways(const std::string& Text) {
    const bool mainThread = IsMainThread();
    MainLog().Message(
        std::string(mainThread ? "Y" : "N") + " " +
        QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss.zzz").toStdString() + " : " +
        Text);
    if (!FLogError && UILogEvent.Assigned()) {
        CurrentLogMsg = Text;
        if (mainThread) {
            DoUILog();
        }
    }
}

void TSmartCardReaderThread::DoUILog() {
    if (FLogError || !UILogEvent.Assigned()) {
        return;
    }
    try {
        UILogEvent(CurrentLogMsg);
        if (failedReads_ == 0) {
            MainLog().Message("Log done.");
        }
    } catch (...) {
        FLogError = true;
    }
}

void TSmartCardReaderThread::OnCardEvent(CardEvent event) {
    if (phase_ == Phase::Stopped || !FPCSC) {
        return;
    }
    const QueuedEvent arrived{event, CardEvents(FPCSC->ProcessedReaderState())};
    if (phase_ == Phase::Watching && queue_.empty()) {
        // Straight from the connector: it raises the activation right after an insertion
        // whose handler connected.
        HandleCardEvent(arrived, false);
        ScheduleDrain();
        return;
    }
    // An activation belongs to the insertion handler that connected just before; an
    // insertion handled from the queue activates the card itself.
    if (event == CardEvent::Active) {
        return;
    }
    queue_.push_back(arrived);
    ScheduleDrain();
}

void TSmartCardReaderThread::HandleCardEvent(const QueuedEvent& event, bool deferred) {
    phase_ = Phase::Handling;
    RunGuardedHandler(kReaderClassName, [&] {
        switch (event.event) {
            case CardEvent::Inserted:
                pcscCardInserted(event, deferred);
                break;
            case CardEvent::Active:
                pcscCardActive(FPCSC.get());
                break;
            case CardEvent::Removed:
                pcscCardRemoved(FPCSC.get());
                break;
            case CardEvent::Invalid:
                pcscCardInvalid(FPCSC.get());
                break;
            case CardEvent::ReaderListChange:
                pcscReaderListChange(FPCSC.get());
                break;
            case CardEvent::ReaderWaiting:
                if (cardReported_) {
                    // Gone while no watch could see it leave: a failed read restarted the
                    // watch, or the reader was stopped.
                    pcscCardRemoved(FPCSC.get());
                }
                pcscReaderWaiting(FPCSC.get());
                break;
        }
    });
    if (phase_ == Phase::HandlingStopAsked) {
        RunStop();
    } else if (phase_ == Phase::Handling) {
        phase_ = Phase::Watching;
    }
}

// Only from a posted call: inside the connector's dispatch of an insertion, a queued insertion
// that connects would be followed by the connector's own activation, and read twice.
void TSmartCardReaderThread::DrainQueue() {
    while (phase_ == Phase::Watching && !queue_.empty()) {
        const QueuedEvent next = queue_.front();
        queue_.pop_front();
        HandleCardEvent(next, true);
    }
}

void TSmartCardReaderThread::ScheduleDrain() {
    if (queue_.empty() || drainScheduled_) {
        return;
    }
    drainScheduled_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            drainScheduled_ = false;
            DrainQueue();
        },
        Qt::QueuedConnection);
}

bool TSmartCardReaderThread::InsertionOutdated(const QueuedEvent& insertion) const {
    return !queue_.empty() || CardEvents(FPCSC->ReaderState()) != insertion.cardEvents;
}

void TSmartCardReaderThread::pcscCardInserted(const QueuedEvent& insertion, bool deferred) {
    AddLog("Card Inserted ");
    FSmartCardRead = false;
    cardReported_ = true;
    ShapeColour(Qt::yellow);
    try {
        CardInsertEvent();
    } catch (const std::exception& error) {
        MainLog().Error(error.what());
    } catch (...) {
        MainLog().Error("CardInsertEvent failed");
    }
    ProcessPendingEvents();
    if (StopAsked() || !FPCSC) {
        return;
    }
    if (InsertionOutdated(insertion)) {
        // The card may be gone or swapped already: the events that say so come next, and
        // the card then in the reader is read after them.
        AddLog("Card changed before it was read");
        FPCSC->Disconnect();
        return;
    }
    if (failedReads_ == 0) {
        MainLog().Message("Start FPCSC.Connect");
    }
    if (!FPCSC->Connect()) {
        // Not even a connection (shared elsewhere, not answering): tried again later.
        if (!StopAsked()) {
            ScheduleRetry();
        }
        return;
    }
    // Handled late, the insertion is past the connector's own activation step.
    if (deferred && !StopAsked()) {
        FPCSC->GetReaderAttributes();
        if (FPCSC->AttrProtocol() != 0) {
            FPCSC->SetCardClass(FPCSC->ExpectCardClass);
            pcscCardActive(FPCSC.get());
        }
    }
}

void TSmartCardReaderThread::ScheduleRetry() {
    ++failedReads_;
    const std::chrono::milliseconds delay = RetryDelay(failedReads_);
    AddLogAlways("Card not read; next attempt in " + std::to_string(delay.count()) + " ms");
    if (FPCSC) {
        FPCSC->Quiet = true;
    }
    retryTimer_->start(delay);
}

void TSmartCardReaderThread::RetryRead() {
    if (phase_ != Phase::Watching || !FPCSC || !FPCSC->Opened()) {
        if (phase_ != Phase::Stopped) {
            retryTimer_->start(kRetryWhileBusy);
        }
        return;
    }
    if (FPCSC->ExchangeStuck()) {
        // The card has not returned the last command yet: nothing can reach it before.
        retryTimer_->start(RetryDelay(failedReads_));
        return;
    }
    // The restarted watch reports the card still in the reader as new: it is read again.
    queue_.clear();
    FPCSC->Open();
}

void TSmartCardReaderThread::ResetRetry() {
    retryTimer_->stop();
    failedReads_ = 0;
    if (FPCSC) {
        FPCSC->Quiet = false;
    }
}

void TSmartCardReaderThread::pcscCardRemoved(QObject* /*Sender*/) {
    ResetRetry();
    AddLog("pcscCardRemoved");
    FSmartCardRead = false;
    cardReported_ = false;
    ShapeColour(Qt::white);
    CardRemoveEvent();
}

void TSmartCardReaderThread::pcscCardInvalid(QObject* /*Sender*/) {
    AddLog("pcscCardInvalid");
}

void TSmartCardReaderThread::pcscReaderListChange(QObject* /*Sender*/) {
    AddLog("pcscReaderListChange");
    FSmartCardRead = false;
}

void TSmartCardReaderThread::pcscReaderWaiting(QObject* /*Sender*/) {
    AddLog("pcscReaderWaiting");
}

void TSmartCardReaderThread::pcscError(QObject* /*Sender*/, TErrSource ErrSource,
                                       std::uint32_t ErrCode) {
    FpcscError = true;
    // A card tried again fails the same way each time: its one line per attempt says so.
    if (failedReads_ > 0 && (ErrSource == esConnect || ErrSource == esTransmit)) {
        return;
    }
    MainLog().Message("SmartCardError : " + StackText(" <- ", kLoggedStackFrames));
    AddLog("OnError : " + std::to_string(static_cast<int>(ErrSource)) + " Code : " + Hex8(ErrCode));
}

void TSmartCardReaderThread::pcscLogMessage(QObject* /*Sender*/, const std::string& Location,
                                            const std::string& Status, const std::string& Data) {
    AddLog("OnLog : " + Location + " : " + Status + " : " + Data);
}

void TSmartCardReaderThread::pcscProgress(QObject* /*Sender*/, const std::string& Accessed,
                                          int RecNo) {
    AddLog("Progress : " + Accessed + " " + std::to_string(RecNo));
}

void TSmartCardReaderThread::ShapeColour(Qt::GlobalColor colour) {
    if (QWidget* shape = StatusShape.data()) {
        QPalette palette = shape->palette();
        palette.setColor(QPalette::Window, colour);
        shape->setPalette(palette);
        shape->setAutoFillBackground(true);
    }
}

}  // namespace mirun

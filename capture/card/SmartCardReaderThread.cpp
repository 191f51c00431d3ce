/*
 * Drives a smart-card reader through a TPCSCConnector for a lazily created shared instance: Start
 * wires the connector's callbacks to the handlers here and connects. The handlers report cards
 * through logs, the status shape's colour and the insert and remove events. Card events pass
 * through OnCardEvent, which runs one handler at a time; events raised meanwhile wait in deferred_
 * and are drained after it, and the drain after an insertion is queued to the event loop. A Stop
 * asked for inside a handler is queued the same way under a ticket, so a Start in between cancels
 * it.
 */
#include "capture/card/SmartCardReaderThread.h"

#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include <QCoreApplication>
#include <QDateTime>
#include <QMetaObject>
#include <QPalette>
#include <QWidget>

#include "ApplicationSupport/LogSession.h"
#include "ApplicationSupport/MainThread.h"

namespace mirun {
namespace {

// Created by the first GetSmartCardReaderThread and nulled by FreeSmartCardReaderThread; no lock
// guards it.
TSmartCardReaderThread* FSmartCardReaderThread = nullptr;
// Read only when the instance is created, so SetSmartCardPcscApi takes effect only before the
// first GetSmartCardReaderThread or after a FreeSmartCardReaderThread.
PcscApi* singletonApi = nullptr;

// Pending events, including the queued calls of ScheduleStop and ScheduleDrain, may run here
// inside the caller.
void ProcessPendingEvents() {
    QCoreApplication::processEvents();
}

// The calling thread's stack as one line, innermost first.
std::string CallStackText() {
    void* frames[24];
    const int count = ::backtrace(frames, 24);
    char** symbols = ::backtrace_symbols(frames, count);
    if (symbols == nullptr) {
        return {};
    }
    std::string text;
    // Starts at 1 to leave out CallStackText's own frame; with the 24-frame buffer at most 23
    // callers appear.
    for (int i = 1; i < count; ++i) {
        if (!text.empty()) {
            text += " <- ";
        }
        text += symbols[i];
    }
    // backtrace_symbols returns one malloc'd block, freed once its strings were copied into text.
    std::free(symbols);
    return text;
}

std::string Hex8(std::uint32_t value) {
    char text[9];
    // Eight upper-case hex digits padded with zeros, e.g. 255 gives 000000FF; the buffer holds
    // them plus the terminator.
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

}  // namespace

TSmartCardReaderThread::TSmartCardReaderThread(PcscApi& api) : api_(api) {}

// Each step has its own catch, so a throwing Disconnect still lets the connector be freed and
// nothing leaves the destructor.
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
    // Every call clears both flags, on a new and an existing instance alike, so a UI log turned
    // off by a failure is turned on again.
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
    // A built connector is kept across starts. A failed construction leaves Initialized false, so
    // the next Start tries again.
    if (Initialized) {
        return;
    }
    try {
        // Any earlier connector is released first, with a failure in its teardown ignored.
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
    // A stop asked for by the form before has no business with this start.
    ++stopTicket_;
    // Clearing the pending stop lets DrainDeferred and pcscCardInserted go on after this start.
    stopPending_ = false;
    // Queued stops that run here find the new ticket and return without closing.
    ProcessPendingEvents();
    DoInitializedPCSC();
    if (!FPCSC) {
        return false;
    }
    if (!FPCSC->Connected() && !FPCSC->Init()) {
        AddLog("SCardEstablishContext failed.");
        return false;
    }
    AddLog("SmartCard Reader : " + Joined(FPCSC->ReaderList()));
    const int readers = static_cast<int>(FPCSC->ReaderList().size());
    // PreferSmartCardReaderNo counts from 1. Zero, a negative value or one above the reader count
    // falls back to the first reader; e.g. 2 with three readers selects index 1.
    FPCSC->SetUseReaderNum(PreferSmartCardReaderNo > 0 && readers >= PreferSmartCardReaderNo
                               ? PreferSmartCardReaderNo - 1
                               : 0);
    AddLog("Using Reader : " + FPCSC->SelectedReaderName());
    AddLog("SCardEstablishContext succeeded.");

    // Log, progress and error callbacks bypass OnCardEvent, so they run even while a card handler
    // is busy; Dispatch still logs their exceptions.
    FPCSC->OnLogMessage = [this](QObject* sender, const std::string& location,
                                 const std::string& status, const std::string& data) {
        // The lambda captures the callback's arguments by reference; Dispatch runs it before
        // returning, so they are still alive.
        Dispatch([&] { pcscLogMessage(sender, location, status, data); });
    };
    FPCSC->OnProgress = [this](QObject* sender, const std::string& accessed, int recNo) {
        Dispatch([&] { pcscProgress(sender, accessed, recNo); });
    };
    FPCSC->OnCardActive = [this](QObject*) { OnCardEvent(CardEvent::Active); };
    FPCSC->OnCardInserted = [this](QObject*) { OnCardEvent(CardEvent::Inserted); };
    FPCSC->OnCardInvalid = [this](QObject*) { OnCardEvent(CardEvent::Invalid); };
    FPCSC->OnReaderListChange = [this](QObject*) { OnCardEvent(CardEvent::ReaderListChange); };
    FPCSC->OnReaderWaiting = [this](QObject*) { OnCardEvent(CardEvent::ReaderWaiting); };
    FPCSC->OnError = [this](QObject* sender, TErrSource source, std::uint32_t code) {
        Dispatch([&] { pcscError(sender, source, code); });
    };
    FPCSC->OnCardRemoved = [this](QObject*) { OnCardEvent(CardEvent::Removed); };

    // The old watch's events are gone with it.
    deferred_.clear();
    if (!FPCSC->Open()) {
        AddLog("Open failed");
        return false;
    }
    if (FPCSC->Connect()) {
        return true;
    }
    AddLog("Connect failed");
    return false;
}

void TSmartCardReaderThread::Stop() {
    // Bumping the ticket also voids any earlier scheduled stop, so only the latest can run.
    ++stopTicket_;
    // Outside any Dispatch the stop runs at once. Inside one it is marked pending, which makes
    // DrainDeferred and pcscCardInserted end early.
    if (dispatchDepth_ == 0) {
        RunStop();
        return;
    }
    // Closing joins the watch and drops the card from under the running handler: wait for
    // the handler to end.
    stopPending_ = true;
    ScheduleStop(stopTicket_);
}

void TSmartCardReaderThread::ScheduleStop(std::uint64_t ticket) {
    // Queued to this object's thread. Each run checks the ticket again and requeues itself while a
    // handler is on the stack, so the close waits until dispatchDepth_ is back to 0.
    QMetaObject::invokeMethod(
        this,
        [this, ticket] {
            // A start since then keeps the reader running.
            if (ticket != stopTicket_) {
                return;
            }
            if (dispatchDepth_ > 0) {
                ScheduleStop(ticket);
            } else {
                RunStop();
            }
        },
        Qt::QueuedConnection);
}

void TSmartCardReaderThread::RunStop() {
    stopPending_ = false;
    // Events queued from the closing watch are dropped with it.
    deferred_.clear();
    if (!FPCSC) {
        return;
    }
    try {
        // An exception from either call is logged; when Close throws, Disconnect is skipped.
        FPCSC->Close();
        FPCSC->Disconnect();
    } catch (const std::exception& error) {
        MainLog().Error(std::string("TSmartCardReaderThread.Stop : ") + error.what());
    }
}

void TSmartCardReaderThread::AddLog(const std::string& Text) {
    // Y or N marks whether the line was logged on the main thread.
    const bool mainThread = IsMainThread();
    MainLog().Message(
        std::string(mainThread ? "Y" : "N") + " " +
        QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss.zzz").toStdString() + " : " +
        Text);
    // The UI log runs only on the main thread. From another thread only CurrentLogMsg is set, for
    // DoUILog to show.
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
        MainLog().Message("Log done.");
    } catch (...) {
        // A throwing UI log turns UI logging off until GetSmartCardReaderThread clears FLogError.
        FLogError = true;
    }
}

// Every exception from a handler is logged here, so none reaches the connector that raised the
// event; dispatchDepth_ tells Stop whether a handler is on the stack.
template <typename Handler>
void TSmartCardReaderThread::Dispatch(Handler&& handler) noexcept {
    ++dispatchDepth_;
    try {
        handler();
    } catch (const std::exception& error) {
        MainLog().Error(std::string("TSmartCardReaderThread : ") + error.what());
    } catch (...) {
        MainLog().Error("TSmartCardReaderThread : unknown error");
    }
    --dispatchDepth_;
}

void TSmartCardReaderThread::OnCardEvent(CardEvent event) {
    if (busy_) {
        // Activation follows only a connect made by the insertion handler, and an insertion
        // handled late makes its own: one raised meanwhile belongs to nobody.
        if (event != CardEvent::Active) {
            // Each deferred event keeps the watch epoch it came from, so DrainDeferred can skip an
            // insertion from a watch that has since restarted.
            deferred_.push_back({event, watchEpoch_});
        }
        return;
    }
    // With older events waiting, a new one joins the back to keep their order and the queue is
    // drained now. An activation skips the queue and is handled at once.
    if (!deferred_.empty() && event != CardEvent::Active) {
        deferred_.push_back({event, watchEpoch_});
        DrainDeferred();
        return;
    }
    HandleCardEvent(event, false);
    // The connector raises the activation right after the insertion handler.
    if (event == CardEvent::Inserted) {
        // The drain is queued to the event loop so the activation is handled before any event
        // deferred during the insertion.
        ScheduleDrain();
    } else {
        DrainDeferred();
    }
}

void TSmartCardReaderThread::HandleCardEvent(CardEvent event, bool deferred) {
    // Events raised inside the handler, e.g. through ProcessPendingEvents or Connect, find busy_
    // set and are deferred instead of nested.
    busy_ = true;
    Dispatch([&] {
        switch (event) {
            case CardEvent::Inserted:
                pcscCardInserted(FPCSC.get(), deferred);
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
                pcscReaderWaiting(FPCSC.get());
                break;
        }
    });
    busy_ = false;
}

void TSmartCardReaderThread::DrainDeferred() {
    while (!busy_ && !deferred_.empty()) {
        // A pending stop drops everything left, so no handler runs on a connector about to close.
        if (stopPending_) {
            deferred_.clear();
            return;
        }
        const DeferredEvent next = deferred_.front();
        deferred_.pop_front();
        // A restarted watch reports the card in the reader anew.
        if (next.event == CardEvent::Inserted && next.watchEpoch != watchEpoch_) {
            continue;
        }
        HandleCardEvent(next.event, true);
    }
}

void TSmartCardReaderThread::ScheduleDrain() {
    // At most one drain is queued at a time, and an empty queue needs none.
    if (deferred_.empty() || drainScheduled_) {
        return;
    }
    drainScheduled_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before draining so that a later drain can be queued again.
            drainScheduled_ = false;
            DrainDeferred();
        },
        Qt::QueuedConnection);
}

void TSmartCardReaderThread::pcscCardInserted(QObject* /*Sender*/, bool deferred) {
    AddLog("Card Inserted ");
    FSmartCardRead = false;
    // Yellow marks a card present but not yet read; removal turns the shape white.
    ShapeColour(Qt::yellow);
    try {
        // A failing CardInsertEvent is only logged, and the connect still goes ahead.
        CardInsertEvent();
    } catch (const std::exception& error) {
        MainLog().Error(error.what());
    } catch (...) {
        MainLog().Error("CardInsertEvent failed");
    }
    // Events run here may call Stop, which marks stopPending_ and ends this handler before it
    // connects.
    ProcessPendingEvents();
    if (stopPending_ || !FPCSC) {
        return;
    }
    MainLog().Message("Start FPCSC.Connect");
    FPCSC->Connect();
    // Handled late, the insertion is past the connector's own activation step.
    if (deferred && FPCSC->Connected()) {
        FPCSC->GetReaderAttributes();
        // Only a non-zero AttrProtocol leads to setting the card class and running pcscCardActive.
        if (FPCSC->AttrProtocol() != 0) {
            FPCSC->SetCardClass(FPCSC->ExpectCardClass);
            pcscCardActive(FPCSC.get());
        }
    }
}

void TSmartCardReaderThread::pcscCardRemoved(QObject* /*Sender*/) {
    AddLog("pcscCardRemoved");
    FSmartCardRead = false;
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
    // The call stack goes only to the main log. The UI line gets source and code, e.g. source 2
    // and code 16 give OnError : 2 Code : 00000010.
    MainLog().Message("SmartCardError : " + CallStackText());
    AddLog("OnError : " + std::to_string(static_cast<int>(ErrSource)) + " Code : " + Hex8(ErrCode));
    FpcscError = true;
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
    // Nothing happens when StatusShape holds no widget.
    if (QWidget* shape = StatusShape.data()) {
        QPalette palette = shape->palette();
        palette.setColor(QPalette::Window, colour);
        shape->setPalette(palette);
        // Without auto-fill the widget does not paint its Window colour.
        shape->setAutoFillBackground(true);
    }
}

}  // namespace mirun

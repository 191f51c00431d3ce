#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include <QObject>
#include <QPointer>
#include <QTimer>

#include "capture/card/pcsc/PCSCConnector.h"
#include "capture/card/pcsc/PcscApi.h"
#include "capture/card/reader/SmartCardReaderThreadEvents.h"

class QProgressBar;
class QWidget;

namespace mirun {

// The station's Thai ID card reader: one process-wide object that owns the PC/SC connector,
// reads every card that becomes active in the chosen reader and hands what happens to the
// form that holds it now, through the event properties. The forms take it in turn: each
// assigns the handlers it needs, then calls Start. Despite the name it owns no thread;
// everything runs on the main thread. The card's commands go to the connector's worker
// thread, and the main thread handles events while the card answers: a slow card holds no
// window, and a read can be stopped at any command.
//
// The card read processes pending events, and so do the forms' log handlers, so card events
// can arrive while a card is handled: they wait, in order, until the handling is over, so
// no read ever starts inside another and no card's answers reach another card's record.
class TSmartCardReaderThread : public QObject {
public:
    // The connector will be made on api, the real pcsc-lite by default.
    explicit TSmartCardReaderThread(PcscApi& api = SystemPcscApi());
    ~TSmartCardReaderThread() override;
    TSmartCardReaderThread(const TSmartCardReaderThread&) = delete;
    TSmartCardReaderThread& operator=(const TSmartCardReaderThread&) = delete;

    // The process-wide reader, made by the first call. Every call clears the "card read" mark
    // and lets a failed log handler receive lines again.
    static TSmartCardReaderThread* GetSmartCardReaderThread();
    static void FreeSmartCardReaderThread();
    // The PC/SC layer the process-wide reader is made on when it does not exist yet;
    // nullptr stands for pcsc-lite.
    static void SetSmartCardPcscApi(PcscApi* api);

    // Prepares the connector, chooses the reader, hooks its events, watches the reader and
    // connects; true when the connect succeeded. A card already in the reader is read when
    // the watch reports it.
    bool Start();
    // Ends the card watch and disconnects. Asked for while the reader handles one of its
    // events, it happens once that handling is over.
    void Stop();
    // Makes the connector once.
    void DoInitializedPCSC();

    TUILogEvent UILogEvent;
    TUIRefreshEvent UIRefreshEvent;
    TCardReadDoneEvent CardReadDoneEvent;
    bool CanReadPicture = false;
    TUIRefreshEvent UIReaderDetectedEvent;
    TCardRemoveEvent CardRemoveEvent;
    TCardBadEvent CardBadEvent;
    TCardInsertEvent CardInsertEvent;
    // Shows the photo read, 0 to 20. Not owned; forgotten when its form destroys it.
    QPointer<QProgressBar> ProgressBar;
    TCardErrorEvent CardErrorEvent;
    // A whole read (every command of one card) ends unread after this: a card that answers
    // slowly is given up on, the officer told, and the card read again later.
    std::chrono::milliseconds ReadDeadline{20000};
    // 1-based; 0, a negative number or one past the list chooses the first reader.
    std::int32_t PreferSmartCardReaderNo = 0;
    // Coloured by the card's state: yellow inserted, red reading, green read, white removed.
    QPointer<QWidget> StatusShape;

    TPCSCConnector* Connector() const { return FPCSC.get(); }
    bool SmartCardRead() const { return FSmartCardRead; }
    bool PcscError() const { return FpcscError; }
    bool LogError() const { return FLogError; }
    bool IsInitialized() const { return Initialized; }
    // A card event is being handled (a read included).
    bool Busy() const { return phase_ == Phase::Handling || phase_ == Phase::HandlingStopAsked; }

    // A card that was not read is tried again after this, by the number of failed reads so
    // far: half a second, doubling up to five.
    static std::chrono::milliseconds RetryDelay(int failedReads);

private:
    enum class CardEvent { Inserted, Active, Removed, Invalid, ReaderListChange, ReaderWaiting };
    // Where the reader stands. Start, Stop and the card events move it, and only so:
    //   Stopped  --Start-->  Starting  --Start ends-->  Watching (or Stopped: no watch)
    //   Watching --card event-->  Handling  --handler ends-->  Watching, then the queue
    //   Starting --Stop-->  StartingStopAsked  --Start ends-->  Stopped
    //   Handling --Stop-->  HandlingStopAsked  --handler ends-->  Stopped
    //   Watching --Stop-->  Stopped;  a Start inside a handler keeps Handling, stop undone.
    // A card event that arrives in any phase but Watching waits in the queue: no event is
    // handled inside another or inside Start, a stop asked for during either wins when it
    // ends, and a later Start wins over an earlier Stop.
    enum class Phase {
        Stopped,
        Starting,
        StartingStopAsked,
        Watching,
        Handling,
        HandlingStopAsked
    };
    struct QueuedEvent {
        CardEvent event;
        // The reader's card-event count of the state that raised it.
        std::uint32_t cardEvents;
    };
    enum class StartOutcome { NoWatch, Watching, Connected, Stopped };
    class ReadChannel;

    void AddLog(const std::string& Text);
    // Logged also while a card that cannot be read is tried again quietly.
    void AddLogAlways(const std::string& Text);
    void DoUILog();

    StartOutcome StartSteps();
    bool StopAsked() const {
        return phase_ == Phase::StartingStopAsked || phase_ == Phase::HandlingStopAsked;
    }
    void OnCardEvent(CardEvent event);
    void HandleCardEvent(const QueuedEvent& event, bool deferred);
    void DrainQueue();
    void ScheduleDrain();
    void RunStop();
    // The insertion being handled is past: a later card event is queued or already seen.
    bool InsertionOutdated(const QueuedEvent& insertion) const;

    // The card in the reader was not read: it is read again after the back-off.
    void ScheduleRetry();
    void RetryRead();
    // A new card, a completed read, a start or a stop: the next failure starts afresh.
    void ResetRetry();

    void pcscCardInserted(const QueuedEvent& insertion, bool deferred);
    void pcscCardActive(QObject* Sender);
    void pcscCardRemoved(QObject* Sender);
    void pcscCardInvalid(QObject* Sender);
    void pcscReaderListChange(QObject* Sender);
    void pcscReaderWaiting(QObject* Sender);
    void pcscError(QObject* Sender, TErrSource ErrSource, std::uint32_t ErrCode);
    void pcscLogMessage(QObject* Sender, const std::string& Location, const std::string& Status,
                        const std::string& Data);
    void pcscProgress(QObject* Sender, const std::string& Accessed, int RecNo);
    void ShapeColour(Qt::GlobalColor colour);

    PcscApi& api_;
    std::unique_ptr<TPCSCConnector> FPCSC;
    bool FLogError = false;
    std::string CurrentLogMsg;
    bool FSmartCardRead = false;
    bool FProcessCardInsertEvent = false;
    bool FpcscError = false;
    bool Initialized = false;

    Phase phase_ = Phase::Stopped;
    std::deque<QueuedEvent> queue_;
    bool drainScheduled_ = false;

    // A card was reported inserted and its removal not yet: a watch that finds the reader
    // empty reports it removed, also when the watch that saw it go was restarted or stopped.
    bool cardReported_ = false;

    QTimer* retryTimer_ = nullptr;
    // Failed reads of the card in the reader; from the first on, attempts log one line each.
    int failedReads_ = 0;
};

}  // namespace mirun

#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include <QObject>
#include <QPointer>

#include "capture/card/PCSCConnector.h"
#include "capture/card/PcscApi.h"
#include "capture/card/SmartCardReaderThreadEvents.h"

class QProgressBar;
class QWidget;

namespace mirun {

// The station's Thai ID card reader: one process-wide object that owns the PC/SC connector,
// reads every card that becomes active in the chosen reader and hands what happens to the
// form that holds it now, through the event properties. The forms take it in turn: each
// assigns the handlers it needs, then calls Start. Despite the name it owns no thread;
// everything runs on the main thread.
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
    bool Busy() const { return busy_; }

private:
    enum class CardEvent { Inserted, Active, Removed, Invalid, ReaderListChange, ReaderWaiting };
    struct DeferredEvent {
        CardEvent event;
        std::uint64_t watchEpoch;
    };
    class ReadChannel;

    void AddLog(const std::string& Text);
    void DoUILog();

    // The connector's card events, in arrival order, never one inside another.
    void OnCardEvent(CardEvent event);
    void HandleCardEvent(CardEvent event, bool deferred);
    void DrainDeferred();
    void ScheduleDrain();
    // What the connector raises outside its card events: handled at once.
    template <typename Handler>
    void Dispatch(Handler&& handler) noexcept;
    void ScheduleStop(std::uint64_t ticket);
    void RunStop();

    void pcscCardInserted(QObject* Sender, bool deferred);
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

    bool busy_ = false;
    int dispatchDepth_ = 0;
    std::deque<DeferredEvent> deferred_;
    bool drainScheduled_ = false;
    // Grows whenever a failed read restarts the watch: the new watch reports the card again.
    std::uint64_t watchEpoch_ = 0;
    bool stopPending_ = false;
    std::uint64_t stopTicket_ = 0;
};

}  // namespace mirun

#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "ApplicationSupport/text/ByteString.h"
#include "capture/card/pcsc/PcscApi.h"

namespace mirun {

// Runs the connector's transmits on a thread of its own, so that the caller can stop waiting
// for a card that no longer answers: pcsc-lite has no time-out for a transmit and no way to
// cancel one, and vpcd waits for the card for ever. A transmit given up on stays with the
// worker, which ends the card's connection and releases its context once the transmit
// returns (the card is taken out, the daemon stops); nothing else may use that context
// meanwhile, since pcsc-lite holds it locked.
class TPCSCExchangeWorker {
public:
    explicit TPCSCExchangeWorker(PcscApi& api);
    // Ends an idle worker; one given up on is left to finish by itself.
    ~TPCSCExchangeWorker();
    TPCSCExchangeWorker(const TPCSCExchangeWorker&) = delete;
    TPCSCExchangeWorker& operator=(const TPCSCExchangeWorker&) = delete;

    // One transmit's PC/SC result; nothing when the card has not answered within `limit`.
    // After that the worker takes no more transmits: call GiveUp.
    std::optional<LONG> Transmit(SCARDHANDLE card, const SCARD_IO_REQUEST* sendPci,
                                 const ByteString& apdu, ByteString& answer,
                                 std::chrono::milliseconds limit);

    // The same in steps, for a caller that does other work while the card answers: Begin hands
    // the transmit over (false when the worker takes none any more) and, once the answer is
    // there, `wake` is called on the worker's thread; Answered tells, TakeAnswer gives it.
    bool Begin(SCARDHANDLE card, const SCARD_IO_REQUEST* sendPci, const ByteString& apdu,
               std::function<void()> wake = {});
    bool Answered() const;
    // Waits on this thread until the answer is there, at most until `deadline`; true when it is.
    bool WaitAnswered(std::chrono::steady_clock::time_point deadline);
    LONG TakeAnswer(ByteString& answer);
    // The transmit that timed out has no caller any more: once it returns, the worker
    // disconnects `card`, releases `context` and ends.
    void GiveUp(SCARDHANDLE card, SCARDCONTEXT context);
    // Waits (bounded) until the worker's thread has ended; true when it has.
    bool WaitFinished(std::chrono::milliseconds wait);
    bool Finished() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace mirun

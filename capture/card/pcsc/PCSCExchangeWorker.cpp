#include "capture/card/pcsc/PCSCExchangeWorker.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "ApplicationSupport/log/LogSession.h"

namespace mirun {
namespace {

constexpr DWORD kAnswerBufferSize = 260;
// A read sends its commands back to back, each answered in a fraction of a millisecond:
// both sides poll that long before they sleep, since waking a sleeping thread on a busy
// machine costs more than the transmit itself.
constexpr std::chrono::microseconds kPollBeforeSleep{1500};

// Polls `ready` for at most kPollBeforeSleep; its last value.
template <typename Ready>
bool PollBriefly(Ready ready) {
    const auto end = std::chrono::steady_clock::now() + kPollBeforeSleep;
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

}  // namespace

struct TPCSCExchangeWorker::State {
    explicit State(PcscApi& pcsc) : api(pcsc) {}

    PcscApi& api;
    std::mutex mutex;
    std::condition_variable changed;
    // One transmit handed over and not yet taken, one answered (both changed under the
    // mutex, polled without it), the owner gone or giving up.
    std::atomic<bool> requested{false};
    std::atomic<bool> answered{false};
    bool quit = false;
    bool givenUp = false;
    bool finished = false;
    SCARDHANDLE card = 0;
    const SCARD_IO_REQUEST* sendPci = nullptr;
    ByteString apdu;
    ByteString answer;
    LONG result = SCARD_S_SUCCESS;
    SCARDHANDLE abandonedCard = 0;
    SCARDCONTEXT abandonedContext = 0;
    // Called, under the mutex, once an answer is there; dropped when the worker is given up.
    std::function<void()> wake;
    std::thread thread;

    void Run() noexcept {
        try {
            std::unique_lock lock(mutex);
            for (;;) {
                if (!requested && !quit) {
                    lock.unlock();
                    PollBriefly([this] { return requested.load(); });
                    lock.lock();
                }
                changed.wait(lock, [this] { return requested || quit; });
                if (quit) {
                    break;
                }
                requested = false;
                const SCARDHANDLE handle = card;
                const SCARD_IO_REQUEST* pci = sendPci;
                const ByteString command = apdu;
                lock.unlock();
                unsigned char buffer[kAnswerBufferSize] = {};
                DWORD received = sizeof buffer;
                const LONG transmitted = api.Transmit(
                    handle, pci, reinterpret_cast<const unsigned char*>(command.data()),
                    static_cast<DWORD>(command.size()), nullptr, buffer, &received);
                lock.lock();
                result = transmitted;
                answer.assign(reinterpret_cast<char*>(buffer),
                              received < sizeof buffer ? received : sizeof buffer);
                answered = true;
                changed.notify_all();
                if (wake) {
                    wake();
                }
                if (givenUp) {
                    break;
                }
            }
            if (givenUp) {
                lock.unlock();
                // Leave, never reset: by now another card may sit in the reader, and pcscd
                // resets whatever card is there, in the middle of that card's read.
                api.Disconnect(abandonedCard, SCARD_LEAVE_CARD);
                api.ReleaseContext(abandonedContext);
                lock.lock();
            }
            finished = true;
            changed.notify_all();
        } catch (const std::exception& error) {
            MainLog().Error(std::string("Card exchange worker stopped: ") + error.what());
        } catch (...) {
            MainLog().Error("Card exchange worker stopped by an unknown failure");
        }
    }
};

TPCSCExchangeWorker::TPCSCExchangeWorker(PcscApi& api) : state_(std::make_shared<State>(api)) {
    // The thread holds the state: a worker given up on may outlive its owner.
    state_->thread = std::thread([state = state_] { state->Run(); });
}

TPCSCExchangeWorker::~TPCSCExchangeWorker() {
    bool join = false;
    {
        std::lock_guard lock(state_->mutex);
        state_->quit = true;
        join = !state_->givenUp || state_->finished;
    }
    state_->changed.notify_all();
    if (join) {
        state_->thread.join();
    } else {
        state_->thread.detach();
    }
}

std::optional<LONG> TPCSCExchangeWorker::Transmit(SCARDHANDLE card, const SCARD_IO_REQUEST* sendPci,
                                                  const ByteString& apdu, ByteString& answer,
                                                  std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    if (!Begin(card, sendPci, apdu) || !WaitAnswered(deadline)) {
        return std::nullopt;
    }
    return TakeAnswer(answer);
}

bool TPCSCExchangeWorker::Begin(SCARDHANDLE card, const SCARD_IO_REQUEST* sendPci,
                                const ByteString& apdu, std::function<void()> wake) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->givenUp || state_->finished) {
            return false;
        }
        state_->card = card;
        state_->sendPci = sendPci;
        state_->apdu = apdu;
        state_->wake = std::move(wake);
        state_->answered = false;
        state_->requested = true;
    }
    state_->changed.notify_all();
    PollBriefly([this] { return state_->answered.load(); });
    return true;
}

bool TPCSCExchangeWorker::Answered() const {
    return state_->answered.load();
}

bool TPCSCExchangeWorker::WaitAnswered(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_until(lock, deadline, [this] { return state_->answered.load(); });
}

LONG TPCSCExchangeWorker::TakeAnswer(ByteString& answer) {
    std::lock_guard lock(state_->mutex);
    answer = state_->answer;
    return state_->result;
}

void TPCSCExchangeWorker::GiveUp(SCARDHANDLE card, SCARDCONTEXT context) {
    {
        std::lock_guard lock(state_->mutex);
        state_->givenUp = true;
        state_->abandonedCard = card;
        state_->abandonedContext = context;
        // Its caller is gone: nothing is to be woken any more.
        state_->wake = nullptr;
        // Answered just too late: the worker idles, and ends (cleaning up) at once.
        state_->quit = state_->answered;
    }
    state_->changed.notify_all();
}

bool TPCSCExchangeWorker::WaitFinished(std::chrono::milliseconds wait) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, wait, [this] { return state_->finished; });
}

bool TPCSCExchangeWorker::Finished() const {
    std::lock_guard lock(state_->mutex);
    return state_->finished;
}

}  // namespace mirun

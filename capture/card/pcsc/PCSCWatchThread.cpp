/*
 * Watches one reader's state on a thread of its own and passes each changed state word and each
 * failed wait to post_. Start makes the watch context and then the thread. Stop sets the stop
 * flag, cancels the pending wait, joins the thread and releases the context, and the destructor
 * calls it. The context and stop flag are shared under mutex_, so a renewal on the watch thread
 * cannot overlap Stop's cancel.
 */
#include "capture/card/pcsc/PCSCWatchThread.h"

#include <exception>

#include "ApplicationSupport/log/LogSession.h"

namespace mirun {

TPCSCWatchThread::TPCSCWatchThread(PcscApi& api, std::string reader, PostFunction post)
    : api_(api), reader_(std::move(reader)), post_(std::move(post)) {}

TPCSCWatchThread::~TPCSCWatchThread() {
    Stop();
}

// On failure no thread starts and hasContext_ stays false, so a later Stop has nothing to join or
// release.
LONG TPCSCWatchThread::Start() {
    const LONG result = api_.EstablishContext(SCARD_SCOPE_USER, &context_);
    if (result != SCARD_S_SUCCESS) {
        return result;
    }
    hasContext_ = true;
    thread_ = std::thread([this] { CardWatcherThreadProc(); });
    return SCARD_S_SUCCESS;
}

void TPCSCWatchThread::Stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        if (hasContext_) {
            // Lost when no wait is pending; the wait's time-out covers that.
            api_.Cancel(context_);
        }
    }
    wake_.notify_all();
    // The joinable check makes a second Stop, or one after a failed Start, skip the join.
    if (thread_.joinable()) {
        thread_.join();
    }
    std::lock_guard lock(mutex_);
    if (hasContext_) {
        api_.ReleaseContext(context_);
        hasContext_ = false;
    }
}

bool TPCSCWatchThread::Stopping() {
    std::lock_guard lock(mutex_);
    return stop_;
}

SCARDCONTEXT TPCSCWatchThread::Context() {
    std::lock_guard lock(mutex_);
    return context_;
}

// Held under the mutex, so Stop cannot cancel a context between its release and its replacement.
// On failure hasContext_ stays false and the back-off loop tries again.
LONG TPCSCWatchThread::RenewContext() {
    std::lock_guard lock(mutex_);
    if (hasContext_) {
        api_.ReleaseContext(context_);
        hasContext_ = false;
    }
    const LONG result = api_.EstablishContext(SCARD_SCOPE_USER, &context_);
    hasContext_ = result == SCARD_S_SUCCESS;
    return result;
}

bool TPCSCWatchThread::BackOff() {
    std::unique_lock lock(mutex_);
    // Returns true as soon as Stop sets the flag, false once the full back-off has passed.
    return wake_.wait_for(lock, kFailureBackoff, [this] { return stop_; });
}

void TPCSCWatchThread::CardWatcherThreadProc() {
    try {
        SCARD_READERSTATE state{};
        state.szReader = reader_.c_str();
        state.dwCurrentState = SCARD_STATE_UNAWARE;
        std::uint32_t lastWord = 0;
        LONG lastFailure = SCARD_S_SUCCESS;
        auto lastFailurePosted = std::chrono::steady_clock::time_point{};
        // Each failure is posted once, again only when it changes or persists for long.
        const auto postFailure = [&](LONG result) {
            const auto now = std::chrono::steady_clock::now();
            // Example: the same code failing twice 10 s apart is posted once; if it is still
            // failing 30 s after that post, it is posted again.
            if (result != lastFailure || now - lastFailurePosted >= kFailureRepeat) {
                lastFailure = result;
                lastFailurePosted = now;
                post_(static_cast<std::uint32_t>(result), 0);
            }
        };
        while (!Stopping()) {
            // The context is fetched on every round because a renewal replaces it.
            const LONG result = api_.GetStatusChange(
                Context(), static_cast<DWORD>(kWaitTimeout.count()), &state, 1);
            // Checked after the wait, so nothing is posted once Stop has begun.
            if (Stopping()) {
                break;
            }
            if (result == SCARD_E_TIMEOUT) {
                continue;
            }
            if (result == SCARD_S_SUCCESS) {
                // Reset so that a failure recurring after a recovery is posted again at once.
                lastFailure = SCARD_S_SUCCESS;
                // Taking on the event state makes the next wait block until the state changes
                // again.
                state.dwCurrentState = state.dwEventState;
                // The high half counts card events: a swapped card differs only there.
                const auto word = static_cast<std::uint32_t>(state.dwEventState);
                if (word != lastWord) {
                    lastWord = word;
                    post_(0, word);
                }
                continue;
            }
            postFailure(result);
            // Whatever the reader held is unknown now: the next state found is news.
            lastWord = 0;
            state.dwCurrentState = SCARD_STATE_UNAWARE;
            for (;;) {
                // Loops until a new context is made or Stop arrives; renewal failures go through
                // the same posting filter.
                if (BackOff()) {
                    return;
                }
                const LONG renewed = RenewContext();
                if (renewed == SCARD_S_SUCCESS) {
                    break;
                }
                postFailure(renewed);
            }
        }
    } catch (const std::exception& error) {
        MainLog().Error(std::string("Card watch stopped: ") + error.what());
    } catch (...) {
        MainLog().Error("Card watch stopped by an unknown failure");
    }
}

}  // namespace mirun

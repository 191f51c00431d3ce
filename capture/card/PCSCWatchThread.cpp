/*
 * Watches one PC/SC reader on a worker thread and hands each change to the post function as an
 * (error, state word) pair, on that worker thread. Start opens a context and launches
 * CardWatcherThreadProc. Stop sets stop_, cancels the pending wait, joins the worker and releases
 * the context, and the destructor runs it. The worker and Stop share stop_ under mutex_, and wake_
 * cuts a failure back-off short.
 */
#include "capture/card/PCSCWatchThread.h"

#include <exception>

#include "ApplicationSupport/LogSession.h"

namespace mirun {

TPCSCWatchThread::TPCSCWatchThread(PcscApi& api, std::string reader, PostFunction post)
    : api_(api), reader_(std::move(reader)), post_(std::move(post)) {}

TPCSCWatchThread::~TPCSCWatchThread() {
    Stop();
}

LONG TPCSCWatchThread::Start() {
    // On failure no thread starts and hasContext_ stays false, so Stop has nothing to cancel or
    // release.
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
    }
    // Wakes a worker sleeping in BackOff so it sees stop_ without waiting out kFailureBackoff.
    wake_.notify_all();
    if (hasContext_) {
        // Lost when no wait is pending; the wait's time-out covers that.
        api_.Cancel(context_);
    }
    // Joined before the context is released, so the worker's GetStatusChange never runs on a
    // released context.
    if (thread_.joinable()) {
        thread_.join();
    }
    if (hasContext_) {
        api_.ReleaseContext(context_);
        hasContext_ = false;
    }
}

bool TPCSCWatchThread::Stopping() {
    std::lock_guard lock(mutex_);
    return stop_;
}

bool TPCSCWatchThread::BackOff() {
    std::unique_lock lock(mutex_);
    // True when stop_ is set within kFailureBackoff, which ends the watch loop; false after a full
    // back-off.
    return wake_.wait_for(lock, kFailureBackoff, [this] { return stop_; });
}

void TPCSCWatchThread::CardWatcherThreadProc() {
    try {
        SCARD_READERSTATE state{};
        state.szReader = reader_.c_str();
        // UNAWARE makes the first call return the reader's state at once. Later calls pass the
        // last seen state, so each returns only on a change or the time-out.
        state.dwCurrentState = SCARD_STATE_UNAWARE;
        std::uint32_t lastWord = 0;
        LONG lastFailure = SCARD_S_SUCCESS;
        auto lastFailurePosted = std::chrono::steady_clock::time_point{};
        while (!Stopping()) {
            const LONG result =
                api_.GetStatusChange(context_, static_cast<DWORD>(kWaitTimeout.count()), &state, 1);
            // A wait ended by Stop's Cancel returns an error, and this check keeps that error from
            // being posted.
            if (Stopping()) {
                break;
            }
            if (result == SCARD_E_TIMEOUT) {
                continue;
            }
            if (result == SCARD_S_SUCCESS) {
                // A success clears the failure memory, so the next failure is posted at once even
                // if it repeats the earlier one.
                lastFailure = SCARD_S_SUCCESS;
                state.dwCurrentState = state.dwEventState;
                // The high half counts card events: a swapped card differs only there.
                const auto word = static_cast<std::uint32_t>(state.dwEventState);
                if (word != lastWord) {
                    lastWord = word;
                    post_(0, word);
                }
                continue;
            }
            const auto now = std::chrono::steady_clock::now();
            // A new error is posted at once. The same error again is posted only after
            // kFailureRepeat has passed since its last post, though the loop retries after every
            // back-off.
            if (result != lastFailure || now - lastFailurePosted >= kFailureRepeat) {
                lastFailure = result;
                lastFailurePosted = now;
                // Failures carry the last state word seen, or 0 before any success.
                post_(static_cast<std::uint32_t>(result), lastWord);
            }
            if (BackOff()) {
                break;
            }
        }
    } catch (const std::exception& error) {
        MainLog().Error(std::string("Card watch stopped: ") + error.what());
    } catch (...) {
        MainLog().Error("Card watch stopped by an unknown failure");
    }
}

}  // namespace mirun

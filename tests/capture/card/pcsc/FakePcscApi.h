/*
 * Supplies FakePcscApi, an in-memory PcscApi whose results the test sets, plus two helpers for
 * threaded tests: HangGuard and the event-pumping functions. FakePcscApi keeps its shared state
 * under one mutex. GetStatusChange blocks on a condition variable that SetReaderState,
 * SetWaitFailure, WakeUnchanged and Cancel notify, so a test thread can wake a reader thread that
 * is blocked in a wait. Contexts and card handles count up from fixed starting values, and each
 * connect, disconnect and transmit is recorded for the test to read back. PumpEventsUntil runs the
 * main thread's Qt events in short slices, which lets queued calls from a reader thread reach the
 * test.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QCoreApplication>

#include "ApplicationSupport/text/ByteString.h"
#include "capture/card/pcsc/PcscApi.h"

namespace mirun::test {

// A PC/SC layer for what a real reader cannot be made to do on demand: a reader whose state
// word the test sets (mute card, swapped card, event counter steps), a dead daemon, a lost
// cancel, scripted connect, attribute and transmit results. Waits behave as pcsc-lite's:
// they return when the word differs from the caller's current state, on cancel or time-out.
class FakePcscApi final : public PcscApi {
public:
    // One transmit as it arrived, including the PCI pointer, so a test can check which protocol
    // the caller sent with.
    struct TransmitCall {
        ByteString apdu;
        const SCARD_IO_REQUEST* sendPci;
        SCARDHANDLE card;
    };
    using Responder = std::function<std::pair<LONG, ByteString>(const ByteString& apdu)>;

    // --- set-up (any time; thread-safe) ---
    LONG establishResult = SCARD_S_SUCCESS;
    LONG listResult = SCARD_S_SUCCESS;
    // A multi-string: two names, each NUL-terminated, then a final NUL. The length 37 (18 + 18 +
    // 1) is given because construction from the bare literal would stop at the first NUL.
    std::string readerNames = std::string("Virtual PCD 00 00\0Virtual PCD 00 01\0\0", 37);
    LONG connectResult = SCARD_S_SUCCESS;
    DWORD connectProtocol = SCARD_PROTOCOL_T0;
    LONG statusResult = SCARD_S_SUCCESS;
    DWORD statusProtocol = SCARD_PROTOCOL_T0;
    // The length is given explicitly because the bytes include zeros.
    ByteString statusAtr = ByteString("\x3B\x68\x00\x00\x00\x73\xC8\x40\x12\x00\x90\x00", 12);
    std::map<DWORD, ByteString> attributes;  // attributes the reader answers; others fail
    // By default every APDU succeeds with the two bytes 90 00.
    Responder responder = [](const ByteString&) {
        return std::pair<LONG, ByteString>(SCARD_S_SUCCESS, ByteString("\x90\x00", 2));
    };

    // The word is set under the lock and waiters are notified after it is released. A blocked
    // GetStatusChange then re-checks it against its caller's current state.
    void SetReaderState(std::uint32_t word) {
        {
            std::lock_guard lock(mutex_);
            word_ = word;
        }
        changed_.notify_all();
    }
    // Every wait fails at once with this code (0 = a working daemon again).
    void SetWaitFailure(LONG code) {
        {
            std::lock_guard lock(mutex_);
            waitFailure_ = code;
        }
        changed_.notify_all();
    }
    // A cancel that arrives is dropped, as one sent while no wait is pending would be.
    void LoseCancels() {
        std::lock_guard lock(mutex_);
        loseCancels_ = true;
    }
    // Ends the pending wait once with the unchanged word, as a spurious wake-up would.
    void WakeUnchanged() {
        {
            std::lock_guard lock(mutex_);
            ++wakeUnchanged_;
        }
        changed_.notify_all();
    }

    // --- observation ---
    int WaitCalls() const {
        std::lock_guard lock(mutex_);
        return waitCalls_;
    }
    int CancelCalls() const {
        std::lock_guard lock(mutex_);
        return cancelCalls_;
    }
    int OpenContexts() const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(contexts_.size());
    }
    std::vector<std::pair<SCARDHANDLE, DWORD>> Disconnects() const {
        std::lock_guard lock(mutex_);
        return disconnects_;
    }
    std::vector<std::string> ConnectedReaders() const {
        std::lock_guard lock(mutex_);
        return connectedReaders_;
    }
    std::vector<TransmitCall> Transmits() const {
        std::lock_guard lock(mutex_);
        return transmits_;
    }

    // --- PcscApi ---
    LONG EstablishContext(DWORD, SCARDCONTEXT* context) override {
        std::lock_guard lock(mutex_);
        if (establishResult != SCARD_S_SUCCESS) {
            return establishResult;
        }
        *context = nextContext_++;
        contexts_.insert(*context);
        return SCARD_S_SUCCESS;
    }
    LONG ReleaseContext(SCARDCONTEXT context) override {
        std::lock_guard lock(mutex_);
        // Releasing an unknown or already released context gives SCARD_E_INVALID_HANDLE.
        return contexts_.erase(context) ? SCARD_S_SUCCESS : SCARD_E_INVALID_HANDLE;
    }
    LONG IsValidContext(SCARDCONTEXT context) override {
        std::lock_guard lock(mutex_);
        return contexts_.count(context) ? SCARD_S_SUCCESS : SCARD_E_INVALID_HANDLE;
    }
    // Supports the two-call pattern. A null buffer returns the needed length (37 by default), and
    // a buffer shorter than that gets SCARD_E_INSUFFICIENT_BUFFER.
    LONG ListReaders(SCARDCONTEXT, LPCSTR, LPSTR readers, DWORD* length) override {
        std::lock_guard lock(mutex_);
        if (listResult != SCARD_S_SUCCESS) {
            return listResult;
        }
        if (readers != nullptr) {
            if (*length < readerNames.size()) {
                return SCARD_E_INSUFFICIENT_BUFFER;
            }
            readerNames.copy(readers, readerNames.size());
        }
        *length = static_cast<DWORD>(readerNames.size());
        return SCARD_S_SUCCESS;
    }
    // Only the first reader-state entry is read. For example, with word_ at 0x22 and a caller's
    // current state of 0x22 the call blocks; SetReaderState(0x12) then ends it with dwEventState
    // 0x12.
    LONG GetStatusChange(SCARDCONTEXT context, DWORD timeout, SCARD_READERSTATE* states,
                         DWORD) override {
        std::unique_lock lock(mutex_);
        ++waitCalls_;
        if (waitFailure_ != SCARD_S_SUCCESS) {
            return waitFailure_;
        }
        const int wakes = wakeUnchanged_;
        const bool changed = changed_.wait_for(lock, std::chrono::milliseconds(timeout), [&] {
            return word_ != static_cast<std::uint32_t>(states->dwCurrentState) ||
                   cancelled_.count(context) || wakeUnchanged_ != wakes ||
                   waitFailure_ != SCARD_S_SUCCESS;
        });
        // A cancel is checked first and consumed. One sent before the wait began stays in
        // cancelled_ and ends the next wait on that context at once.
        if (cancelled_.erase(context)) {
            return SCARD_E_CANCELLED;
        }
        if (waitFailure_ != SCARD_S_SUCCESS) {
            return waitFailure_;
        }
        // WakeUnchanged ends the wait as a success, with dwEventState equal to the caller's own
        // state.
        if (!changed) {
            return SCARD_E_TIMEOUT;
        }
        states->dwEventState = word_;
        return SCARD_S_SUCCESS;
    }
    // Counted even when lost, and it returns success either way.
    LONG Cancel(SCARDCONTEXT context) override {
        {
            std::lock_guard lock(mutex_);
            ++cancelCalls_;
            if (loseCancels_) {
                return SCARD_S_SUCCESS;
            }
            cancelled_.insert(context);
        }
        changed_.notify_all();
        return SCARD_S_SUCCESS;
    }
    // The reader name is recorded before the result is checked, so failed connects show up too.
    // Handles count up from 0x2000.
    LONG Connect(SCARDCONTEXT, LPCSTR reader, DWORD, DWORD, SCARDHANDLE* card,
                 DWORD* protocol) override {
        std::lock_guard lock(mutex_);
        connectedReaders_.push_back(reader);
        if (connectResult != SCARD_S_SUCCESS) {
            return connectResult;
        }
        *card = nextHandle_++;
        *protocol = connectProtocol;
        return SCARD_S_SUCCESS;
    }
    // Recorded with its disposition. The handle is not checked against those handed out.
    LONG Disconnect(SCARDHANDLE card, DWORD disposition) override {
        std::lock_guard lock(mutex_);
        disconnects_.emplace_back(card, disposition);
        return SCARD_S_SUCCESS;
    }
    // Reports a present card. The whole of statusAtr is copied, so the caller's buffer must hold
    // at least its 12 bytes.
    LONG Status(SCARDHANDLE, LPSTR, DWORD*, DWORD* state, DWORD* protocol, LPBYTE atr,
                DWORD* atrLength) override {
        std::lock_guard lock(mutex_);
        if (statusResult != SCARD_S_SUCCESS) {
            return statusResult;
        }
        *state = SCARD_PRESENT;
        *protocol = statusProtocol;
        statusAtr.copy(reinterpret_cast<char*>(atr), statusAtr.size());
        *atrLength = static_cast<DWORD>(statusAtr.size());
        return SCARD_S_SUCCESS;
    }
    // Only ids in attributes are answered, and the caller's buffer must hold the whole stored
    // value.
    LONG GetAttrib(SCARDHANDLE, DWORD id, LPBYTE value, DWORD* length) override {
        std::lock_guard lock(mutex_);
        auto found = attributes.find(id);
        if (found == attributes.end()) {
            return SCARD_E_UNSUPPORTED_FEATURE;
        }
        found->second.copy(reinterpret_cast<char*>(value), found->second.size());
        *length = static_cast<DWORD>(found->second.size());
        return SCARD_S_SUCCESS;
    }
    LONG Transmit(SCARDHANDLE card, const SCARD_IO_REQUEST* sendPci, LPCBYTE send, DWORD sendLength,
                  SCARD_IO_REQUEST*, LPBYTE receive, DWORD* receiveLength) override {
        ByteString apdu(reinterpret_cast<const char*>(send), sendLength);
        Responder respond;
        {
            std::lock_guard lock(mutex_);
            transmits_.push_back({apdu, sendPci, card});
            // The responder is copied under the lock and called outside it. A responder can then
            // call back into the fake, for example SetReaderState to pull the card mid-read,
            // without blocking on the non-recursive mutex.
            respond = responder;
        }
        auto [result, answer] = respond(apdu);
        if (result != SCARD_S_SUCCESS) {
            return result;
        }
        // An answer too big for the caller's buffer fails, leaving *receiveLength unchanged.
        if (answer.size() > *receiveLength) {
            return SCARD_E_INSUFFICIENT_BUFFER;
        }
        answer.copy(reinterpret_cast<char*>(receive), answer.size());
        *receiveLength = static_cast<DWORD>(answer.size());
        return SCARD_S_SUCCESS;
    }

private:
    // Mutable so the const observers can lock it.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // The reader state word every wait compares with its caller's current state. It starts at 0.
    std::uint32_t word_ = 0;
    LONG waitFailure_ = SCARD_S_SUCCESS;
    bool loseCancels_ = false;
    int wakeUnchanged_ = 0;
    int waitCalls_ = 0;
    int cancelCalls_ = 0;
    std::set<SCARDCONTEXT> contexts_;
    // Pending cancels per context; the next wait on that context consumes its entry.
    std::set<SCARDCONTEXT> cancelled_;
    SCARDCONTEXT nextContext_ = 0x1000;
    SCARDHANDLE nextHandle_ = 0x2000;
    std::vector<std::pair<SCARDHANDLE, DWORD>> disconnects_;
    std::vector<std::string> connectedReaders_;
    std::vector<TransmitCall> transmits_;
};

// Ends the test process when a step it guards hangs (a join that never returns), so a
// hang fails at once instead of at the runner's time-out.
class HangGuard {
public:
    // The watcher waits up to limit for the destructor to disarm it. If that does not happen, it
    // prints the step and calls _Exit, which skips destructors and exit handlers so a stuck join
    // cannot hold the process.
    explicit HangGuard(const char* step, std::chrono::seconds limit = std::chrono::seconds(10))
        : thread_([this, step, limit] {
              std::unique_lock lock(mutex_);
              if (!done_.wait_for(lock, limit, [this] { return disarmed_; })) {
                  std::fprintf(stderr, "hung: %s\n", step);
                  std::_Exit(1);
              }
          }) {}
    ~HangGuard() {
        {
            std::lock_guard lock(mutex_);
            disarmed_ = true;
        }
        done_.notify_all();
        // Disarm under the lock, then notify and join, so the watcher always ends before the guard
        // is gone.
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool disarmed_ = false;
    // Declared last, so the mutex, condition variable and flag are built before the thread that
    // uses them starts.
    std::thread thread_;
};

// Runs the main thread's posted calls until done() holds or the time is up; done()'s last
// answer.
inline bool PumpEventsUntil(const std::function<bool()>& done,
                            std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    // A condition already true returns at once. Otherwise events run for up to 10 ms, then the
    // thread sleeps 2 ms. At the deadline done() is asked once more, so a condition met in the
    // last slice still counts.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            return done();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Runs the posted calls for a while (to show that nothing more arrives).
inline void PumpEventsFor(std::chrono::milliseconds span) {
    // The condition is never true, so events run for the whole span and the false result is
    // dropped.
    PumpEventsUntil([] { return false; }, span);
}

}  // namespace mirun::test

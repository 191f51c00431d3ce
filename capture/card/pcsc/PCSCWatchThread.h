#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "capture/card/pcsc/PcscApi.h"

namespace mirun {

// Watches one reader on a thread of its own with a PC/SC context of its own: a context shared
// with the main thread would hold the main thread's connect until the next card event.
// Every change of the reader's state word, and every failed wait, is handed to Post on the
// watch thread; Post must only hand it on (the connector queues it to the main thread).
// A failed wait leaves the reader's state unknown (posted as 0): the watch backs off, makes
// a new context (the old one dies with pcscd) and reports the state it then finds as new,
// so a restarted daemon or a re-plugged reader is watched again without anyone's help.
class TPCSCWatchThread {
public:
    // result: the wait's PC/SC result; state: the reader's state word after it.
    using PostFunction = std::function<void(std::uint32_t result, std::uint32_t state)>;

    // A wait ends after this at the latest, so a stop never hangs on a lost cancel.
    static constexpr std::chrono::milliseconds kWaitTimeout{250};
    // After a failed wait (daemon gone, reader unplugged) before a new context and wait: rare
    // enough not to load a dead daemon, short enough to find a restarted one at once.
    static constexpr std::chrono::milliseconds kFailureBackoff{250};
    // A failure that persists with the same code is posted again only this often.
    static constexpr std::chrono::seconds kFailureRepeat{30};

    TPCSCWatchThread(PcscApi& api, std::string reader, PostFunction post);
    ~TPCSCWatchThread();
    TPCSCWatchThread(const TPCSCWatchThread&) = delete;
    TPCSCWatchThread& operator=(const TPCSCWatchThread&) = delete;

    // Makes the watch context and starts the loop; the context's PC/SC result (0 = started).
    LONG Start();
    // Ends a pending wait or back-off and joins the loop. Posts nothing afterwards.
    void Stop();

private:
    void CardWatcherThreadProc();
    // Waits out the back-off unless Stop comes first; true when stopping.
    bool BackOff();
    bool Stopping();
    // Releases the context and makes a new one; the new context's PC/SC result.
    LONG RenewContext();
    SCARDCONTEXT Context();

    PcscApi& api_;
    const std::string reader_;
    const PostFunction post_;
    std::thread thread_;
    // Guards the context (renewed by the watch, cancelled by Stop) and the stop flag.
    std::mutex mutex_;
    SCARDCONTEXT context_ = 0;
    bool hasContext_ = false;
    std::condition_variable wake_;
    bool stop_ = false;
};

}  // namespace mirun

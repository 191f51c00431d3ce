#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/standin/card/ThaiIdCardModel.h"

namespace mirun::test {

// The card end of vpcd's socket protocol. vpcd (the virtual reader driver inside pcscd)
// listens on 127.0.0.1; a card connects to it (the card is inserted) and closes the
// connection (the card is removed). Every frame is a two-byte big-endian length and a
// payload. A one-byte payload is a control byte: 0 power off, 1 power on, 2 reset, 4 "send
// your ATR" (answered with one frame holding the ATR); any other payload is a command APDU,
// answered with one frame holding the response.

// The port of each of vpcd's two readers, "Virtual PCD 00 00" and "Virtual PCD 00 01".
inline constexpr std::uint16_t kVpcdPorts[2] = {35963, 35964};

// Connects to vpcd on 127.0.0.1:port, retrying while nothing listens yet. Returns the socket;
// throws std::runtime_error when vpcd has not answered within `wait`.
int ConnectToVpcd(std::uint16_t port, std::chrono::milliseconds wait);

enum class VpcdSessionEnd {
    ReaderClosed,  // vpcd closed the connection (pcscd stopped)
    CardRemoved,   // the card's script took it out
    Stopped,       // stopFd became readable
    Failed,        // a socket error
};

// Answers vpcd's frames on `socket` with `card` until the session ends; `cardMutex` is held
// while the card is used, so others may read its trace meanwhile. Does not close `socket`.
// With muteAfterApdus > 0 the card stops answering after that many commands: it stays in
// the reader and takes every later command without a word (vpcd then waits for ever).
VpcdSessionEnd ServeVpcd(int socket, int stopFd, ThaiIdCardModel& card, std::mutex& cardMutex,
                         int muteAfterApdus = 0);

// A virtual card inserted into one of vpcd's readers by a thread of this process: the
// constructor connects (inserts), Remove or the destructor disconnects (removes). The
// thread is created on the calling thread, so it shares the caller's network namespace.
class VirtualCard {
public:
    // Throws std::runtime_error when vpcd does not answer on `port` within `wait`.
    VirtualCard(ThaiIdCardModel card, std::uint16_t port,
                std::chrono::milliseconds wait = std::chrono::seconds(5));
    // A card that stops answering after `muteAfterApdus` commands (see ServeVpcd).
    VirtualCard(ThaiIdCardModel card, std::uint16_t port, int muteAfterApdus,
                std::chrono::milliseconds wait = std::chrono::seconds(5));
    ~VirtualCard();
    VirtualCard(const VirtualCard&) = delete;
    VirtualCard& operator=(const VirtualCard&) = delete;

    // Takes the card out; nothing happens when it is out already.
    void Remove();
    // Still connected to the reader: not removed, not taken out by its script, and vpcd
    // has not closed the connection.
    bool Inserted() const;
    // Waits (bounded) until the card is out, by its script or by vpcd; true when it is.
    bool WaitUntilOut(std::chrono::milliseconds wait) const;

    std::vector<ApduExchange> Trace() const;
    ByteString Atr() const;

private:
    void Run() noexcept;

    mutable std::mutex cardMutex_;
    ThaiIdCardModel card_;
    int muteAfterApdus_ = 0;
    int socket_ = -1;
    int stopFd_ = -1;
    std::thread thread_;
    mutable std::mutex stateMutex_;
    mutable std::condition_variable outChanged_;
    bool out_ = false;
};

}  // namespace mirun::test

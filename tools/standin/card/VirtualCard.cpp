/*
 * Inserts a virtual card into pcscd's vpcd reader by opening a loopback TCP connection to it. A
 * dedicated thread runs ServeVpcd, which reads each length-prefixed frame and acts on it. One-byte
 * control frames go to the model's power and ATR calls, and longer frames go to Transmit; either
 * way the model is used under cardMutex. Answers are delayed as the script says and then written
 * back. The session ends when the stop eventfd becomes readable, the peer closes, the script
 * removes the card, or a socket fails. Run then closes the socket and sets out_ under stateMutex_,
 * which is what Inserted and WaitUntilOut observe.
 */
#include "tools/standin/card/VirtualCard.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace mirun::test {
namespace {

// These are the control byte values in one-byte payloads. ServeVpcd's default branch ignores any
// other value.
constexpr std::uint8_t kPowerOff = 0;
constexpr std::uint8_t kPowerOn = 1;
constexpr std::uint8_t kReset = 2;
constexpr std::uint8_t kSendAtr = 4;

enum class ReadResult { Ok, Closed, Failed };

// Without TCP_QUICKACK before each receive, delayed ACKs meet Nagle in pcscd's driver and
// every APDU costs about 50 ms instead of 0.1 ms.
ReadResult ReceiveAll(int socket, char* buffer, std::size_t length) {
    std::size_t received = 0;
    while (received < length) {
        const int one = 1;
        ::setsockopt(socket, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        const ssize_t n = ::recv(socket, buffer + received, length - received, 0);
        if (n == 0) {
            return ReadResult::Closed;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno == ECONNRESET ? ReadResult::Closed : ReadResult::Failed;
        }
        received += static_cast<std::size_t>(n);
    }
    return ReadResult::Ok;
}

// The length is sent big-endian, so a 258-byte response is framed as 01 02. MSG_NOSIGNAL turns a
// write to a closed peer into an error return instead of a SIGPIPE.
bool SendFrame(int socket, const ByteString& payload) {
    ByteString frame;
    frame += static_cast<char>((payload.size() >> 8) & 0xFF);
    frame += static_cast<char>(payload.size() & 0xFF);
    frame += payload;
    std::size_t sent = 0;
    while (sent < frame.size()) {
        const ssize_t n = ::send(socket, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// The card thinks for `delay` before it answers; false when it is stopped meanwhile.
bool ThinkUnlessStopped(int stopFd, std::chrono::milliseconds delay) {
    const auto end = std::chrono::steady_clock::now() + delay;
    for (;;) {
        // Rounding up keeps a remaining 0.4 ms from becoming a zero poll timeout that would spin.
        // A timeout or an interrupted poll loops and recomputes what is left.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return true;
        }
        pollfd stop{stopFd, POLLIN, 0};
        // With no stop descriptor, poll watches zero descriptors and only sleeps. The eventfd is
        // never read, so once it is written it stays readable for every later poll.
        const int ready = ::poll(&stop, stopFd >= 0 ? 1 : 0, static_cast<int>(left.count()));
        if (ready > 0) {
            return false;
        }
    }
}

}  // namespace

int ConnectToVpcd(std::uint16_t port, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int lastError = 0;
    // The do-while makes at least one attempt even when `wait` is zero. Each failed attempt closes
    // its socket and starts again with a fresh one.
    do {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
        }
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            // TCP_NODELAY sends each small answer frame immediately.
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return fd;
        }
        lastError = errno;
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    throw std::runtime_error("vpcd does not answer on 127.0.0.1:" + std::to_string(port) + ": " +
                             std::strerror(lastError));
}

VpcdSessionEnd ServeVpcd(int socket, int stopFd, ThaiIdCardModel& card, std::mutex& cardMutex,
                         int muteAfterApdus) {
    int apdus = 0;
    int commands = 0;
    for (;;) {
        pollfd fds[2] = {{socket, POLLIN, 0}, {stopFd, POLLIN, 0}};
        const int ready = ::poll(fds, stopFd >= 0 ? 2 : 1, -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return VpcdSessionEnd::Failed;
        }
        // Stop is checked before reading, so when stop and a frame are both ready, stop wins and
        // the frame is left unread.
        if (stopFd >= 0 && (fds[1].revents & POLLIN) != 0) {
            return VpcdSessionEnd::Stopped;
        }
        char header[2];
        ReadResult read = ReceiveAll(socket, header, sizeof header);
        if (read != ReadResult::Ok) {
            return read == ReadResult::Closed ? VpcdSessionEnd::ReaderClosed
                                              : VpcdSessionEnd::Failed;
        }
        const std::size_t length =
            static_cast<std::uint8_t>(header[0]) * 256u + static_cast<std::uint8_t>(header[1]);
        ByteString payload(length, '\0');
        read = ReceiveAll(socket, payload.data(), length);
        if (read != ReadResult::Ok) {
            return read == ReadResult::Closed ? VpcdSessionEnd::ReaderClosed
                                              : VpcdSessionEnd::Failed;
        }
        if (length == 0) {
            continue;
        }
        // Only APDU frames are counted. With muteAfterApdus 2, the third APDU is read and dropped
        // with no answer and no trace entry, while control bytes are still handled.
        if (length > 1 && muteAfterApdus > 0 && ++apdus > muteAfterApdus) {
            continue;
        }
        std::optional<ByteString> answer;
        bool removed = false;
        {
            std::lock_guard lock(cardMutex);
            if (length == 1) {
                switch (static_cast<std::uint8_t>(payload[0])) {
                    case kPowerOff:
                        card.PowerOff();
                        break;
                    case kPowerOn:
                        card.PowerOn();
                        break;
                    case kReset:
                        card.Reset();
                        break;
                    case kSendAtr:
                        // A mute card's empty ATR is still sent, as a frame of length 00 00.
                        answer = card.Atr();
                        break;
                    default:
                        break;
                }
            } else {
                answer = card.Transmit(payload);
                removed = card.Removed();
            }
        }
        // A card that has left sends nothing; the session ends and Run closes the socket.
        if (length > 1 && !answer) {
            return VpcdSessionEnd::CardRemoved;
        }
        // The delay runs after the lock is released, so Trace can be read during it. Only APDUs
        // answered in this session are counted: with answerDelay 10 ms, slowCommand 3 and
        // slowCommandDelay 500 ms, the third APDU waits 510 ms.
        if (length > 1) {
            ++commands;
            const ThaiIdCardScript& script = card.Script();
            const auto delay = script.answerDelay + (commands == script.slowCommand
                                                         ? script.slowCommandDelay
                                                         : std::chrono::milliseconds(0));
            if (delay.count() > 0 && !ThinkUnlessStopped(stopFd, delay)) {
                return VpcdSessionEnd::Stopped;
            }
        }
        if (answer && !SendFrame(socket, *answer)) {
            return VpcdSessionEnd::Failed;
        }
        // The last answer before removal is still delivered before the session ends.
        if (removed) {
            return VpcdSessionEnd::CardRemoved;
        }
    }
}

VirtualCard::VirtualCard(ThaiIdCardModel card, std::uint16_t port, std::chrono::milliseconds wait)
    : VirtualCard(std::move(card), port, 0, wait) {}

VirtualCard::VirtualCard(ThaiIdCardModel card, std::uint16_t port, int muteAfterApdus,
                         std::chrono::milliseconds wait)
    : card_(std::move(card)), muteAfterApdus_(muteAfterApdus) {
    // The eventfd is created before connecting so a failed connect can close it. The thread starts
    // last because Run reads socket_.
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (stopFd_ < 0) {
        throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
    }
    try {
        socket_ = ConnectToVpcd(port, wait);
    } catch (...) {
        ::close(stopFd_);
        throw;
    }
    thread_ = std::thread([this] { Run(); });
}

VirtualCard::~VirtualCard() {
    // Remove joins the thread before stopFd_ is closed, because that thread still polls it.
    Remove();
    ::close(stopFd_);
}

void VirtualCard::Run() noexcept {
    ServeVpcd(socket_, stopFd_, card_, cardMutex_, muteAfterApdus_);
    // Closing the connection is what takes the card out of the reader.
    ::close(socket_);
    std::lock_guard lock(stateMutex_);
    out_ = true;
    outChanged_.notify_all();
}

void VirtualCard::Remove() {
    // After a join the thread is not joinable, so a second call returns here. If the session has
    // already ended, the write is harmless and join returns at once.
    if (!thread_.joinable()) {
        return;
    }
    // An eventfd write only fails when its counter would overflow, which one write cannot do.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(stopFd_, &one, sizeof one);
    thread_.join();
}

bool VirtualCard::Inserted() const {
    std::lock_guard lock(stateMutex_);
    return !out_;
}

bool VirtualCard::WaitUntilOut(std::chrono::milliseconds wait) const {
    std::unique_lock lock(stateMutex_);
    // The predicate covers a card that is already out and spurious wakeups. The result is false
    // when `wait` passes first.
    return outChanged_.wait_for(lock, wait, [this] { return out_; });
}

std::vector<ApduExchange> VirtualCard::Trace() const {
    // The copy is made under cardMutex_, so the serving thread cannot add to the trace mid-copy.
    std::lock_guard lock(cardMutex_);
    return card_.Trace();
}

ByteString VirtualCard::Atr() const {
    std::lock_guard lock(cardMutex_);
    return card_.Atr();
}

}  // namespace mirun::test

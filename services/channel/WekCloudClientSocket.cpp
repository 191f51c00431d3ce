/*
 * Implements the channel's TCP client on POSIX sockets. Connect starts one attempt, either on the
 * caller's thread or on the client's own worker thread. Attempt resolves the address and tries
 * each result with a non-blocking connect, all bounded by one deadline. It then publishes the
 * socket under the mutex and raises the connect events from a snapshot of the handlers. Write and
 * Read work on a snapshot of the socket, close it on failure, record the transfer's byte count and
 * raise the data events. The closing flag, set by the destructor, stops a running attempt within
 * one poll slice.
 */
#include "services/channel/WekCloudClientSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "ApplicationSupport/http/NetworkProbes.h"

namespace mirun {
namespace {

using Clock = std::chrono::steady_clock;

// A running connect attempt looks at the closing flag this often.
constexpr auto kPollSlice = std::chrono::milliseconds(50);

std::string NumericAddress(const sockaddr* address, socklen_t length) {
    char host[NI_MAXHOST] = {};
    // NI_NUMERICHOST gives the address as digits without a reverse lookup. On failure the peer
    // address is left empty.
    if (::getnameinfo(address, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) {
        return {};
    }
    return host;
}

struct AddressList {
    ~AddressList() {
        if (first != nullptr) {
            ::freeaddrinfo(first);
        }
    }
    addrinfo* first = nullptr;
};

enum class ConnectOutcome { Connected, Failed, Closing };

// A non-blocking connect to one address, bounded by deadline and watched for closing.
ConnectOutcome ConnectOne(int socket, const addrinfo& address, Clock::time_point deadline,
                          const std::atomic<bool>& closing) {
    // The socket is non-blocking, so a connect that cannot finish at once fails with EINPROGRESS.
    // Any other error means this address failed.
    if (::connect(socket, address.ai_addr, address.ai_addrlen) == 0) {
        return ConnectOutcome::Connected;
    }
    if (errno != EINPROGRESS) {
        return ConnectOutcome::Failed;
    }
    while (true) {
        if (closing.load()) {
            return ConnectOutcome::Closing;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return ConnectOutcome::Failed;
        }
        pollfd watch{socket, POLLOUT, 0};
        // Each wait is at most 50 ms so the closing flag is seen promptly; with 120 ms left, the
        // waits are 50, 50 and 20 ms. An interrupted poll just loops again.
        const int ready = ::poll(&watch, 1, static_cast<int>(std::min(left, kPollSlice).count()));
        if (ready < 0 && errno != EINTR) {
            return ConnectOutcome::Failed;
        }
        if (ready > 0) {
            int error = 0;
            socklen_t size = sizeof error;
            ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size);
            return error == 0 ? ConnectOutcome::Connected : ConnectOutcome::Failed;
        }
    }
}

}  // namespace

RtcTcpClient::RtcTcpClient(std::string serverAddr, std::string serverPort)
    : serverAddr_(std::move(serverAddr)), serverPort_(std::move(serverPort)) {}

RtcTcpClient::~RtcTcpClient() {
    // Set before the join, so a running ConnectOne returns Closing within one slice and the worker
    // ends.
    closing_.store(true);
    std::thread worker;
    {
        std::lock_guard lock(mutex_);
        // The worker is joined outside the lock because Attempt itself takes mutex_, and joining
        // while holding it would never end.
        worker = std::move(worker_);
    }
    if (worker.joinable()) {
        worker.join();
    }
    CloseSocket();
}

void RtcTcpClient::SetEvents(Events events) {
    std::lock_guard lock(mutex_);
    // Handlers are called on a copy taken by CurrentEvents, outside the lock, so a handler may
    // call SetEvents or isConnected.
    events_ = std::move(events);
}

RtcTcpClient::Events RtcTcpClient::CurrentEvents() const {
    std::lock_guard lock(mutex_);
    return events_;
}

void RtcTcpClient::Connect() {
    std::thread finished;
    {
        std::lock_guard lock(mutex_);
        // A live socket, a running attempt or a closing client makes this a no-op, so pollers may
        // call it repeatedly.
        if (socket_ >= 0 || attempting_ || closing_.load()) {
            return;
        }
        attempting_ = true;
        if (MultiThreaded) {
            // The previous attempt has ended (attempting_ was false): collect its thread.
            finished = std::move(worker_);
            worker_ = std::thread([this] { Attempt(); });
        }
    }
    if (finished.joinable()) {
        finished.join();
    }
    if (!MultiThreaded) {
        Attempt();
    }
}

void RtcTcpClient::Attempt() {
    const Events events = CurrentEvents();
    const auto finish = [this] {
        std::lock_guard lock(mutex_);
        attempting_ = false;
    };
    // One deadline covers every resolved address together: with ConnectTimeout 3, all of them
    // share 3 s.
    const auto connectTimeout = TimeoutsOfAPI.ConnectTimeout > 0
                                    ? std::chrono::seconds(TimeoutsOfAPI.ConnectTimeout)
                                    : kDefaultConnectTimeout;
    const auto deadline = Clock::now() + connectTimeout;

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICSERV makes a non-numeric port fail resolution, which is reported through
    // onConnectError with the resolver's message.
    hints.ai_flags = AI_NUMERICSERV;
    AddressList addresses;
    const int resolved =
        ::getaddrinfo(serverAddr_.c_str(), serverPort_.c_str(), &hints, &addresses.first);
    if (resolved != 0) {
        finish();
        if (events.onConnectError) {
            events.onConnectError(*this, ::gai_strerror(resolved));
        }
        return;
    }

    int connected = -1;
    std::string peer;
    for (addrinfo* address = addresses.first; address != nullptr && connected < 0;
         address = address->ai_next) {
        const int socket =
            ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                     address->ai_protocol);
        if (socket < 0) {
            continue;
        }
        const ConnectOutcome outcome = ConnectOne(socket, *address, deadline, closing_);
        if (outcome == ConnectOutcome::Connected) {
            connected = socket;
            peer = NumericAddress(address->ai_addr, address->ai_addrlen);
        } else {
            ::close(socket);
            if (outcome == ConnectOutcome::Closing) {
                // Closing ends the attempt without any event.
                finish();
                return;
            }
        }
    }
    if (connected < 0) {
        finish();
        if (events.onConnectFail) {
            events.onConnectFail(*this);
        }
        return;
    }

    ::fcntl(connected, F_SETFL, ::fcntl(connected, F_GETFL) & ~O_NONBLOCK);
    const int afterConnectMs = std::max(Timeout.AfterConnect, 0) * 1000;
    SetSocketTimeouts(connected, afterConnectMs, afterConnectMs);
    {
        std::lock_guard lock(mutex_);
        socket_ = connected;
        peerAddr_ = peer;
        attempting_ = false;
    }
    if (events.onConnect) {
        events.onConnect(*this);
    }
}

void RtcTcpClient::Disconnect() {
    CloseSocket();
}

void RtcTcpClient::CloseSocket() {
    std::lock_guard lock(mutex_);
    if (socket_ >= 0) {
        ::close(socket_);
        socket_ = -1;
        peerAddr_.clear();
    }
}

bool RtcTcpClient::isConnected() const {
    std::lock_guard lock(mutex_);
    return socket_ >= 0;
}

std::string RtcTcpClient::PeerAddr() const {
    std::lock_guard lock(mutex_);
    return socket_ >= 0 ? peerAddr_ : serverAddr_;
}

bool RtcTcpClient::Write(std::string_view bytes) {
    // With MultiThreaded set, Connect returns before the connection exists, so this Write may find
    // no socket yet and return false.
    if (AutoConnect && !isConnected()) {
        Connect();
    }
    int socket = -1;
    {
        std::lock_guard lock(mutex_);
        socket = socket_;
    }
    if (socket < 0) {
        return false;
    }
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising
        // SIGPIPE. Partial sends loop until every byte is out.
        const ssize_t done = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            CloseSocket();
            return false;
        }
        sent += static_cast<std::size_t>(done);
    }
    // Stores this Write's total rather than adding to it, because the handlers accumulate it. An
    // empty write stores 0 and still raises onDataOut.
    dataOut_.store(sent);
    if (const Events events = CurrentEvents(); events.onDataOut) {
        events.onDataOut(*this);
    }
    return true;
}

std::string RtcTcpClient::Read(std::size_t maxBytes) {
    int socket = -1;
    {
        std::lock_guard lock(mutex_);
        socket = socket_;
    }
    if (socket < 0 || maxBytes == 0) {
        return {};
    }
    std::string bytes(maxBytes, '\0');
    ssize_t got = 0;
    do {
        got = ::recv(socket, bytes.data(), bytes.size(), 0);
    } while (got < 0 && errno == EINTR);
    // recv returns 0 when the peer closed, and that is handled like an error: the socket is closed
    // and the result is empty.
    if (got <= 0) {
        CloseSocket();
        return {};
    }
    bytes.resize(static_cast<std::size_t>(got));
    dataIn_.store(bytes.size());
    if (const Events events = CurrentEvents(); events.onDataIn) {
        events.onDataIn(*this);
    }
    return bytes;
}

}  // namespace mirun

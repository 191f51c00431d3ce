/*
 * Delivers each formatted log line to a TCP log viewer without waiting on it. sink_it_ asks
 * EnsureConnected for a usable socket, which starts a non-blocking connect at most once per retry
 * interval and later polls whether it finished. Disconnect returns to the unconnected state after
 * any failure. Lines that arrive while unconnected, still connecting, or with a full send buffer
 * are dropped. spdlog's base_sink calls sink_it_ under its mutex, and that mutex guards socket_,
 * connecting_ and lastAttempt_.
 */
#include "ApplicationSupport/log/LogViewerSink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

namespace mirun {
namespace {

constexpr auto retryInterval = std::chrono::seconds(2);

}  // namespace

LogViewerSink::LogViewerSink(std::string host, std::uint16_t port)
    : host_(std::move(host)), port_(port) {}

LogViewerSink::~LogViewerSink() {
    Disconnect();
}

// Clearing connecting_ as well lets the next EnsureConnected start a fresh attempt, subject to the
// retry interval.
void LogViewerSink::Disconnect() {
    if (socket_ >= 0) {
        ::close(socket_);
    }
    socket_ = -1;
    connecting_ = false;
}

bool LogViewerSink::EnsureConnected() {
    if (socket_ >= 0 && connecting_) {
        pollfd pending{socket_, POLLOUT, 0};
        // A zero timeout only asks: writable means the non-blocking connect has finished, and
        // SO_ERROR then tells whether it succeeded.
        if (::poll(&pending, 1, 0) <= 0) {
            return false;  // still connecting: drop the line rather than wait
        }
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) {
            Disconnect();
            return false;
        }
        connecting_ = false;
    }
    if (socket_ >= 0) {
        return true;
    }
    const auto now = std::chrono::steady_clock::now();
    // A zero time_point means no attempt yet, so the first call tries at once; after an attempt at
    // t, a call at t+1.5s returns false and one at t+2s tries again.
    if (lastAttempt_ != std::chrono::steady_clock::time_point{} &&
        now - lastAttempt_ < retryInterval) {
        return false;
    }
    // Set before resolving, so a failed lookup or socket call also waits out the interval.
    lastAttempt_ = now;

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port_);
    if (::getaddrinfo(host_.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
        return false;
    }
    // Only the first address getaddrinfo returns is tried.
    socket_ = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket_ >= 0) {
        if (::connect(socket_, found->ai_addr, found->ai_addrlen) == 0) {
            connecting_ = false;
        } else if (errno == EINPROGRESS) {
            connecting_ = true;
        } else {
            Disconnect();
        }
    }
    ::freeaddrinfo(found);
    // True only for a connect that completed at once; in progress gives false, so this line is
    // dropped and a later call polls.
    return socket_ >= 0 && !connecting_;
}

void LogViewerSink::sink_it_(const spdlog::details::log_msg& msg) {
    if (!EnsureConnected()) {
        return;
    }
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    // MSG_NOSIGNAL turns a closed peer into an error rather than SIGPIPE, which leads to
    // Disconnect; EAGAIN from a full buffer drops the line but keeps the connection.
    const ssize_t sent = ::send(socket_, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        Disconnect();
    }
}

}  // namespace mirun

#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace mirun::test {

// A TCP listener on 127.0.0.1 with a port of its own. Each accepted connection is handed to the
// handler on the listener's thread, one after another, and closed afterwards; its receives
// time out after 5 s. Stops and joins on destruction.
class LoopbackListener {
public:
    using Handler = std::function<void(int socket, int connectionIndex)>;

    explicit LoopbackListener(Handler handler = {});
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    std::uint16_t Port() const { return port_; }
    int Accepted() const { return accepted_.load(); }

private:
    void Serve();

    Handler handler_;
    int socket_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

// A listener whose connections never complete: its backlog is full and it never accepts, so a
// connect waits until the client gives up.
class HangingListener {
public:
    HangingListener();
    ~HangingListener();
    HangingListener(const HangingListener&) = delete;
    HangingListener& operator=(const HangingListener&) = delete;
    std::uint16_t Port() const { return port_; }

private:
    int socket_ = -1;
    int filler_ = -1;
    std::uint16_t port_ = 0;
};

// One plain HTTP/1.1 request (header lines and a Content-Length body) as it came, "" when the
// peer sent none within the socket's time-out.
std::string ReadHttpRequest(int socket);
void WriteHttpReply(int socket, int status, const std::string& body);

}  // namespace mirun::test

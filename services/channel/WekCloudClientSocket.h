#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace mirun {

// A client of the remote-function channel: one plain TCP connection to a server address and
// port, with the connection events the channel's handlers listen to. The channel's message
// format is not part of the station, so the client moves raw bytes only.
//
// Settings are set before the first Connect. Write, Read and Disconnect belong to one thread
// at a time; Connect, isConnected and the Tag may be used from any. Handlers must not call
// Connect or free their client.
class RtcTcpClient {
public:
    using Handler = std::function<void(RtcTcpClient&)>;
    using ErrorHandler = std::function<void(RtcTcpClient&, const std::string& message)>;
    // onConnect once connected; onConnectFail when no connection could be made (refused,
    // unreachable, timed out); onConnectError with the message when the attempt itself went
    // wrong (an unknown host, a port that is no number). onDataIn and onDataOut after each
    // transfer, with DataIn and DataOut holding its byte count.
    struct Events {
        Handler onConnect;
        ErrorHandler onConnectError;
        Handler onConnectFail;
        Handler onDataIn;
        Handler onDataOut;
    };
    struct ApiTimeouts {
        // Seconds; 0 or less: kDefaultConnectTimeout.
        int ConnectTimeout = 0;
    };
    struct ConnectionTimeouts {
        // Seconds a connected socket may wait in one send or receive; 0: no limit.
        int AfterConnect = 0;
    };
    struct ReconnectSwitches {
        bool ConnectError = false;
        bool ConnectLost = false;
        bool ConnectFail = false;
    };

    static constexpr std::chrono::seconds kDefaultConnectTimeout{5};

    RtcTcpClient(std::string serverAddr, std::string serverPort);
    // Ends a connect attempt still running and closes the connection; no event runs afterwards.
    ~RtcTcpClient();
    RtcTcpClient(const RtcTcpClient&) = delete;
    RtcTcpClient& operator=(const RtcTcpClient&) = delete;

    std::string Name;
    bool Blocking = false;
    // Connect returns at once and the attempt runs, and raises its events, on a thread of the
    // client's own.
    bool MultiThreaded = false;
    // Write connects first when the client is not connected.
    bool AutoConnect = false;
    ApiTimeouts TimeoutsOfAPI;
    ConnectionTimeouts Timeout;
    // Kept for the channel's configuration; the client itself never connects again on its own.
    ReconnectSwitches ReconnectOn;

    const std::string& ServerAddr() const { return serverAddr_; }
    const std::string& ServerPort() const { return serverPort_; }

    void SetEvents(Events events);

    // One connect attempt, unless connected or an attempt is running.
    void Connect();
    void Disconnect();
    bool isConnected() const;

    int Tag() const { return tag_.load(); }
    void SetTag(int tag) { tag_.store(tag); }

    // The connected peer's numeric address; the server address while not connected.
    std::string PeerAddr() const;
    // Byte counts of the last receive and the last send.
    std::uint64_t DataIn() const { return dataIn_.load(); }
    std::uint64_t DataOut() const { return dataOut_.load(); }

    // Sends every byte; false when not connected or the connection failed (it is closed then).
    bool Write(std::string_view bytes);
    // Up to maxBytes that have arrived, waiting as Timeout.AfterConnect allows; empty when the
    // connection ended or failed (it is closed then).
    std::string Read(std::size_t maxBytes);

private:
    void Attempt();
    Events CurrentEvents() const;
    void CloseSocket();

    const std::string serverAddr_;
    const std::string serverPort_;
    std::atomic<int> tag_{0};
    std::atomic<std::uint64_t> dataIn_{0};
    std::atomic<std::uint64_t> dataOut_{0};
    std::atomic<bool> closing_{false};

    mutable std::mutex mutex_;
    Events events_;
    int socket_ = -1;
    std::string peerAddr_;
    bool attempting_ = false;
    std::thread worker_;
};

enum class RtcCompression { None, Fast, Default, Max };

// A remote-function client module: the module path on the server and how calls go over its
// client. The calls themselves are not part of the station.
class RtcClientModule {
public:
    // client is not owned and must outlive the module.
    explicit RtcClientModule(RtcTcpClient* client) : client_(client) {}
    explicit RtcClientModule(std::unique_ptr<RtcTcpClient> client)
        : client_(client.get()), ownClient_(std::move(client)) {}

    RtcTcpClient* Client() const { return client_; }

    std::string ModuleFileName;
    RtcCompression Compression = RtcCompression::None;
    bool HyperThreading = false;
    std::string SecureKey;
    bool AutoSessions = false;
    int AutoRepost = 0;

private:
    RtcTcpClient* client_;
    std::unique_ptr<RtcTcpClient> ownClient_;
};

}  // namespace mirun

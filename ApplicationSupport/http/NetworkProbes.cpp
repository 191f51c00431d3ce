/*
 * Probes whether a TCP port accepts connections, resolves IPv4 addresses and sets socket
 * time-outs. A probe resolves the host and then tries each address in turn with a non-blocking
 * connect. All tries share one deadline of PortProbeConnectTimeoutMs, measured from after
 * resolution. Along the way it hands a TcpProbeClient, as sender, to
 * WekApplicationUtilClass::OnStatus. ResolveHostAddress first tries the text as a dotted address
 * and only then asks the resolver.
 */
#include "ApplicationSupport/http/NetworkProbes.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <iostream>
#include <memory>

#include "ApplicationSupport/http/WekApplicationUtilClass.h"
#include "ApplicationSupport/log/LogSession.h"
#include "ApplicationSupport/settings/SettingsStore.h"
#include "ApplicationSupport/system/ProcessControl.h"

namespace mirun {
namespace {

using Clock = std::chrono::steady_clock;

// The single class descriptor returned by every TcpProbeClient's ClassType.
const RttiClass tcpProbeClientClass("NetworkProbes", "TcpProbeClient");

struct AddressListDeleter {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, AddressListDeleter>;

// An empty service passes null, so only the host is looked up. SOCK_STREAM keeps only TCP entries.
// A failed lookup gives an empty list rather than an error.
AddressList Resolve(const std::string& host, const std::string& service, int family) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), service.empty() ? nullptr : service.c_str(), &hints, &found) !=
        0) {
        return AddressList();
    }
    return AddressList(found);
}

// Closes the descriptor on every return path of ConnectBefore. Copying is deleted so one
// descriptor is never closed twice.
class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

// A non-blocking connect bounded by the deadline; true once the socket reports no error.
bool ConnectBefore(const addrinfo& address, Clock::time_point deadline) {
    // SOCK_NONBLOCK makes connect return at once with EINPROGRESS instead of waiting for the
    // handshake.
    Socket socket(::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                           address.ai_protocol));
    if (socket.Get() < 0) {
        return false;
    }
    if (::connect(socket.Get(), address.ai_addr, address.ai_addrlen) == 0) {
        return true;
    }
    if (errno != EINPROGRESS) {
        return false;
    }
    for (;;) {
        // The remaining time is recomputed on each pass, so EINTR retries do not stretch the
        // deadline. Example: when a first address used 3000 of the 3500 ms, the next one gets 500
        // ms.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        pollfd waiting{socket.Get(), POLLOUT, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // Zero means the wait ran out.
        if (ready <= 0) {
            return false;
        }
        int error = 0;
        socklen_t length = sizeof error;
        // Writability only means the attempt ended. SO_ERROR holds its outcome, such as
        // ECONNREFUSED.
        return ::getsockopt(socket.Get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
}

void ReportStatus(TcpProbeClient& client, TcpProbeStatus status, const std::string& text) {
    WekApplicationUtilClass::OnStatus(&client, status, text);
}

}  // namespace

const RttiClass& TcpProbeClient::ClassType() const {
    return tcpProbeClientClass;
}

bool IsPortOpened(const ByteString& Host, int Port) {
    const bool open = IndyPortIsOpen(Port, Host);
    MainLog().Message("IsPortOpened : " + Host + " : " + std::to_string(Port) +
                      " Result : " + BoolToYN(open));
    return open;
}

bool IndyPortIsOpen(int Port, const ByteString& Host) {
    if (IsRunningUnderWine()) {
        std::cout << "IndyPortIsOpen : " << Host << ":" << Port << " start ..." << std::endl;
    }
    // Ports 0 to 65535 pass. Anything else returns before any status is reported.
    if (Host.empty() || Port < 0 || Port > 65535) {
        return false;
    }
    TcpProbeClient client;
    const std::string target = Host + ":" + std::to_string(Port);
    ReportStatus(client, TcpProbeStatus::Resolving, target);
    // AF_UNSPEC yields both IPv4 and IPv6 entries. With no entries, the loop does not run and the
    // result is false, though Connecting and Disconnected are still reported.
    const AddressList addresses = Resolve(Host, std::to_string(Port), AF_UNSPEC);
    const auto deadline = Clock::now() + std::chrono::milliseconds(PortProbeConnectTimeoutMs);
    ReportStatus(client, TcpProbeStatus::Connecting, target);
    bool connected = false;
    // Stops at the first address that connects.
    for (const addrinfo* address = addresses.get(); address != nullptr && !connected;
         address = address->ai_next) {
        connected = ConnectBefore(*address, deadline);
    }
    if (connected) {
        ReportStatus(client, TcpProbeStatus::Connected, target);
    }
    // Reported in every case: after Connected when a connection opened, otherwise after
    // Connecting.
    ReportStatus(client, TcpProbeStatus::Disconnected, target);
    return connected;
}

bool ResolveHostAddress(const ByteString& Host, std::int32_t& Address) {
    Address = -1;
    if (Host.empty()) {
        return false;
    }
    in_addr dotted{};
    // s_addr is already in network byte order, so it is stored as it stands.
    if (::inet_aton(Host.c_str(), &dotted) != 0) {
        Address = static_cast<std::int32_t>(dotted.s_addr);
    }
    if (Address == -1) {
        MainLog().Message("Start resolve address : " + Host);
        // AF_INET guarantees that ai_addr is a sockaddr_in, which makes the cast valid. Only the
        // first entry is used.
        const AddressList addresses = Resolve(Host, "", AF_INET);
        if (addresses) {
            const auto* first = reinterpret_cast<const sockaddr_in*>(addresses->ai_addr);
            Address = static_cast<std::int32_t>(first->sin_addr.s_addr);
            MainLog().Message("Address resolve : " + std::to_string(Address));
        }
    }
    return Address != -1;
}

bool SetSocketTimeouts(int Socket, int SendTimeout, int ReceiveTimeout) {
    // Example: 2500 ms gives tv_sec 2 and tv_usec 500000.
    const auto asTimeval = [](int milliseconds) {
        timeval value{};
        value.tv_sec = milliseconds / 1000;
        value.tv_usec = (milliseconds % 1000) * 1000;
        return value;
    };
    const timeval send = asTimeval(SendTimeout);
    const timeval receive = asTimeval(ReceiveTimeout);
    // Both options are attempted even when the first fails.
    const bool sendSet = ::setsockopt(Socket, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof send) == 0;
    const bool receiveSet =
        ::setsockopt(Socket, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive) == 0;
    return sendSet && receiveSet;
}

}  // namespace mirun

#pragma once

#include <cstdint>
#include <string>

#include "ApplicationSupport/invocation/Rtti.h"
#include "ApplicationSupport/text/ByteString.h"

namespace mirun {

// How long a port probe waits for the connection, over all addresses of the host.
constexpr int PortProbeConnectTimeoutMs = 3500;

// The blocking TCP client a port probe opens; the unit's event handlers see it as their sender.
class TcpProbeClient : public RttiObject {
public:
    const RttiClass& ClassType() const override;

    int Tag = 0;
};

// Status reasons a probe reports to its status handler.
enum class TcpProbeStatus { Resolving, Connecting, Connected, Disconnected };

// IndyPortIsOpen, then the message "IsPortOpened : <host> : <port> Result : Y" (or "N").
bool IsPortOpened(const ByteString& Host, int Port);

// True when a TCP connection to Host and Port opens within PortProbeConnectTimeoutMs; the
// connection is closed again at once.
bool IndyPortIsOpen(int Port, const ByteString& Host);

// Address is -1, or the IPv4 address of Host (a dotted address, else the first address the
// name resolves to) as the 32-bit value in network byte order read as a signed integer
// (127.0.0.1 gives 16777343). True when Address is not -1.
bool ResolveHostAddress(const ByteString& Host, std::int32_t& Address);

// Sets the socket's send and receive time-outs in milliseconds; false when either fails.
bool SetSocketTimeouts(int Socket, int SendTimeout, int ReceiveTimeout);

}  // namespace mirun

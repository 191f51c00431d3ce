#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "services/channel/WekCloudClientSocket.h"

namespace mirun {

// The Tag a connection handler leaves on a client whose connection failed.
constexpr int kCloudConnectFailedTag = 999;

// Connection handlers of the channel's clients: each logs the event, and most mark the
// client's Tag (0 connected, kCloudConnectFailedTag failed).
class TRTCConnectClass {
public:
    TRTCConnectClass() = delete;
    static void onConnect(RtcTcpClient& sender);
    static void onConnectError(RtcTcpClient& sender, const std::string& message);
    static void onConnectFail(RtcTcpClient& sender);
};

class TRTCHttpConnectHelper {
public:
    TRTCHttpConnectHelper() = delete;
    // Logs only: the Tag stays as it was.
    static void onConnect(RtcTcpClient& sender);
    static void onConnectError(RtcTcpClient& sender, const std::string& message);
    static void onConnectFail(RtcTcpClient& sender);
    // Count the last transfer into the totals of the peer's side.
    static void onDataIn(RtcTcpClient& sender);
    static void onDataOut(RtcTcpClient& sender);
};

// Bytes moved by the channel's clients since start, split by whether the peer is in the
// maker's network. Written by whichever thread raised the event.
struct CloudByteTotals {
    std::atomic<std::uint64_t> makerIn{0};
    std::atomic<std::uint64_t> makerOut{0};
    std::atomic<std::uint64_t> otherIn{0};
    std::atomic<std::uint64_t> otherOut{0};
};
CloudByteTotals& CloudBytes();

// The first six characters of the addresses of the maker's network.
inline constexpr std::string_view kMakerNetworkPrefix = "198.51";

bool IsMakerNetworkPeer(std::string_view peerAddress);
// Add the client's last received (DataIn) or sent (DataOut) byte count to its side's total.
void CountCloudBytesIn(const RtcTcpClient& client);
void CountCloudBytesOut(const RtcTcpClient& client);

}  // namespace mirun

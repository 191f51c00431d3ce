/*
 * Connection and transfer handlers for the channel's TCP clients, plus the process-wide byte
 * totals they feed. The connect handlers log each event with the client's address and port and
 * record the outcome in the client's Tag, which WaitClientConnected polls. The data handlers pass
 * each transfer's byte count into the totals, split by the peer's address prefix.
 */
#include "services/channel/WekCloudClientHandlers.h"

#include "ApplicationSupport/log/LogSession.h"

namespace mirun {
namespace {

std::string Endpoint(const RtcTcpClient& client) {
    return client.ServerAddr() + ":" + client.ServerPort();
}

}  // namespace

void TRTCConnectClass::onConnect(RtcTcpClient& sender) {
    sender.SetTag(0);
    MainLog().Message(sender.Name + " Connected " + Endpoint(sender));
}

void TRTCConnectClass::onConnectError(RtcTcpClient& sender, const std::string& message) {
    sender.SetTag(kCloudConnectFailedTag);
    MainLog().Error(sender.Name + " Connect Error : " + Endpoint(sender) + " : " + message);
}

void TRTCConnectClass::onConnectFail(RtcTcpClient& sender) {
    sender.SetTag(kCloudConnectFailedTag);
    MainLog().Error(sender.Name + " Connect Fail " + Endpoint(sender));
}

void TRTCHttpConnectHelper::onConnect(RtcTcpClient& sender) {
    MainLog().Message("RTC:HTTP:onConnect" + Endpoint(sender));
}

void TRTCHttpConnectHelper::onConnectError(RtcTcpClient& sender, const std::string& message) {
    sender.SetTag(kCloudConnectFailedTag);
    MainLog().Error("RTC:HTTP:onConnectError" + Endpoint(sender) + " [" + message + "]");
}

void TRTCHttpConnectHelper::onConnectFail(RtcTcpClient& sender) {
    sender.SetTag(kCloudConnectFailedTag);
    MainLog().Error("RTC:HTTP:onConnectFail" + Endpoint(sender));
}

void TRTCHttpConnectHelper::onDataIn(RtcTcpClient& sender) {
    CountCloudBytesIn(sender);
}

void TRTCHttpConnectHelper::onDataOut(RtcTcpClient& sender) {
    CountCloudBytesOut(sender);
}

CloudByteTotals& CloudBytes() {
    // A function-local static, built once on the first call even when several threads call at
    // once.
    static CloudByteTotals totals;
    return totals;
}

bool IsMakerNetworkPeer(std::string_view peerAddress) {
    // substr clamps to the address length, so an address shorter than the prefix simply compares
    // unequal.
    return peerAddress.substr(0, kMakerNetworkPrefix.size()) == kMakerNetworkPrefix;
}

void CountCloudBytesIn(const RtcTcpClient& client) {
    auto& totals = CloudBytes();
    (IsMakerNetworkPeer(client.PeerAddr()) ? totals.makerIn : totals.otherIn) += client.DataIn();
}

void CountCloudBytesOut(const RtcTcpClient& client) {
    auto& totals = CloudBytes();
    (IsMakerNetworkPeer(client.PeerAddr()) ? totals.makerOut : totals.otherOut) += client.DataOut();
}

}  // namespace mirun

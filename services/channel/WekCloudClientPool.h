#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "services/channel/WekCloudClientSocket.h"
#include "services/channel/WekMailbox.h"

namespace mirun {

// The remote-function channel's objects: four clients of the maker's application servers and
// of the local machine, the modules on the first two, and the pool of modules lent out by
// AcquireClientModule. Made on first use; nothing connects until asked to.
class WekCloudChannel {
public:
    WekCloudChannel();
    ~WekCloudChannel();
    WekCloudChannel(const WekCloudChannel&) = delete;
    WekCloudChannel& operator=(const WekCloudChannel&) = delete;

    RtcTcpClient client1;
    RtcTcpClient client2;
    RtcTcpClient client3;
    RtcTcpClient client4;
    RtcClientModule module1;
    RtcClientModule module2;
    // Modules waiting to be used again; it does not own them.
    TsemaphoreMailbox<RtcClientModule> pool;

    // Keeps a module made by AcquireClientModule for the channel's life.
    RtcClientModule* Keep(std::unique_ptr<RtcClientModule> module);

private:
    std::mutex madeMutex_;
    std::vector<std::unique_ptr<RtcClientModule>> made_;
};

WekCloudChannel& CloudChannel();

// A module from the channel's pool (waiting at most 10 ms for one), else a new module on a
// new client of the third client's server. The channel owns it; give it back with
// CloudChannel().pool.push.
RtcClientModule* AcquireClientModule();

// Asks client to connect and waits until it is connected: at most its connect time-out, or
// 5000 ms when that is 0 or less. Throws std::runtime_error "RTC Connect Error" when a
// handler reported the connection failed, "RTC not Connected" when the time ran out.
void WaitClientConnected(RtcTcpClient& client);

}  // namespace mirun

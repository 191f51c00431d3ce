/*
 * Builds the process-wide remote-function channel and lends out its client modules. The channel's
 * clients get their time-outs and connection handlers at construction. AcquireClientModule reuses
 * a pooled module, or builds a new client and module on client3's server and hands ownership to
 * the channel through Keep. WaitClientConnected drives one client's connect attempts and reads the
 * outcome from the Tag that the TRTCConnectClass handlers set.
 */
#include "services/channel/WekCloudClientPool.h"

#include <random>
#include <stdexcept>
#include <thread>

#include "ApplicationSupport/log/LogSession.h"
#include "ServiceHosts.h"
#include "services/channel/WekCloudClientHandlers.h"

namespace mirun {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kModulePath[] = "/CDS";
constexpr char kSecureKey[] = "Kv7#*pqr940Lm";
constexpr auto kPoolWait = 10ms;
constexpr auto kDefaultConnectLimit = 5000ms;
constexpr auto kPollStep = 10ms;
constexpr auto kPauseAfterError = 3000ms;

// base plus a random number from 0 to spread - 1.
std::string RandomPort(int base, int spread) {
    // spread must be 1 or more for the distribution's range to hold. For example, RandomPort(9001,
    // 20) gives one of 9001 to 9020.
    std::mt19937 engine{std::random_device{}()};
    return std::to_string(base + std::uniform_int_distribution<int>(0, spread - 1)(engine));
}

void ServerClient(RtcTcpClient& client) {
    client.Blocking = true;
    // In seconds: 10 to connect, then 180 for each send or receive.
    client.TimeoutsOfAPI.ConnectTimeout = 10;
    client.Timeout.AfterConnect = 180;
    client.SetEvents({&TRTCConnectClass::onConnect, &TRTCConnectClass::onConnectError,
                      &TRTCConnectClass::onConnectFail, &TRTCHttpConnectHelper::onDataIn,
                      &TRTCHttpConnectHelper::onDataOut});
}

void ServerModule(RtcClientModule& module) {
    module.ModuleFileName = kModulePath;
    module.Compression = RtcCompression::Max;
    module.HyperThreading = true;
    module.AutoSessions = true;
    module.AutoRepost = -1;
}

}  // namespace

WekCloudChannel::WekCloudChannel()
    : client1(service_hosts::kAppServer1Host, "8105"),
      client2(service_hosts::kAppServer2Host, RandomPort(8091, 4)),
      client3(service_hosts::kAppServer2Host, RandomPort(9001, 20)),
      client4("127.0.0.1", "80"),
      module1(&client1),
      module2(&client2) {
    // The handlers log; the log session must outlive the channel.
    MainLog();
    ServerClient(client1);
    ServerClient(client2);
    ServerClient(client3);
    ServerModule(module1);
    ServerModule(module2);

    // client4 connects from Write when needed, and its HTTP helpers log connects without touching
    // the Tag.
    client4.AutoConnect = true;
    client4.Blocking = true;
    client4.TimeoutsOfAPI.ConnectTimeout = 15;
    client4.ReconnectOn = {true, true, true};
    client4.SetEvents({&TRTCHttpConnectHelper::onConnect, &TRTCHttpConnectHelper::onConnectError,
                       &TRTCHttpConnectHelper::onConnectFail, &TRTCHttpConnectHelper::onDataIn,
                       &TRTCHttpConnectHelper::onDataOut});
}

WekCloudChannel::~WekCloudChannel() = default;

RtcClientModule* WekCloudChannel::Keep(std::unique_ptr<RtcClientModule> module) {
    // AcquireClientModule may run on several threads at once. The returned pointer stays valid
    // when the vector grows, since only the owning pointers move.
    std::lock_guard lock(madeMutex_);
    made_.push_back(std::move(module));
    return made_.back().get();
}

WekCloudChannel& CloudChannel() {
    static WekCloudChannel channel;
    return channel;
}

RtcClientModule* AcquireClientModule() {
    WekCloudChannel& channel = CloudChannel();
    RtcClientModule* module = nullptr;
    if (channel.pool.pop(module, kPoolWait)) {
        return module;
    }
    // New clients copy client3's address and port, which were drawn once when the channel was
    // built, so every made client goes to that same port.
    const RtcTcpClient& pattern = channel.client3;
    MainLog().Message("Create New TRtcHttpClient for " + pattern.ServerAddr() + ":" +
                      pattern.ServerPort());
    auto client = std::make_unique<RtcTcpClient>(pattern.ServerAddr(), pattern.ServerPort());
    client->Blocking = true;
    // Connect on this client returns at once, and the attempt runs on the client's own thread.
    client->MultiThreaded = true;
    client->TimeoutsOfAPI.ConnectTimeout = 3;
    client->Timeout.AfterConnect = 180;
    client->ReconnectOn = {false, false, false};
    // There are no data handlers here, so this client's transfers reach CloudBytes only after
    // WaitClientConnected installs the full set.
    client->SetEvents({&TRTCConnectClass::onConnect,
                       &TRTCConnectClass::onConnectError,
                       &TRTCConnectClass::onConnectFail,
                       {},
                       {}});
    auto made = std::make_unique<RtcClientModule>(std::move(client));
    ServerModule(*made);
    made->SecureKey = kSecureKey;
    return channel.Keep(std::move(made));
}

void WaitClientConnected(RtcTcpClient& client) {
    client.SetEvents({&TRTCConnectClass::onConnect, &TRTCConnectClass::onConnectError,
                      &TRTCConnectClass::onConnectFail, &TRTCHttpConnectHelper::onDataIn,
                      &TRTCHttpConnectHelper::onDataOut});
    // For example, a 3 s connect time-out gives a 3000 ms limit.
    const auto limit = client.TimeoutsOfAPI.ConnectTimeout > 0
                           ? std::chrono::milliseconds(client.TimeoutsOfAPI.ConnectTimeout * 1000LL)
                           : kDefaultConnectLimit;
    const auto start = Clock::now();
    const auto timeIsUp = [&] { return Clock::now() - start > limit; };
    const auto failed = [&] { return client.Tag() == kCloudConnectFailedTag; };

    // Bounded by the limit: a client that never connects must not hold its caller for ever.
    if (!client.isConnected()) {
        do {
            try {
                // Clears a failure mark left by an earlier attempt, so only this attempt's
                // handlers can end the wait as failed.
                client.SetTag(0);
                // Returns at once when an attempt is already running. With MultiThreaded false it
                // runs the whole attempt here, so the inner loop ends at once.
                client.Connect();
                while (!client.isConnected() && !failed() && !timeIsUp()) {
                    std::this_thread::sleep_for(kPollStep);
                }
            } catch (const std::exception& e) {
                MainLog().Error(std::string(e.what()) + "\r\n");
                // This pause is not cut to the limit, so one exception can stretch the wait by up
                // to 3000 ms.
                std::this_thread::sleep_for(kPauseAfterError);
            }
        } while (!client.isConnected() && !failed() && !timeIsUp());
    }
    if (!client.isConnected()) {
        // When the time ran out and a failure was also reported, the failure message wins.
        throw std::runtime_error(failed() ? "RTC Connect Error" : "RTC not Connected");
    }
    MainLog().Message("Connection Check OK : " + client.ServerAddr() + ":" + client.ServerPort());
}

}  // namespace mirun

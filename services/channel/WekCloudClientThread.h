#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "ApplicationSupport/text/ByteString.h"
#include "services/channel/WekCloudClientSocket.h"

namespace mirun {

// Runs one "/wek2" query or update of the central database gateway on a thread of its own.
// The owner sets SQL, UpdateDeltaMode and, for an update, SQLDelta, calls Start, and reads
// HasError, FErrorMessage and SQLData or UpdateResult once RunOK is true.
class TWekCloudClientThread {
public:
    // The gateway calls the thread makes; tests replace them.
    struct DataCenterCalls {
        std::function<void(const std::string& sql, ByteString& data)> getDataSet;
        std::function<int(const ByteString& delta, const std::string& sql)> updateDelta;
    };

    // The gateway's GetDataCenterDataSet and UpdateDataCenterDelta.
    TWekCloudClientThread();
    explicit TWekCloudClientThread(DataCenterCalls calls,
                                   std::chrono::milliseconds errorPause = kErrorPause);
    // Waits for the thread to end.
    ~TWekCloudClientThread();
    TWekCloudClientThread(const TWekCloudClientThread&) = delete;
    TWekCloudClientThread& operator=(const TWekCloudClientThread&) = delete;

    void Start();
    void WaitFor();

    // Set before Start.
    std::string SQL;
    bool UpdateDeltaMode = false;
    const ByteString& SQLDelta() const { return FSQLDelta; }
    void SetSQLDelta(ByteString delta) { FSQLDelta = std::move(delta); }

    // Read once RunOK is true.
    std::atomic<bool> RunOK{false};
    bool HasError = false;
    std::string FErrorMessage;
    int UpdateResult = 0;
    const ByteString& SQLData() const { return FSQLData; }

    // Connection handlers for a channel client of the caller's: they log and mark the Tag.
    void CloudDataIn(RtcTcpClient& sender);
    void CloudDataOUt(RtcTcpClient& sender);
    void onConnect(RtcTcpClient& sender);
    void onConnectError(RtcTcpClient& sender, const std::string& message);
    void onConnectFail(RtcTcpClient& sender);

    // How long the thread rests after a failed call before it ends.
    static constexpr std::chrono::milliseconds kErrorPause{5000};

private:
    void Execute();

    DataCenterCalls calls_;
    std::chrono::milliseconds errorPause_;
    ByteString FSQLData;
    ByteString FSQLDelta;
    std::thread thread_;
};

}  // namespace mirun

#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "ApplicationSupport/text/ByteString.h"
#include "services/channel/WekCloudClientSocket.h"

namespace mirun {

// Runs one "/wek2" query or update of the central database gateway on a thread of its own.
// The owner sets SQL, UpdateDeltaMode and, for an update, SQLDelta, calls Start, and reads
// HasError, FErrorMessage and SQLData or UpdateResult once RunOK is true. The gateway's calls
// end by the run's deadline (kRunDeadline), whatever the gateway does, and the owner never
// waits longer than that, the error pause and kEndMargin: a run still going then is left to
// end by itself and reported as an error.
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
                                   std::chrono::milliseconds errorPause = kErrorPause,
                                   std::chrono::milliseconds runDeadline = kRunDeadline);
    // Waits for the thread to end, within the bound.
    ~TWekCloudClientThread();
    TWekCloudClientThread(const TWekCloudClientThread&) = delete;
    TWekCloudClientThread& operator=(const TWekCloudClientThread&) = delete;

    void Start();
    // Waits until the run ended, at most until its bound; then RunOK is true.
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
    // The bound of the gateway's calls of one run (11 tries of up to 600 s each without it).
    static constexpr std::chrono::milliseconds kRunDeadline{60000};
    // What the owner allows a run past its deadline and pause before it leaves it.
    static constexpr std::chrono::milliseconds kEndMargin{2000};
    // FErrorMessage of a run the owner left, followed by the deadline in seconds.
    static constexpr char kNoEndMessage[] = "TWekCloudClientThread : no end within";

private:
    struct Run;
    struct Outcome {
        bool hasError = false;
        std::string errorMessage;
        std::optional<int> updateResult;
        std::optional<ByteString> data;
    };

    // The thread's work, on copies of what the owner set.
    static Outcome Execute(const DataCenterCalls& calls, const std::string& sql, bool update,
                           const ByteString& delta, std::chrono::milliseconds errorPause,
                           std::chrono::steady_clock::time_point deadline);
    // Into the owner's fields, under the run's lock.
    void Publish(Outcome outcome);

    DataCenterCalls calls_;
    std::chrono::milliseconds errorPause_;
    std::chrono::milliseconds runDeadline_;
    ByteString FSQLData;
    ByteString FSQLDelta;
    std::shared_ptr<Run> run_;
    std::chrono::steady_clock::time_point waitUntil_;
};

}  // namespace mirun

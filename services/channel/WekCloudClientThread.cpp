#include "services/channel/WekCloudClientThread.h"

#include "ApplicationSupport/log/LogSession.h"
#include "services/channel/WekCloudClientHandlers.h"
#include "services/gateway/WekCloudGateway.h"

namespace mirun {

TWekCloudClientThread::TWekCloudClientThread()
    : TWekCloudClientThread({&GetDataCenterDataSet, &UpdateDataCenterDelta}) {}

TWekCloudClientThread::TWekCloudClientThread(DataCenterCalls calls,
                                             std::chrono::milliseconds errorPause)
    : calls_(std::move(calls)), errorPause_(errorPause) {}

TWekCloudClientThread::~TWekCloudClientThread() {
    WaitFor();
}

void TWekCloudClientThread::Start() {
    if (!thread_.joinable()) {
        thread_ = std::thread([this] { Execute(); });
    }
}

void TWekCloudClientThread::WaitFor() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

void TWekCloudClientThread::Execute() {
    HasError = false;
    RunOK = false;
    try {
        MainLog().Message("TWekCloudClientThread.Execute Start");
        if (!SQL.empty()) {
            try {
                if (UpdateDeltaMode) {
                    UpdateResult = calls_.updateDelta(FSQLDelta, SQL);
                } else {
                    ByteString packet;
                    calls_.getDataSet(SQL, packet);
                    FSQLData = std::move(packet);
                }
            } catch (const std::exception& e) {
                HasError = true;
                FErrorMessage = e.what();
                MainLog().Message(FErrorMessage);
                std::this_thread::sleep_for(errorPause_);
            }
        }
        MainLog().Message("TWekCloudClientThread.Execute Done");
    } catch (...) {
        // Nothing leaves the thread; the owner still learns that it ended.
        HasError = true;
        if (FErrorMessage.empty()) {
            FErrorMessage = "TWekCloudClientThread.Execute : unknown failure";
        }
    }
    RunOK = true;
}

void TWekCloudClientThread::CloudDataIn(RtcTcpClient& sender) {
    CountCloudBytesIn(sender);
}

void TWekCloudClientThread::CloudDataOUt(RtcTcpClient& sender) {
    CountCloudBytesOut(sender);
}

void TWekCloudClientThread::onConnect(RtcTcpClient& sender) {
    sender.SetTag(0);
    MainLog().Message(sender.Name + " on Connect ");
}

void TWekCloudClientThread::onConnectError(RtcTcpClient& sender, const std::string& message) {
    sender.SetTag(kCloudConnectFailedTag);
    MainLog().Message(sender.Name + " Connect Error : " + message);
}

void TWekCloudClientThread::onConnectFail(RtcTcpClient& sender) {
    sender.SetTag(kCloudConnectFailedTag);
    MainLog().Message(sender.Name + " Connect fail");
}

}  // namespace mirun

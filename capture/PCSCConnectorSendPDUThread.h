#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <QObject>

#include "ApplicationSupport/ByteString.h"

namespace mirun {

class TPCSCConnector;

// One APDU exchange with the connector's card on a short-lived worker. The caller waits for
// it in WaitFor, which also runs the worker's notifications (log lines, the transmit error)
// on the caller's thread: the events reach the owner on the thread that sent the APDU.
// The notifications carry this object as their Sender.
class TPCSCConnectorSendPDUThread : public QObject {
  public:
    // Longest command sent and longest answer taken.
    static constexpr std::size_t kMaxApduLength = 260;

    TPCSCConnectorSendPDUThread(TPCSCConnector& connector, ByteString apdu);
    ~TPCSCConnectorSendPDUThread() override;

    void Start();
    // Returns when the worker has ended.
    void WaitFor();

    ByteString result;
    ByteString Apdu;
    TPCSCConnector* FPCSCConnector;

  private:
    void Execute();
    // Hands call to the waiting thread and returns once it ran there.
    void Synchronize(std::function<void()> call);

    std::thread worker_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> pending_;
    bool finished_ = false;
};

}  // namespace mirun

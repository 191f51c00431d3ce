#pragma once

#include <cstddef>

#include <QObject>

#include "ApplicationSupport/text/ByteString.h"

namespace mirun {

class TPCSCConnector;

// One APDU exchange with the connector's card. It runs on the calling thread: a worker thread
// per exchange cost 40-70 % more than the transmit itself on pcscd with a virtual card, and
// the caller waited for it anyway. Only the transmit goes to the connector's one long-lived
// exchange worker, so that a card that stops answering is given up on after the connector's
// TransmitTimeout. Its notifications (log lines, the transmit error) carry this object as
// their Sender and reach the owner on the calling thread before Execute returns.
class TPCSCConnectorSendPDUThread : public QObject {
public:
    // Longest command sent and longest answer taken.
    static constexpr std::size_t kMaxApduLength = 260;

    TPCSCConnectorSendPDUThread(TPCSCConnector& connector, ByteString apdu);

    void Execute();

    // The card's answer, status word included; empty on any failure.
    ByteString result;
    ByteString Apdu;
    TPCSCConnector* FPCSCConnector;
};

}  // namespace mirun

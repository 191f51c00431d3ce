#include <exception>
#include <functional>

#include "ApplicationSupport/log/LogSession.h"
#include "capture/card/pcsc/GsmHelper.h"
#include "capture/card/pcsc/PCSCConnector.h"
#include "capture/card/pcsc/PCSCConnectorSendPDUThread.h"
#include "capture/card/pcsc/PCSCConnectorTexts.h"
#include "capture/card/pcsc/PCSCExchangeWorker.h"

namespace mirun {
namespace {

// GET RESPONSE rounds one command may take before the exchange counts as failed: a card
// that keeps answering 61xx must not hold the caller for ever.
constexpr int kMaxGetResponseRounds = 32;
constexpr std::uint16_t kNoAnswer = 0x6F00;

std::string ResultText(const ByteString& answer) {
    if (answer.size() == 2) {
        return DecodeResponseCode(static_cast<std::uint16_t>(BytesToInteger(answer)));
    }
    return BytesToHexText(answer, true, true);
}

void RunGuarded(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        MainLog().Error(std::string("Card exchange handler failed: ") + error.what());
    } catch (...) {
        MainLog().Error("Card exchange handler failed");
    }
}

}  // namespace

TPCSCConnectorSendPDUThread::TPCSCConnectorSendPDUThread(TPCSCConnector& connector, ByteString apdu)
    : Apdu(std::move(apdu)), FPCSCConnector(&connector) {}

void TPCSCConnectorSendPDUThread::Execute() {
    result.clear();
    if (Apdu.size() > kMaxApduLength) {
        return;
    }
    TPCSCConnector& connector = *FPCSCConnector;
    const SCARD_IO_REQUEST* sendPci = nullptr;
    if (connector.AttrProtocol() == SCARD_PROTOCOL_T0) {
        sendPci = SCARD_PCI_T0;
    } else if (connector.AttrProtocol() == SCARD_PROTOCOL_T1) {
        sendPci = SCARD_PCI_T1;
    }
    const bool logging = connector.Debugging && connector.OnLogMessage;
    if (logging) {
        RunGuarded([&] {
            connector.RaiseLog("SendPduToCard", "StartSend",
                               GetCommandName(Apdu) + BytesToHex(Apdu), this);
        });
    }
    ByteString answer;
    const LONG transmitted = connector.TransmitBounded(sendPci, Apdu, answer);
    if (transmitted != SCARD_S_SUCCESS) {
        result.clear();
        RunGuarded([&] {
            connector.RaiseError(esTransmit, static_cast<std::uint32_t>(transmitted), this);
        });
        return;
    }
    result = std::move(answer);
    if (!connector.Quiet) {
        MainLog().Message("SendPduToCard -> Result : " + ResultText(result));
    }
    if (logging) {
        RunGuarded(
            [&] { connector.RaiseLog("SendPduToCard", "Result", ResultText(result), this); });
    }
}

LONG TPCSCConnector::TransmitBounded(const SCARD_IO_REQUEST* sendPci, const ByteString& apdu,
                                     ByteString& answer) {
    if (!exchange_) {
        exchange_ = std::make_unique<TPCSCExchangeWorker>(api_);
    }
    if (const auto result =
            exchange_->Transmit(FCardHandle, sendPci, apdu, answer, TransmitTimeout)) {
        return *result;
    }
    // The card does not answer. Its transmit keeps the connection and the context locked
    // until it returns: both go to the worker, and calls go on with a new context.
    MainLog().Message("SendPduToCard -> no answer in " + std::to_string(TransmitTimeout.count()) +
                      " ms; connection given up");
    exchange_->GiveUp(FConnected ? FCardHandle : 0, FContext);
    givenUp_.push_back(std::move(exchange_));
    FCardHandle = 0;
    FConnected = false;
    FContext = 0;
    FTransmitTimedOut = true;
    RenewContext();
    return SCARD_E_TIMEOUT;
}

ByteString TPCSCConnector::SendPduToCard(const ByteString& Apdu) {
    Note("SendPduToCard -> StartSend : " + GetCommandName(Apdu) + BytesToHex(Apdu));
    TPCSCConnectorSendPDUThread exchange(*this, Apdu);
    exchange.Execute();
    return exchange.result;
}

bool TPCSCConnector::SendCommandToCard(const ByteString& Command, ByteString& Data,
                                       std::uint16_t& Status) {
    ByteString command = Command;
    for (int round = 0;; ++round) {
        const ByteString answer = SendPduToCard(command + Data);
        if (answer.size() < 2) {
            Data.clear();
            Status = kNoAnswer;
            return false;
        }
        const auto sw1 = static_cast<std::uint8_t>(answer[answer.size() - 2]);
        const auto sw2 = static_cast<std::uint8_t>(answer[answer.size() - 1]);
        Data = answer.substr(0, answer.size() - 2);
        Status = static_cast<std::uint16_t>(sw1 << 8 | sw2);
        if (sw1 != 0x61 && sw1 != 0x9F) {
            return true;
        }
        if (round == kMaxGetResponseRounds) {
            Data.clear();
            Status = kNoAnswer;
            return false;
        }
        command = CardCommand(TCardCommand::GetResponse);
        Data = ByteString(1, static_cast<char>(sw2));
    }
}

ByteString TPCSCConnector::GetResponseFromCard(const ByteString& Apdu) {
    return SendPduToCard(Apdu);
}

std::vector<std::uint8_t> TPCSCConnector::GetResponseFromCardBytes(
    const std::vector<std::uint8_t>& Apdu) {
    const ByteString answer = SendPduToCard(ByteString(Apdu.begin(), Apdu.end()));
    return std::vector<std::uint8_t>(answer.begin(), answer.end());
}

}  // namespace mirun

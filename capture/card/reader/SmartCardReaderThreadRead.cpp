#include <exception>

#include <QCoreApplication>
#include <QProgressBar>

#include "ApplicationSupport/log/LogSession.h"
#include "ApplicationSupport/text/CodePage874.h"
#include "capture/card/pcsc/GsmHelper.h"
#include "capture/card/reader/SmartCardReaderThread.h"
#include "capture/card/thaiid/ThaiIdCardRead.h"

namespace mirun {
namespace {

constexpr int kPhotoProgressMaximum = 20;

// A reader attribute as text: readers end some of them with a NUL.
std::string AttributeText(const ByteString& value) {
    return Cp874ToUtf8(std::string_view(value).substr(0, value.find('\0')));
}

}  // namespace

// The reader's connector, log and progress bar as the card read sees them.
class TSmartCardReaderThread::ReadChannel final : public ThaiIdCardChannel {
public:
    explicit ReadChannel(TSmartCardReaderThread& reader) : reader_(reader) {}

    std::optional<ByteString> Transmit(const ByteString& Apdu) override {
        TPCSCConnector* connector = reader_.FPCSC.get();
        // A card that let a command time out is not asked again: each would wait as long.
        if (connector == nullptr || connector->TransmitTimedOut()) {
            return std::nullopt;
        }
        // The transmit reports its failure through OnError before it returns.
        reader_.FpcscError = false;
        ByteString answer = connector->SendPduToCard(Apdu);
        if (reader_.FpcscError || answer.empty()) {
            return std::nullopt;
        }
        return answer;
    }

    void Log(const std::string& Line) override { reader_.AddLog(Line); }

    bool BeginPhotoProgress() override {
        try {
            if (QProgressBar* bar = reader_.ProgressBar.data()) {
                bar->setMaximum(kPhotoProgressMaximum);
                bar->setValue(0);
                bar->show();
                return true;
            }
        } catch (...) {
            reader_.ProgressBar = nullptr;
        }
        return false;
    }

    bool ShowPhotoProgress(int Block) override {
        QProgressBar* bar = reader_.ProgressBar.data();
        if (bar == nullptr) {
            return false;
        }
        bar->setValue(Block);
        QCoreApplication::processEvents();
        return true;
    }

    void EndPhotoProgress() override {
        if (QProgressBar* bar = reader_.ProgressBar.data()) {
            bar->hide();
        }
    }

private:
    TSmartCardReaderThread& reader_;
};

void TSmartCardReaderThread::pcscCardActive(QObject* /*Sender*/) {
    TPCSCConnector* connector = FPCSC.get();
    if (connector == nullptr) {
        return;
    }
    ShapeColour(Qt::red);
    QCoreApplication::processEvents();
    FpcscError = false;
    AddLog("pcscCardActive ");
    AddLog("Vendor Name : " + AttributeText(connector->AttrVendorName()));
    AddLog("Vendor Serial : " + AttributeText(connector->AttrVendorSerial()));
    AddLog("Vendor IC Type : " + AttributeText(connector->AttrICCType()));
    AddLog("Vendor Card ATR : " + BytesToHexText(connector->AttrCardATR()));

    ReadChannel channel(*this);
    ThaiIdCardReadResult read = ReadThaiIdCard(channel, connector->AttrCardATR(), CanReadPicture);
    if (!read.Completed || !FPCSC || FPCSC->TransmitTimedOut()) {
        if (FPCSC && FPCSC->Opened() && !StopAsked()) {
            ScheduleRetry();
        }
        return;
    }
    ResetRetry();
    FSmartCardRead = true;
    ShapeColour(Qt::green);
    CardReadDoneEvent(std::move(read.Record));
}

}  // namespace mirun

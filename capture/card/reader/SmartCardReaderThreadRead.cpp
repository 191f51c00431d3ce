#include <chrono>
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

// Shown in the reader's log lines when a read ran past its deadline.
std::string ReadTooSlowText(std::chrono::milliseconds deadline) {
    return "อ่านบัตรไม่สำเร็จ: บัตรตอบช้าเกิน " + std::to_string((deadline.count() + 999) / 1000) +
           " วินาที กรุณาถอดบัตรแล้วเสียบใหม่";
}

// A reader attribute as text: readers end some of them with a NUL.
std::string AttributeText(const ByteString& value) {
    return Cp874ToUtf8(std::string_view(value).substr(0, value.find('\0')));
}

}  // namespace

// The reader's connector, log and progress bar as the card read sees them.
class TSmartCardReaderThread::ReadChannel final : public ThaiIdCardChannel {
public:
    // No command of the read waits past `deadline`; the connector knows it while the read
    // lasts.
    ReadChannel(TSmartCardReaderThread& reader, std::chrono::steady_clock::time_point deadline)
        : reader_(reader), deadline_(deadline) {
        if (reader_.FPCSC) {
            reader_.FPCSC->ExchangeDeadline = deadline_;
        }
    }
    ~ReadChannel() override {
        if (reader_.FPCSC) {
            reader_.FPCSC->ExchangeDeadline.reset();
        }
    }
    ReadChannel(const ReadChannel&) = delete;
    ReadChannel& operator=(const ReadChannel&) = delete;

    std::optional<ByteString> Transmit(const ByteString& Apdu) override {
        TPCSCConnector* connector = reader_.FPCSC.get();
        // A card that let a command time out is not asked again: each would wait as long.
        // Nor is one whose read was stopped or ran out of time.
        if (PastDeadline()) {
            RanOutOfTime = true;
        }
        if (connector == nullptr || connector->TransmitTimedOut() || reader_.StopAsked() ||
            RanOutOfTime) {
            return std::nullopt;
        }
        // The transmit reports its failure through OnError before it returns.
        reader_.FpcscError = false;
        ByteString answer = connector->SendPduToCard(Apdu);
        if (reader_.FpcscError || answer.empty()) {
            RanOutOfTime = PastDeadline();
            return std::nullopt;
        }
        return answer;
    }

    void Log(const std::string& Line) override { reader_.AddLog(Line); }

    // A command was refused, or failed, for the read's deadline.
    bool RanOutOfTime = false;

    bool PastDeadline() const { return std::chrono::steady_clock::now() >= deadline_; }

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
    const std::chrono::steady_clock::time_point deadline_;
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

    bool tooSlow = false;
    ThaiIdCardReadResult read;
    {
        ReadChannel channel(*this, std::chrono::steady_clock::now() + ReadDeadline);
        read = ReadThaiIdCard(channel, connector->AttrCardATR(), CanReadPicture);
        tooSlow = channel.RanOutOfTime;
    }
    if (!read.Completed || !FPCSC || FPCSC->TransmitTimedOut() || tooSlow) {
        if (tooSlow && !StopAsked()) {
            AddLogAlways(ReadTooSlowText(ReadDeadline));
        }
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

// The Thai ID card read through pcscd and vpcd with the virtual card: the time from the card
// being connected (the reader's insertion event, raised just before its connect) to
// CardReadDoneEvent for a full read with the photo, against the floor in the same run: the
// number of APDUs the read sent times the median round trip of a bare SCardTransmit of those
// same APDUs. Each read is followed at once by a bare replay of its APDUs, so both see the
// machine in the same state.
//
// The bare replay connects on a PC/SC context made before the first card, as the reader's
// is: on a machine with several busy processors pcscd serves a context that has lived through
// card events markedly slower than a new one (its thread no longer shares a processor with
// the client; pinned to one processor the difference is gone). A replay on a new context is
// printed as well.
//
// Then the recovery after a daemon restart: pcscd is stopped under the running reader and
// started again; the time from pcscd listing its readers again (and the next card going in
// at once) to that card's CardReadDoneEvent, against the same span for a card put into a
// reader whose daemon never went away.
#include <PCSC/winscard.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include "capture/card/reader/SmartCardReaderThread.h"
#include "tools/standin/card/PcscdBench.h"
#include "tools/standin/card/ThaiIdCardFixture.h"
#include "tools/standin/card/ThaiIdCardModel.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using mirun::ByteString;
using mirun::test::ApduExchange;
using mirun::test::PcscdBench;

constexpr int kWarmUp = 3;
constexpr int kRuns = 21;
constexpr int kRestarts = 7;
constexpr auto kEventWait = 10s;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Handles events until done() holds; false after kEventWait.
template <typename Condition>
bool PumpUntil(Condition done) {
    const auto end = Clock::now() + kEventWait;
    while (!done()) {
        if (Clock::now() >= end) {
            return false;
        }
        QCoreApplication::processEvents();
        // Spinning would spend this thread's share of the processor before the read.
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

void Check(LONG result, const char* call) {
    if (result != SCARD_S_SUCCESS) {
        throw std::runtime_error(std::string(call) + ": " + pcsc_stringify_error(result));
    }
}

// The round trip of each command of the read, sent bare on a connection of our own.
void ReplayRoundTrips(SCARDCONTEXT context, const std::vector<ApduExchange>& trace,
                      std::vector<double>& roundTrips) {
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    Check(SCardConnect(context, PcscdBench::ReaderName(0).c_str(), SCARD_SHARE_SHARED,
                       SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol),
          "SCardConnect");
    const SCARD_IO_REQUEST* pci = protocol == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1 : SCARD_PCI_T0;
    for (const ApduExchange& exchange : trace) {
        BYTE answer[300];
        DWORD length = sizeof answer;
        const auto start = Clock::now();
        const LONG result =
            SCardTransmit(card, pci, reinterpret_cast<const BYTE*>(exchange.command.data()),
                          static_cast<DWORD>(exchange.command.size()), nullptr, answer, &length);
        const auto elapsed = Clock::now() - start;
        Check(result, "SCardTransmit");
        if (ByteString(reinterpret_cast<char*>(answer), length) != exchange.answer) {
            throw std::runtime_error("the replayed read got another answer");
        }
        roundTrips.push_back(Milliseconds(elapsed));
    }
    SCardDisconnect(card, SCARD_LEAVE_CARD);
}

SCARDCONTEXT NewContext() {
    SCARDCONTEXT context = 0;
    Check(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context),
          "SCardEstablishContext");
    return context;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        QCoreApplication application(argc, argv);
        std::unique_ptr<PcscdBench> bench;
        try {
            bench = std::make_unique<PcscdBench>();
        } catch (const mirun::test::PcscdBenchRefused& refused) {
            std::printf("cardread_bench: skipped, %s\n", refused.what());
            return 0;
        }

        mirun::TSmartCardReaderThread reader;
        reader.CanReadPicture = true;
        Clock::time_point inserted;
        Clock::time_point activated;
        Clock::time_point readDone;
        mirun::SmartCardResultRecord record;
        int reads = 0;
        int removals = 0;
        int watchErrors = 0;
        reader.CardInsertEvent = [&] { inserted = Clock::now(); };
        reader.CardReadDoneEvent = [&](mirun::SmartCardResultRecord read) {
            readDone = Clock::now();
            record = std::move(read);
            ++reads;
        };
        reader.CardRemoveEvent = [&] { ++removals; };
        // The read's first line: the card is connected and its attributes read.
        reader.UILogEvent = [&](const std::string& line) {
            if (line == "pcscCardActive ") {
                activated = Clock::now();
            }
            if (line.rfind("OnError : 2 ", 0) == 0) {
                ++watchErrors;
            }
        };
        reader.Start();
        const SCARDCONTEXT agedContext = NewContext();

        std::vector<double> readTimes;
        std::vector<double> activeReadTimes;
        std::vector<double> roundTrips;
        std::vector<double> newContextRoundTrips;
        std::vector<ApduExchange> trace;
        std::vector<double> putInTimes;
        for (int run = 0; run < kWarmUp + kRuns; ++run) {
            mirun::test::VirtualCard& card = bench->InsertCard();
            const Clock::time_point putIn = Clock::now();
            if (!PumpUntil([&] { return reads == run + 1; })) {
                throw std::runtime_error("the card was not read");
            }
            if (record.PersonPictureJPEGString != mirun::test::FixturePhotoJpeg()) {
                throw std::runtime_error("the read gave another photo");
            }
            trace = card.Trace();
            if (run >= kWarmUp) {
                ReplayRoundTrips(agedContext, trace, roundTrips);
                const SCARDCONTEXT context = NewContext();
                ReplayRoundTrips(context, trace, newContextRoundTrips);
                SCardReleaseContext(context);
            }
            bench->RemoveCard();
            if (!PumpUntil([&] { return removals == run + 1; })) {
                throw std::runtime_error("the removal was not reported");
            }
            if (run >= kWarmUp) {
                readTimes.push_back(Milliseconds(readDone - inserted));
                activeReadTimes.push_back(Milliseconds(readDone - activated));
                putInTimes.push_back(Milliseconds(readDone - putIn));
            }
        }

        std::vector<double> recoveryTimes;
        for (int restart = 0; restart < kRestarts; ++restart) {
            const int errorsBefore = watchErrors;
            bench->StopDaemon();
            if (!PumpUntil([&] { return watchErrors > errorsBefore; })) {
                throw std::runtime_error("the reader did not notice the daemon stop");
            }
            bench->StartDaemon();
            const Clock::time_point back = Clock::now();
            const int readsBefore = reads;
            bench->InsertCard();
            if (!PumpUntil([&] { return reads == readsBefore + 1; })) {
                throw std::runtime_error("the card after a daemon restart was not read");
            }
            recoveryTimes.push_back(Milliseconds(readDone - back));
            const int removalsBefore = removals;
            bench->RemoveCard();
            if (!PumpUntil([&] { return removals == removalsBefore + 1; })) {
                throw std::runtime_error("the removal after a restart was not reported");
            }
        }
        reader.Stop();
        SCardReleaseContext(agedContext);

        const double roundTrip = Median(roundTrips);
        const double newContextFloor =
            Median(newContextRoundTrips) * static_cast<double>(trace.size());
        const double read = Median(readTimes);
        const double floor = roundTrip * static_cast<double>(trace.size());

        std::printf(
            "cardread_bench: a full Thai ID card read with the photo through pcscd and vpcd,"
            " %d runs after %d warm-up\n",
            kRuns, kWarmUp);
        std::printf(
            "  read (insertion event to read done)  median %.2f ms  min %.2f ms  max %.2f ms\n",
            read, *std::min_element(readTimes.begin(), readTimes.end()),
            *std::max_element(readTimes.begin(), readTimes.end()));
        std::printf("  floor: %zu APDUs x %.3f ms median bare SCardTransmit = %.2f ms\n",
                    trace.size(), roundTrip, floor);
        std::printf("  ratio read / floor: %.2f (goal: at most 1.50)\n", read / floor);
        const double activeRead = Median(activeReadTimes);
        std::printf(
            "  read without the connect (activation to read done)  median %.2f ms,"
            " ratio %.2f\n",
            activeRead, activeRead / floor);
        std::printf("  (the same replay on a new context: %.2f ms, ratio %.2f)\n", newContextFloor,
                    read / newContextFloor);
        std::printf(
            "  recovery after a pcscd restart (readers listed again, card put in at once, to read"
            " done), %d restarts: median %.0f ms  max %.0f ms (goal: about 2000 ms)\n",
            kRestarts, Median(recoveryTimes),
            *std::max_element(recoveryTimes.begin(), recoveryTimes.end()));
        std::printf("  the same span with the daemon never gone: median %.0f ms  max %.0f ms\n",
                    Median(putInTimes), *std::max_element(putInTimes.begin(), putInTimes.end()));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cardread_bench: %s\n", e.what());
        return 1;
    }
}

// The station's peak memory while a reply of a hostile shape and size goes through the real
// routines: the eKYC check (a workflow request, read as JSON), the laser check (a reply that is
// no JSON is shown to the officer) and CurlPost (the account centre's and the gateway's POST).
// The figure is the peak resident size during the call above the resident size before it. The
// stand-in serves from a child process, so its own copy of the reply is not counted.
// Then data packets and dataset texts of hostile shapes (bench/PacketShapes.h) through the
// gateway's query, the dataset text form, the dataset and the packet reader.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>

#include "ApplicationSupport/dataset/ClientDataSet.h"
#include "ApplicationSupport/dataset/WekApplicationUtilDataSet.h"
#include "ApplicationSupport/http/CurlCore.h"
#include "ApplicationSupport/http/CurlPost.h"
#include "ApplicationSupport/settings/WekApplicationConstUnit.h"
#include "ApplicationSupport/text/JsonLimits.h"
#include "ServiceHosts.h"
#include "bench/PacketShapes.h"
#include "bench/PeakMemory.h"
#include "services/gateway/WekCloudGateway.h"
#include "station/mainform/MainFormUnit.h"
#include "tests/support/StationFolder.h"
#include "tests/support/TestClock.h"
#include "tools/standin/http/HttpsStandIn.h"

namespace {

using mirun::bench::ResetPeak;
using mirun::bench::StatusKb;
using mirun::test::ScriptedReply;
constexpr std::size_t kMiB = 1024 * 1024;

std::string Repeated(const std::string& open, const std::string& item, const std::string& close,
                     std::size_t bytes) {
    std::string text = open;
    text.reserve(bytes + item.size() + close.size());
    while (text.size() + item.size() + close.size() <= bytes) {
        text += item;
    }
    return text + close;
}

struct Shape {
    const char* name;
    std::function<std::string(std::size_t)> make;
};

// A stand-in answering every POST with the shape at that size, in a child process, so its copy
// of the reply is not the station's. Gives the child's pid.
pid_t ServeInChild(const Shape& shape, std::size_t size, std::string& connectTo,
                   std::string& caFile) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
        return -1;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        mirun::test::HttpsStandIn standIn;
        standIn.Reply({"POST", ""}, ScriptedReply::Text(shape.make(size)));
        const std::string told =
            standIn.ConnectToEntries() + "\n" + standIn.CaFile().string() + "\n";
        if (::write(pipeEnds[1], told.data(), told.size()) < 0) {
            ::_exit(1);
        }
        ::close(pipeEnds[1]);
        ::pause();
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    std::string told;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
        told.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeEnds[0]);
    const std::size_t newline = told.find('\n');
    connectTo = told.substr(0, newline);
    caFile = told.substr(newline + 1, told.find('\n', newline + 1) - newline - 1);
    return child;
}

// The peak resident memory of run above what the process held before, in MB, and what it said.
template <typename Run>
double PeakMb(Run&& run, std::string& outcome) {
    ResetPeak();
    const long before = StatusKb("VmRSS");
    outcome = run();
    return (StatusKb("VmHWM") - before) * 1024.0 / 1e6;
}

// The packet shapes through the packet reader and the dataset (packets of 1 MiB), and as
// dataset texts and gateway replies of at most 1 MiB. Gives the largest peak in MB.
double MeasurePacketShapes() {
    using mirun::bench::DatasetText;
    using mirun::bench::QueryReply;
    mirun::WekCloudGatewaySeams seams;
    seams.pause = [](std::chrono::milliseconds) {};
    mirun::SetWekCloudGatewaySeams(seams);
    const auto failure = [](const std::exception& error) {
        return std::string(error.what()).substr(0, 44);
    };
    const auto asText = [](const std::string& text) {
        mirun::TClientDataSet dataSet;
        mirun::TextToClientDataSet(text, dataSet);
        return dataSet.Active() ? std::to_string(dataSet.RecordCount()) + " rows"
                                : std::string("not loaded");
    };
    const auto asReply = [&](const std::string& reply) {
        std::string connectTo;
        std::string caFile;
        const pid_t child =
            ServeInChild({"reply", [&](std::size_t) { return reply; }}, 0, connectTo, caFile);
        mirun::SetCurlRouting({connectTo, caFile});
        mirun::ByteString data;
        std::string outcome;
        const double peak = PeakMb(
            [&] {
                try {
                    mirun::Wek_Kavix_GetDataSet8099("select 1", data);
                    return data.empty() ? std::string("no dataset")
                                        : "packet " + std::to_string(data.size()) + " B";
                } catch (const std::exception& error) {
                    return failure(error);
                }
            },
            outcome);
        ::kill(child, SIGTERM);
        ::waitpid(child, nullptr, 0);
        return std::make_pair(peak, outcome);
    };
    // The largest text of a packet shape whose reply stays within 1 MiB.
    const auto fitting = [](const std::function<std::string(std::size_t)>& make,
                            const std::function<std::string(const std::string&)>& wrap) {
        std::size_t size = kMiB;
        std::string wrapped = wrap(make(size));
        while (wrapped.size() > kMiB && size > 1024) {
            size = size * 15 / 16;
            wrapped = wrap(make(size));
        }
        return wrapped;
    };

    std::printf("\npacket shapes: peak resident memory above the process before the call\n");
    std::printf("%-16s %-16s %10s  %-44s %9s\n", "shape", "routine", "input", "outcome", "peak");
    double worst = 0;
    const auto row = [&](const char* shape, const char* routine, std::size_t input,
                         const std::string& outcome, double peak) {
        worst = std::max(worst, peak);
        std::printf("%-16s %-16s %8.1f KB  %-44s %6.1f MB\n", shape, routine, input / 1e3,
                    outcome.c_str(), peak);
    };
    for (const auto& shape : mirun::bench::PacketShapes()) {
        std::string outcome;
        const std::string packet = shape.make(kMiB);
        double peak = PeakMb(
            [&] {
                try {
                    return std::to_string(mirun::ReadDataPacket(packet).rows.size()) + " rows";
                } catch (const std::exception& error) {
                    return failure(error);
                }
            },
            outcome);
        row(shape.name, "ReadDataPacket", packet.size(), outcome, peak);
        peak = PeakMb(
            [&] {
                try {
                    mirun::TClientDataSet dataSet;
                    dataSet.SetData(packet);
                    return std::to_string(dataSet.RecordCount()) + " records";
                } catch (const std::exception& error) {
                    return failure(error);
                }
            },
            outcome);
        row(shape.name, "SetData", packet.size(), outcome, peak);
        const std::string text =
            fitting(shape.make, [](const std::string& p) { return DatasetText(p); });
        peak = PeakMb([&] { return asText(text); }, outcome);
        row(shape.name, "dataset text", text.size(), outcome, peak);
        const std::string reply =
            fitting(shape.make, [](const std::string& p) { return QueryReply(DatasetText(p)); });
        const auto [replyPeak, replyOutcome] = asReply(reply);
        row(shape.name, "gateway query", reply.size(), replyOutcome, replyPeak);
    }
    for (const auto& shape : mirun::bench::FormTextShapes()) {
        std::string outcome;
        const std::string text = shape.make(kMiB);
        const double peak = PeakMb([&] { return asText(text); }, outcome);
        row(shape.name, "dataset text", text.size(), outcome, peak);
        const std::string reply =
            fitting(shape.make, [](const std::string& t) { return QueryReply(t); });
        const auto [replyPeak, replyOutcome] = asReply(reply);
        row(shape.name, "gateway query", reply.size(), replyOutcome, replyPeak);
    }
    return worst;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    mirun::test::StationFolder station;
    mirun::MophAccessToken.Set("M");

    const Shape shapes[] = {
        {"[{},{},...]", [](std::size_t n) { return Repeated("[{}", ",{}", "]", n); }},
        {"[[],[],...]", [](std::size_t n) { return Repeated("[[]", ",[]", "]", n); }},
        {"[0,0,...]", [](std::size_t n) { return Repeated("[0", ",0", "]", n); }},
        {"{\"a\":\"xxx...\"}", [](std::size_t n) { return Repeated("{\"a\":\"", "x", "\"}", n); }},
        {"HTML page", [](std::size_t n) { return Repeated("<html>", "<p>x</p>", "</html>", n); }},
    };
    const std::size_t sizes[] = {mirun::kMaxJsonTextBytes - 64, 16 * kMiB, 64 * kMiB};
    struct Routine {
        const char* name;
        // Gives what the routine made of the reply.
        std::function<std::string(mirun::TMainForm&)> run;
    };
    const Routine routines[] = {
        {"eKYC check",
         [](mirun::TMainForm& form) {
             form.CheckEKYCStatus("3100500123457");
             return form.eKYCStatusLabel->text().isEmpty() ? std::string("no count")
                                                           : std::string("a count");
         }},
        {"laser check",
         [](mirun::TMainForm& form) {
             std::size_t shown = 0;
             form.Dialogs().ShowHtml = [&](const std::string& html) { shown = html.size(); };
             form.PersonLaserCodeEdit->setText("JT1234567890");
             form.VerifyCardStatus();
             return "shown " + std::to_string(shown) + " B";
         }},
        {"CurlPost",
         [](mirun::TMainForm&) {
             mirun::ByteString reply;
             mirun::CurlPost(mirun::service_hosts::kAccountCentreHost, "443", "/token", "{}", "",
                             "application/json", true, true, 5000, 60000, 60000, reply);
             return "reply " + std::to_string(reply.size()) + " B";
         }},
    };

    // Once before measuring, so no figure holds what a first call sets up (TLS, fonts).
    {
        mirun::test::HttpsStandIn warm;
        warm.Reply({"POST", ""}, ScriptedReply::Json(R"({"MessageCode":200,"result":1})"));
        mirun::SetCurlRouting({warm.ConnectToEntries(), warm.CaFile().string()});
        mirun::test::TestClock clock;
        mirun::TMainForm form(nullptr, clock);
        form.SetTerminateCall([] {});
        form.CheckEKYCStatus("3100500123457");
        form.PersonLaserCodeEdit->setText("JT1234567890");
        form.VerifyCardStatus();
    }
    std::printf("peak resident memory above the station before the call, per reply\n");
    std::printf("%-16s %10s  %-12s %-18s %12s\n", "shape", "size", "routine", "outcome",
                "peak above");
    double worst = 0;
    double worstSmall = 0;  // MB, for replies of at most 1 MiB
    for (const Shape& shape : shapes) {
        for (const std::size_t size : sizes) {
            std::string connectTo;
            std::string caFile;
            const pid_t child = ServeInChild(shape, size, connectTo, caFile);
            if (child <= 0) {
                std::printf("cannot start the stand-in\n");
                return 1;
            }
            mirun::SetCurlRouting({connectTo, caFile});
            for (const Routine& routine : routines) {
                // The laser check's spacing of three seconds passes at once.
                mirun::test::TestClock clock;
                mirun::TMainForm form(nullptr, clock);
                form.SetTerminateCall([] {});
                ResetPeak();
                const long before = StatusKb("VmRSS");
                const std::string outcome = routine.run(form);
                const double peakMiB = (StatusKb("VmHWM") - before) / 1024.0;
                worst = std::max(worst, peakMiB);
                if (size <= kMiB) {
                    worstSmall = std::max(worstSmall, peakMiB * kMiB / 1e6);
                }
                std::printf("%-16s %7.1f MiB  %-12s %-18s %8.1f MiB\n", shape.name,
                            static_cast<double>(size) / kMiB, routine.name, outcome.c_str(),
                            peakMiB);
            }
            ::kill(child, SIGTERM);
            ::waitpid(child, nullptr, 0);
        }
    }
    std::printf("largest peak above the station: %.1f MiB (goal under 256 MiB)\n", worst);
    worstSmall = std::max(worstSmall, MeasurePacketShapes());
    std::printf("largest peak for a reply of at most 1 MiB: %.1f MB (goal under 100)\n",
                worstSmall);
    return 0;
}

// The log masking on hostile texts of 1, 4 and 16 MiB: the masking of a log line
// (MaskSecretsForLog, which reads only the head the line keeps), the whole line the log session
// writes (LogLineOf: the masking, escapes and the cut) and, to show the scan itself is linear,
// the same scan over the whole text. Median of a few runs, in milliseconds. Then what every log
// call now pays: the station's own short lines through LogLineOf beside the plain cut that was
// all a line cost before, in microseconds a line.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "ApplicationSupport/log/LogMasking.h"
#include "ApplicationSupport/log/LogSession.h"
#include "tests/ApplicationSupport/log/HostileMaskingTexts.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kSizes[] = {1 * kMiB, 4 * kMiB, 16 * kMiB};

template <typename Work>
double MedianMs(int runs, Work&& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Lines as the station writes them, most of them short.
const char* const kStationLines[] = {
    "Application auto update thread start",
    "Download exists md5 : 9E107D9D372BB6826BD81D3542A419D6",
    "execResult = 0",
    "Y 2026-12-13 10:00:00.123 : SendPduToCard -> Result : 90 00",
    "TFaceSDKThread.DoAddLog : FaceCount = 1",
    "Receive Response : {\"status\":\"success\",\"data\":{\"status\":true,\"desc\":\"ok\"}}",
    "Payload : {\"hospital_code\":\"10670\",\"cid\":\"1101700203451\",\"token\":\"abc\"}",
    "Start resolve address : 12/3 หมู่ที่ 5 ถนนพหลโยธิน ตำบลคลองหนึ่ง",
};

void StationLines() {
    constexpr int kRounds = 20000;
    std::size_t sink = 0;
    const double cut = MedianMs(5, [&] {
        for (int r = 0; r < kRounds; ++r) {
            for (const char* line : kStationLines) {
                sink += mirun::CapLogLine(line).size();
            }
        }
    });
    const double door = MedianMs(5, [&] {
        for (int r = 0; r < kRounds; ++r) {
            for (const char* line : kStationLines) {
                sink += mirun::LogLineOf(line).size();
            }
        }
    });
    const double lines = kRounds * static_cast<double>(std::size(kStationLines));
    std::printf(
        "\nthe station's own lines (%zu shapes, %.0f lines): plain cut %.3f us a line, "
        "LogLineOf %.3f us a line%s\n",
        std::size(kStationLines), lines, cut * 1000.0 / lines, door * 1000.0 / lines,
        sink == 0 ? " (nothing written)" : "");
}

}  // namespace

int main() {
    constexpr std::size_t kNoBound = std::numeric_limits<std::size_t>::max();
    std::printf("%-40s %30s   %30s   %30s\n", "", "log line masked (ms)", "LogLineOf (ms)",
                "whole text (ms)");
    std::printf("%-40s %9s %9s %10s   %9s %9s %10s   %9s %9s %10s\n", "shape", "1 MiB", "4 MiB",
                "16 MiB", "1 MiB", "4 MiB", "16 MiB", "1 MiB", "4 MiB", "16 MiB");
    for (const mirun::test::HostileMaskingText& shape : mirun::test::HostileMaskingTexts()) {
        double logged[3] = {};
        double line[3] = {};
        double whole[3] = {};
        for (std::size_t s = 0; s < 3; ++s) {
            const std::string text = shape.make(kSizes[s]);
            std::size_t sink = 0;
            logged[s] = MedianMs(11, [&] { sink += mirun::MaskSecretsForLog(text).size(); });
            line[s] = MedianMs(11, [&] { sink += mirun::LogLineOf(text).size(); });
            whole[s] = MedianMs(3, [&] {
                sink += mirun::MaskSecretsWithin(text, {}, kNoBound, kNoBound).text.size();
            });
            if (sink == 0) {
                std::printf("(nothing masked)\n");
            }
        }
        std::printf("%-40s %9.3f %9.3f %10.3f   %9.3f %9.3f %10.3f   %9.1f %9.1f %10.1f\n",
                    shape.name, logged[0], logged[1], logged[2], line[0], line[1], line[2],
                    whole[0], whole[1], whole[2]);
    }
    StationLines();
    return 0;
}

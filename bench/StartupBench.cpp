// Start-up time of the station: from starting the process to the splash being shown, as its
// log line says, against a bare Qt window started and timed the same way. One prepared
// program folder each, one warm-up run each, then the measured runs, taking turns.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tools/standin/StationProcess.h"
#include "tools/standin/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using mirun::test::StationProcess;
using mirun::test::TempDir;

constexpr int measuredRuns = 15;
constexpr const char* splashLine = "TSplashForm.FormShow";
constexpr const char* bareWindowLine = "BareWindow shown";
constexpr auto startDeadline = 60s;

bool FileHolds(const fs::path& file, const std::string& text) {
    std::ifstream in(file, std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return content.find(text) != std::string::npos;
}

// A program copied into a folder of its own, and the line it writes beside itself when its
// first window is shown.
struct Subject {
    const char* name;
    fs::path executable;
    std::string shownLine;
    std::vector<double> times;
};

// Starts the program, waits for its shown line, ends it; the milliseconds to that line.
std::optional<double> TimeToShown(const Subject& subject, const fs::path& runtimeFolder) {
    const fs::path log = subject.executable.string() + ".log.txt";
    fs::remove(log);

    const auto started = Clock::now();
    StationProcess process(subject.executable, "th_TH.UTF-8", runtimeFolder);
    while (Clock::now() - started < startDeadline) {
        if (FileHolds(log, subject.shownLine)) {
            return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        }
        if (!process.Running()) {
            return std::nullopt;  // ended before its window
        }
        std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
}

double Median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void Print(const Subject& subject) {
    const auto [low, high] = std::minmax_element(subject.times.begin(), subject.times.end());
    std::printf("  %-16s median %6.1f ms  min %6.1f ms  max %6.1f ms\n", subject.name,
                Median(subject.times), *low, *high);
}

}  // namespace

int main() {
    try {
        TempDir stationFolder;
        TempDir bareFolder;
        TempDir runtimeFolder;
        Subject station{"station splash", stationFolder.Path() / "Pravelo", splashLine, {}};
        Subject bare{"bare Qt window", bareFolder.Path() / "BareWindow", bareWindowLine, {}};
        fs::copy_file(MIRUN_STATION_EXECUTABLE, station.executable);
        fs::copy_file(MIRUN_BARE_WINDOW_EXECUTABLE, bare.executable);

        // The warm-up also unpacks the curl library that later starts find in place.
        for (Subject* subject : {&station, &bare}) {
            if (!TimeToShown(*subject, runtimeFolder.Path())) {
                std::fprintf(stderr, "startup_bench: %s: no window shown\n", subject->name);
                return 1;
            }
        }
        for (int run = 0; run < measuredRuns; ++run) {
            for (Subject* subject : {&station, &bare}) {
                const auto time = TimeToShown(*subject, runtimeFolder.Path());
                if (!time) {
                    std::fprintf(stderr, "startup_bench: %s: run %d showed no window\n",
                                 subject->name, run + 1);
                    return 1;
                }
                subject->times.push_back(*time);
            }
        }
        std::printf(
            "startup_bench: process start to first window shown, %d runs each after 1 "
            "warm-up, taking turns\n",
            measuredRuns);
        Print(station);
        Print(bare);
        std::printf("  station splash / bare Qt window (medians): %.2f\n",
                    Median(station.times) / Median(bare.times));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "startup_bench: %s\n", e.what());
        return 1;
    }
}

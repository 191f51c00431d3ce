// Start-up time of the station: from starting the process to the splash being shown, as its
// log line says. One prepared program folder, one warm-up run, then the measured runs.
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

#include "tests/support/StationProcess.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using mirun::test::StationProcess;
using mirun::test::TempDir;

constexpr int measuredRuns = 15;
constexpr const char* splashLine = "TSplashForm.FormShow";
constexpr auto startDeadline = 60s;

bool FileHolds(const fs::path& file, const std::string& text) {
    std::ifstream in(file, std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return content.find(text) != std::string::npos;
}

// Starts the station, waits for its splash line, ends it; the milliseconds to the splash.
std::optional<double> TimeToSplash(const fs::path& executable, const fs::path& runtimeFolder) {
    const fs::path log = executable.parent_path() / "Pravelo.log.txt";
    fs::remove(log);

    const auto started = Clock::now();
    StationProcess station(executable, "th_TH.UTF-8", runtimeFolder);
    while (Clock::now() - started < startDeadline) {
        if (FileHolds(log, splashLine)) {
            return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        }
        if (!station.Running()) {
            return std::nullopt;  // ended before its splash
        }
        std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
}

}  // namespace

int main() {
    try {
        TempDir programFolder;
        TempDir runtimeFolder;
        const fs::path executable = programFolder.Path() / "Pravelo";
        fs::copy_file(MIRUN_STATION_EXECUTABLE, executable);

        // The warm-up also unpacks the curl library that later starts find in place.
        if (!TimeToSplash(executable, runtimeFolder.Path())) {
            std::fprintf(stderr, "startup_bench: the station did not show its splash\n");
            return 1;
        }
        std::vector<double> times;
        for (int run = 0; run < measuredRuns; ++run) {
            const auto time = TimeToSplash(executable, runtimeFolder.Path());
            if (!time) {
                std::fprintf(stderr, "startup_bench: run %d did not show the splash\n", run + 1);
                return 1;
            }
            times.push_back(*time);
        }
        std::sort(times.begin(), times.end());
        std::printf("startup_bench: process start to splash shown, %d runs after 1 warm-up\n",
                    measuredRuns);
        std::printf("  median %.1f ms  min %.1f ms  max %.1f ms\n", times[times.size() / 2],
                    times.front(), times.back());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "startup_bench: %s\n", e.what());
        return 1;
    }
}

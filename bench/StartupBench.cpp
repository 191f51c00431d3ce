// Start-up time of the station: from starting the process to the splash being shown, as its
// log line says. One prepared program folder, one warm-up run, then the measured runs.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int measuredRuns = 15;
constexpr const char* splashLine = "TSplashForm.FormShow";
constexpr auto startDeadline = 60s;

class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "mirun-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& Path() const { return path_; }

  private:
    fs::path path_;
};

bool FileHolds(const fs::path& file, const std::string& text) {
    std::ifstream in(file, std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return content.find(text) != std::string::npos;
}

std::vector<std::string> StationEnvironment(const fs::path& runtimeFolder) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        if (name != "LANG" && name != "LC_ALL" && name != "LC_CTYPE" && name != "QT_QPA_PLATFORM" &&
            name != "XDG_RUNTIME_DIR") {
            environment.push_back(text);
        }
    }
    environment.push_back("LANG=th_TH.UTF-8");
    environment.push_back("QT_QPA_PLATFORM=offscreen");
    environment.push_back("XDG_RUNTIME_DIR=" + runtimeFolder.string());
    return environment;
}

// Starts the station, waits for its splash line, ends it; the milliseconds to the splash.
std::optional<double> TimeToSplash(const fs::path& executable, const fs::path& runtimeFolder) {
    const fs::path log = executable.parent_path() / "Pravelo.log.txt";
    fs::remove(log);

    auto environment = StationEnvironment(runtimeFolder);
    std::vector<char*> envp;
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::string program = executable.string();
    std::vector<char*> argv{program.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, executable.parent_path().c_str());
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    pid_t pid = -1;
    const auto started = Clock::now();
    const int error =
        ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
    }

    std::optional<double> elapsed;
    while (Clock::now() - started < startDeadline) {
        if (FileHolds(log, splashLine)) {
            elapsed = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
            break;
        }
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            return std::nullopt;  // ended before its splash
        }
        std::this_thread::sleep_for(1ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return elapsed;
}

}  // namespace

int main() {
    try {
        TempFolder programFolder;
        TempFolder runtimeFolder;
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

/*
 * Runs one demo session. It prepares the folder, starts a private pcscd bench and the services,
 * copies the station into the folder with its settings, and starts it with an environment that
 * points it at those services. The control window and, with automatic set, the driver link both
 * insert and remove cards through the same lambdas. The Qt event loop runs until finish is called
 * by the driver, a signal, the watch timer or the closed window; then the journal is written and
 * everything is torn down.
 */
#include "tools/demo/DemoRunner.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>

#include <QApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QTimer>

#include "capture/face/forms/FaceLiveCaptureSettings.h"
#include "tools/demo/DemoCards.h"
#include "tools/demo/DemoControlWindow.h"
#include "tools/demo/DemoServices.h"
#include "tools/standin/StationProcess.h"
#include "tools/standin/card/PcscdBench.h"
#include "tools/standin/card/ThaiIdCardFixture.h"
#include "tools/standin/face/LiveHeadFixture.h"

namespace mirun::demo {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How long the automatic road may take before the demo gives up.
constexpr auto kAutomaticLimit = std::chrono::minutes(3);

// Self-pipe for SIGINT and SIGTERM: the handler only writes one byte, which is allowed inside a
// signal handler, and a QSocketNotifier on the read end turns it into a call on the event loop.
int signalPipe[2] = {-1, -1};

void OnSignal(int) {
    const char byte = 1;
    // The pipe is non-blocking, so a full pipe drops the byte instead of blocking inside the
    // handler.
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

void WriteSettings(const fs::path& station) {
    const fs::path settings = station / "Pravelo.ini";
    // Lines end in CR LF, and the file is left readable and writable by its owner only.
    std::ofstream file(settings, std::ios::binary | std::ios::trunc);
    // The capture starts by itself when the webcam dialog opens, as a unit would set it up.
    file << "[hos-variable]\r\nhospital_code=" << kDemoHospitalCode
         << "\r\nidp_device_id=" << kDemoDeviceId << "\r\n"
         << FaceLiveCaptureSettingKey("AutoStartCheckBox") << "=Y\r\n";
    file.close();
    fs::permissions(settings, fs::perms::owner_read | fs::perms::owner_write);
}

// Lines the driver inside the station sends, answered one by one.
class DriverLink : public QObject {
public:
    DriverLink(const fs::path& socket, std::function<std::string(const std::string&)> answer)
        : answer_(std::move(answer)) {
        // UserAccessOption limits connections to the socket to the current user.
        server_.setSocketOptions(QLocalServer::UserAccessOption);
        if (!server_.listen(QString::fromStdString(socket.string()))) {
            throw std::runtime_error("cannot listen on " + socket.string());
        }
        connect(&server_, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* client = server_.nextPendingConnection()) {
                connect(client, &QLocalSocket::readyRead, this, [this, client] {
                    // Only whole lines are answered, each synchronously and in order; a partial
                    // line stays buffered until the rest arrives.
                    while (client->canReadLine()) {
                        const std::string line = client->readLine().trimmed().toStdString();
                        client->write(QByteArray::fromStdString(answer_(line) + "\n"));
                    }
                });
            }
        });
    }

private:
    QLocalServer server_;
    std::function<std::string(const std::string&)> answer_;
};

// Builds the plan the driver parses: "plan <pin>", then key:laserCode:phone:citizenId for each
// person in DemoCards order.
std::string DriverPlan(const DemoRunnerOptions& options) {
    std::string plan = "plan " + DemoOfficer().pin;
    int added = 0;
    for (const DemoCard& card : DemoCards()) {
        // added counts only persons because && skips it for the officer; with persons set to 1,
        // only person1 goes in.
        if (card.key != "officer" && added++ < options.persons) {
            plan += " " + card.key + ":" + card.laserCode + ":" + card.phone + ":" +
                    card.card.citizenId;
        }
    }
    return plan;
}

}  // namespace

int RunDemo(const DemoRunnerOptions& options) {
    // Made absolute so paths handed to the station process and its environment do not depend on a
    // working folder.
    const fs::path folder = fs::absolute(options.folder);
    const fs::path station = folder / "station";
    const fs::path runtime = folder / "run";
    for (const fs::path& made : {station, folder / "data", runtime, folder / "camera"}) {
        fs::create_directories(made);
    }
    // The runtime folder holds the driver socket and serves as XDG_RUNTIME_DIR, so it is
    // owner-only (0700).
    fs::permissions(runtime, fs::perms::owner_all);

    // The namespace first: only threads started after it see the demo's pcscd.
    std::unique_ptr<test::PcscdBench> bench;
    try {
        bench = std::make_unique<test::PcscdBench>();
    } catch (const test::PcscdBenchRefused& refused) {
        std::cerr << "The demo needs a private mount and network namespace for its pcscd ("
                  << refused.what() << "). Run it as root, e.g. with sudo.\n";
        return 1;
    }

    // Set before any QApplication is made, since the platform is chosen when one is constructed;
    // XDG_RUNTIME_DIR is set only if not already present.
    if (!options.platform.empty()) {
        ::setenv("QT_QPA_PLATFORM", options.platform.c_str(), 1);
    }
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 0);
    int qtArgc = 1;
    char name[] = "mirun_demo";
    char* qtArgv[] = {name, nullptr};
    std::unique_ptr<QApplication> ownApplication;
    // An application made by the caller, as in a test, is reused; only one made here is destroyed
    // on return.
    if (QCoreApplication::instance() == nullptr) {
        ownApplication = std::make_unique<QApplication>(qtArgc, qtArgv);
    }

    std::cout << "Starting the stand-in services ..." << std::endl;
    DemoServices services;
    // The camera shows a head that turns and blinks like a live person in front of it.
    test::WriteLiveHeadFrames(folder / "camera");

    // The station runs from a copy inside the demo folder, next to the settings file written
    // below.
    fs::copy_file(options.station, station / "Pravelo", fs::copy_options::overwrite_existing);
    WriteSettings(station);

    const auto started = Clock::now();
    // What the demo tells, on the terminal and in steps.txt.
    std::ofstream steps(folder / "steps.txt", std::ios::trunc);
    // Each line is stamped with seconds since started and goes both to stdout and to steps.txt,
    // flushed at once so progress shows live.
    auto say = [&started, &steps](const std::string& text) {
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "[%6.1f s] ", seconds);
        std::printf("%s%s\n", stamp, text.c_str());
        std::fflush(stdout);
        steps << stamp << text << std::endl;
    };

    std::string inReader;
    // The control window and the driver link both use these two lambdas; they capture the bench by
    // reference, so they must not outlive it.
    auto insertCard = [&](const std::string& key) {
        bench->InsertCard(test::ThaiIdCardModel(test::ThaiIdCardImage(DemoCardByKey(key).card)));
        inReader = key;
    };
    auto removeCard = [&] {
        bench->RemoveCard();
        inReader.clear();
    };

    int exitCode = 0;
    bool finished = false;
    // Only the first call counts: e.g. after the driver's done, the watch seeing the station end
    // cannot turn exit code 0 into 1.
    auto finish = [&](int code) {
        if (!finished) {
            finished = true;
            exitCode = code;
            QCoreApplication::exit(code);
        }
    };

    std::unique_ptr<DriverLink> driver;
    test::StationProcessOptions stationOptions;
    stationOptions.platform = options.platform;
    stationOptions.runtimeFolder = runtime;
    stationOptions.output = folder / "station-output.txt";
    stationOptions.environment = {
        {"MIRUN_CONNECT_TO", services.ConnectToEntries()},
        {"MIRUN_CA_FILE", services.CaFile().string()},
        {"MIRUN_FILE_CAMERA", (folder / "camera").string()},
        {"XDG_DATA_HOME", (folder / "data").string()},
    };
    if (options.automatic) {
        const fs::path socket = runtime / "driver.sock";
        // Answers the driver's requests line by line; the callback runs on the event loop and may
        // insert or remove cards or end the run.
        driver = std::make_unique<DriverLink>(socket, [&](const std::string& line) -> std::string {
            if (line == "hello") {
                say("The automatic officer is at the station.");
                return DriverPlan(options);
            }
            if (line.starts_with("card ")) {
                insertCard(line.substr(5));
                return "ok";
            }
            if (line == "remove") {
                removeCard();
                return "ok";
            }
            if (line == "otp") {
                const auto codes = services.OneTimeCodes();
                // Returns the newest code, or just "otp " when none has arrived yet.
                return "otp " + (codes.empty() ? std::string() : codes.back());
            }
            if (line.starts_with("step ")) {
                say(line.substr(5));
                return "ok";
            }
            if (line.starts_with("done")) {
                // For example, "done 2 persons proven" is said as "done: 2 persons proven", and a
                // bare "done" gives "done: ".
                say("done: " + line.substr(std::min<std::size_t>(line.size(), 5)));
                finish(0);
                return "ok";
            }
            // Anything unrecognised, including the driver's fail line, ends the run with 1.
            say("failed: " + line);
            finish(1);
            return "ok";
        });
        stationOptions.environment.emplace_back("QT_PLUGIN_PATH", MIRUN_DEMO_PLUGIN_FOLDER);
        // The key before the colon is the one the driver plugin answers to; the rest reaches it as
        // the socket path.
        stationOptions.environment.emplace_back("QT_QPA_GENERIC_PLUGINS",
                                                "mirundemodriver:" + socket.string());
    }

    say("Starting the station in " + station.string());
    test::StationProcess process(station / "Pravelo", stationOptions);

    DemoControlWindow control(services, insertCard, removeCard);
    control.show();

    // Created after the station has started; O_CLOEXEC keeps the pipe out of processes started
    // later.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error("no pipe for the stop signals");
    }
    struct sigaction stop {};
    stop.sa_handler = OnSignal;
    struct sigaction previousInterrupt {};
    struct sigaction previousTerminate {};
    ::sigaction(SIGINT, &stop, &previousInterrupt);
    ::sigaction(SIGTERM, &stop, &previousTerminate);
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&] {
        say("Stopping (signal).");
        // 130 is the usual exit status of a run stopped by Ctrl-C.
        finish(130);
    });

    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // In automatic mode the station ending before done is a failure; in manual mode it is a
        // normal end, as is closing the control window.
        if (!process.Running()) {
            say("The station has ended.");
            finish(options.automatic ? 1 : 0);
        } else if (options.automatic && Clock::now() - started > kAutomaticLimit) {
            say("failed: the automatic road took too long");
            finish(1);
        } else if (!control.isVisible() && !options.automatic) {
            finish(0);
        }
    });
    watch.start(200);

    // Blocks until finish calls exit; the signal handlers are restored right after, before any
    // teardown.
    QCoreApplication::exec();
    ::sigaction(SIGINT, &previousInterrupt, nullptr);
    ::sigaction(SIGTERM, &previousTerminate, nullptr);
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    // Called while the services and the station are still alive, so the caller sees the complete
    // journal.
    if (options.onFinished) {
        options.onFinished(services);
    }

    // Everything stops in reverse order: the station, the driver link, the window, the
    // services and, with the bench, the card, pcscd and the namespace.
    process.Kill();
    driver.reset();
    // The journal is written after the station is killed, so it holds every request sent up to the
    // end.
    std::ofstream journal(folder / "journal.txt", std::ios::trunc);
    for (const JournalEntry& entry : services.Journal()) {
        journal << JournalLine(entry) << "\n";
    }
    return exitCode;
}

}  // namespace mirun::demo

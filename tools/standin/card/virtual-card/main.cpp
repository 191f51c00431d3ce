// The virtual Thai ID card as a program: connects to vpcd (which inserts the card into the
// reader), answers it until vpcd closes, the card's script takes it out, or SIGTERM/SIGINT
// arrives, then disconnects (which removes the card).
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>

#include "tools/standin/TempDir.h"
#include "tools/standin/card/ThaiIdCardFixture.h"
#include "tools/standin/card/ThaiIdCardModel.h"
#include "tools/standin/card/VirtualCard.h"

namespace {

using namespace mirun::test;

// Printed to stderr whenever the arguments do not parse; the defaults named in parentheses are the
// ones Options starts with.
constexpr const char kUsage[] =
    "usage: mirun_virtual_card [options]\n"
    "  --port N             vpcd's port on 127.0.0.1 (35963: \"Virtual PCD 00 00\")\n"
    "  --wait MS            how long to retry while vpcd does not listen (5000)\n"
    "  --image FILE         the applet's data (default: the built-in person)\n"
    "  --remove-after N     leave the reader after answering N commands\n"
    "  --mute-after N       stop answering after N commands, staying in the reader\n"
    "  --not-thai           no Thai ID applet: its SELECT answers 6A 82\n"
    "  --atr-3b67           an ATR starting 3B 67\n"
    "  --t1                 a T=1 card: data and 90 00 at once, never 61xx\n"
    "  --endless-61         GET RESPONSE answers 61xx forever\n"
    "  --announce-6c        announce waiting data with 6Cxx instead of 61xx\n"
    "  --select-answer HEX  answer the applet's SELECT with these bytes\n";

// Everything read from the command line; the card's behaviour flags go into script, which
// ThaiIdCardModel receives as a whole.
struct Options {
    int port = kVpcdPorts[0];
    int waitMs = 5000;
    std::string imageFile;
    int muteAfterApdus = 0;
    ThaiIdCardScript script;
};

// Accepts only a whole, non-negative decimal int: "12x" fails because from_chars stops at 'x',
// "-1" parses but fails the sign test, and a value past int's range fails with an error code;
// value may already be written when false comes back.
bool ParseNumber(std::string_view text, int& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value >= 0;
}

// Options that take a value consume the next argument; such an option as the last argument falls
// through to the final else and fails, as does any unknown option, and a repeated option overrides
// the earlier one.
bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--port" && hasValue) {
            // Capped at 65535 because the port is later narrowed to std::uint16_t.
            if (!ParseNumber(argv[++i], options.port) || options.port > 65535) {
                return false;
            }
        } else if (option == "--wait" && hasValue) {
            if (!ParseNumber(argv[++i], options.waitMs)) {
                return false;
            }
        } else if (option == "--image" && hasValue) {
            options.imageFile = argv[++i];
        } else if (option == "--remove-after" && hasValue) {
            if (!ParseNumber(argv[++i], options.script.removeAfterApdus)) {
                return false;
            }
        } else if (option == "--mute-after" && hasValue) {
            if (!ParseNumber(argv[++i], options.muteAfterApdus)) {
                return false;
            }
        } else if (option == "--select-answer" && hasValue) {
            // An exception thrown while reading the hex text reaches Run's catch, which prints it
            // with the usage and returns 2.
            options.script.selectAnswer = HexBytes(argv[++i]);
        } else if (option == "--not-thai") {
            options.script.notThaiIdCard = true;
        } else if (option == "--atr-3b67") {
            options.script.atr3B67 = true;
        } else if (option == "--t1") {
            options.script.answersAtOnce = true;
        } else if (option == "--endless-61") {
            options.script.endlessMoreData = true;
        } else if (option == "--announce-6c") {
            options.script.moreDataSw1 = 0x6C;
        } else {
            return false;
        }
    }
    return true;
}

// Exit status: 2 for bad arguments, 1 when signalfd fails or the session ends as Failed, 0 for
// every other session end.
int Run(int argc, char** argv) {
    Options options;
    try {
        if (!ParseOptions(argc, argv, options)) {
            std::fputs(kUsage, stderr);
            return 2;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n%s", error.what(), kUsage);
        return 2;
    }
    // The built-in person's image unless --image names a file to read.
    const mirun::ByteString image = options.imageFile.empty()
                                        ? ThaiIdCardImage(DefaultThaiIdCardFixture())
                                        : ReadFileBytes(options.imageFile);
    ThaiIdCardModel card(image, options.script);

    // Signals are taken from a descriptor the session watches, so SIGTERM ends it cleanly.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // Blocking must come first: without it SIGTERM and SIGINT would take their default action and
    // end the process before the descriptor could report them.
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    const int stopFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (stopFd < 0) {
        std::perror("signalfd");
        return 1;
    }
    // Retries for up to waitMs while vpcd is not yet listening.
    const int socket = ConnectToVpcd(static_cast<std::uint16_t>(options.port),
                                     std::chrono::milliseconds(options.waitMs));
    std::mutex cardMutex;
    // Returns once vpcd closes, the script removes the card, or a signal arrives on stopFd.
    const VpcdSessionEnd end = ServeVpcd(socket, stopFd, card, cardMutex, options.muteAfterApdus);
    ::close(socket);
    ::close(stopFd);
    // Both descriptors are closed before this point whatever way the session ended.
    return end == VpcdSessionEnd::Failed ? 1 : 0;
}

}  // namespace

// Exceptions that escape Run, for example from reading the image file or connecting, end the
// program with status 1 and a message.
int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "mirun_virtual_card: %s\n", error.what());
        return 1;
    }
}

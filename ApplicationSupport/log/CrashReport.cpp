#include "ApplicationSupport/log/CrashReport.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "ApplicationSupport/files/ExecutablePath.h"

namespace mirun {
namespace {

// Everything the handler touches is prepared here beforehand: it may only make
// async-signal-safe calls, so it neither allocates nor formats through the C library.

constexpr int fatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int maxFrames = 64;
constexpr const char* reportFileName = "bugreport.txt";

char reportPath[PATH_MAX];
char executablePath[PATH_MAX];
std::atomic<bool> reporting{false};

// One report, built in full before it is written so that the size cap can be kept.
char reportText[MaxCrashReportSize];
std::size_t reportLength = 0;

// A stack overflow leaves no room on the thread's own stack for the handler.
alignas(16) char alternateStack[128 * 1024];

void Append(const char* text, std::size_t length) {
    const std::size_t room = sizeof reportText - reportLength;
    const std::size_t taken = length < room ? length : room;
    std::memcpy(reportText + reportLength, text, taken);
    reportLength += taken;
}

void Append(const char* text) {
    Append(text, std::strlen(text));
}

void AppendNumber(std::uint64_t value, int minimumDigits = 1) {
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && count < static_cast<int>(sizeof digits));
    for (; count < minimumDigits && count < static_cast<int>(sizeof digits); ++count) {
        digits[count] = '0';
    }
    while (count > 0) {
        Append(&digits[--count], 1);
    }
}

void AppendHex(std::uintptr_t value) {
    static constexpr char hex[] = "0123456789abcdef";
    char digits[2 * sizeof value];
    int count = 0;
    do {
        digits[count++] = hex[value & 0xF];
        value >>= 4;
    } while (value != 0);
    Append("0x");
    while (count > 0) {
        Append(&digits[--count], 1);
    }
}

const char* SignalName(int signal) {
    switch (signal) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGFPE:
            return "SIGFPE";
        case SIGILL:
            return "SIGILL";
        case SIGABRT:
            return "SIGABRT";
        default:
            return "signal";
    }
}

// UTC date and time by arithmetic alone (gmtime is not async-signal-safe).
void AppendUtcTime() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t seconds = now.tv_sec;
    std::int64_t days = seconds / 86400;
    std::int64_t secondOfDay = seconds % 86400;
    if (secondOfDay < 0) {
        secondOfDay += 86400;
        --days;
    }
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    const std::int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const std::int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

    AppendNumber(static_cast<std::uint64_t>(year), 4);
    Append("-");
    AppendNumber(static_cast<std::uint64_t>(month), 2);
    Append("-");
    AppendNumber(static_cast<std::uint64_t>(day), 2);
    Append(" ");
    AppendNumber(static_cast<std::uint64_t>(secondOfDay / 3600), 2);
    Append(":");
    AppendNumber(static_cast<std::uint64_t>(secondOfDay / 60 % 60), 2);
    Append(":");
    AppendNumber(static_cast<std::uint64_t>(secondOfDay % 60), 2);
    Append(" UTC");
}

// backtrace_symbols_fd writes to a descriptor; a non-blocking pipe lets us collect its text
// and cap it. Without a pipe, the bare addresses are written.
void AppendBacktrace() {
    void* frames[maxFrames];
    const int count = ::backtrace(frames, maxFrames);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        ::backtrace_symbols_fd(frames, count, ends[1]);
        ::close(ends[1]);
        for (;;) {
            const std::size_t room = sizeof reportText - reportLength;
            if (room == 0) {
                break;
            }
            const ssize_t got = ::read(ends[0], reportText + reportLength, room);
            if (got > 0) {
                reportLength += static_cast<std::size_t>(got);
            } else if (got < 0 && errno == EINTR) {
                continue;
            } else {
                break;
            }
        }
        ::close(ends[0]);
        return;
    }
    for (int i = 0; i < count; ++i) {
        AppendHex(reinterpret_cast<std::uintptr_t>(frames[i]));
        Append("\n");
    }
}

void BuildReport(int signal) {
    reportLength = 0;
    Append("\n==== Fatal signal ");
    AppendNumber(static_cast<std::uint64_t>(signal));
    Append(" (");
    Append(SignalName(signal));
    Append(")\nTime: ");
    AppendUtcTime();
    Append("\nProcess: ");
    AppendNumber(static_cast<std::uint64_t>(::getpid()));
    Append("\nExecutable: ");
    Append(executablePath);
    Append("\nBacktrace:\n");
    AppendBacktrace();
}

void WriteAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
}

void AppendReportToFile() {
    if (reportPath[0] == '\0') {
        return;
    }
    const int fd = ::open(reportPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size >= 0 &&
        static_cast<std::uint64_t>(info.st_size) < MaxCrashReportSize) {
        const std::size_t room = MaxCrashReportSize - static_cast<std::size_t>(info.st_size);
        WriteAll(fd, reportText, reportLength < room ? reportLength : room);
    }
    ::close(fd);
}

void DieOf(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    // Still blocked while the handler runs: delivered, with the default action, on return.
    ::raise(signal);
}

void OnFatalSignal(int signal, siginfo_t* /*info*/, void* /*context*/) {
    // A fault inside the report itself goes straight to the default action.
    if (!reporting.exchange(true)) {
        BuildReport(signal);
        AppendReportToFile();
    }
    DieOf(signal);
}

void CopyPath(const std::string& path, char (&target)[PATH_MAX]) {
    if (path.size() < sizeof target) {
        std::memcpy(target, path.c_str(), path.size() + 1);
    } else {
        target[0] = '\0';
    }
}

}  // namespace

void InstallCrashReport() {
    try {
        CopyPath((ProgramFolder() / reportFileName).string(), reportPath);
        CopyPath(ExecutableFile().string(), executablePath);
    } catch (...) {
        // Without a known program folder there is nowhere to write: the signals keep their
        // default action.
        return;
    }
    // The first backtrace loads the unwinder, which allocates: never let that happen in the
    // handler.
    void* warmUp[1];
    ::backtrace(warmUp, 1);

    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int signal : fatalSignals) {
        sigaddset(&action.sa_mask, signal);
    }
    for (const int signal : fatalSignals) {
        ::sigaction(signal, &action, nullptr);
    }
}

}  // namespace mirun

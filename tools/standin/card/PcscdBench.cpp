/*
 * Runs a private pcscd with vpcd's two virtual readers and manages the cards and card programs
 * that feed it. Construction enters the namespace, held in the first member, then spawns pcscd and
 * waits until pcsc-lite lists both readers. If any step fails, whatever was started is stopped.
 * Cards sit in cards_ by slot and are replaced only after pcscd reports the reader empty. Card
 * programs are child processes kept in programs_ until waited for. StopEverything ends the cards,
 * then the programs, then pcscd.
 */
#include "tools/standin/card/PcscdBench.h"

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "tools/standin/card/PcscdBenchProcess.h"

namespace mirun::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPcscd = "/usr/sbin/pcscd";

// Returns the reader names pcscd lists, or an empty list with the failing call's error text in
// problem; problem is left untouched on success.
std::vector<std::string> ListReaders(std::string& problem) {
    SCARDCONTEXT context = 0;
    LONG result = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
    if (result != SCARD_S_SUCCESS) {
        problem = std::string("SCardEstablishContext: ") + pcsc_stringify_error(result);
        return {};
    }
    std::vector<std::string> names;
    DWORD length = 0;
    // The first call only asks for the size of the multi-string; the second fills a buffer of that
    // size.
    result = SCardListReaders(context, nullptr, nullptr, &length);
    if (result == SCARD_S_SUCCESS) {
        std::string buffer(length, '\0');
        result = SCardListReaders(context, nullptr, buffer.data(), &length);
        // The list is NUL-separated names ended by an empty name, so "A\0B\0\0" yields "A" and "B"
        // and stops at the empty one.
        for (std::size_t start = 0; result == SCARD_S_SUCCESS && start < buffer.size();) {
            const std::size_t end = buffer.find('\0', start);
            if (end == start || end == std::string::npos) {
                break;
            }
            names.push_back(buffer.substr(start, end - start));
            start = end + 1;
        }
    }
    if (result != SCARD_S_SUCCESS) {
        problem = std::string("SCardListReaders: ") + pcsc_stringify_error(result);
    }
    SCardReleaseContext(context);
    return names;
}

void CheckSlot(int slot) {
    if (slot < 0 || slot > 1) {
        throw std::out_of_range("vpcd has the slots 0 and 1, not " + std::to_string(slot));
    }
}

}  // namespace

std::filesystem::path VirtualCardProgram() {
#ifdef MIRUN_VIRTUAL_CARD_PROGRAM
    // A path set at compile time wins; otherwise the program is looked up under the test binary
    // folder, or under the current folder when that variable is unset.
    return MIRUN_VIRTUAL_CARD_PROGRAM;
#else
    const char* build = std::getenv("MIRUN_TEST_BINARY_DIR");
    return std::filesystem::path(build != nullptr ? build : ".") / "tests" / "support" /
           "virtual-card" / "mirun_virtual_card";
#endif
}

PcscdBench::PcscdBench(PcscdBenchOptions options) : options_(options) {
    // namespace_ is declared before the other members, so it has already been entered here; a
    // refusal throws before anything is spawned.
    if (namespace_.Refusal()) {
        throw PcscdBenchRefused(*namespace_.Refusal());
    }
    try {
        StartDaemon();
    } catch (...) {
        StopEverything();
        throw;
    }
}

PcscdBench::~PcscdBench() {
    StopEverything();
}

void PcscdBench::StopEverything() noexcept {
    for (auto& card : cards_) {
        card.reset();
    }
    // WaitProcessExit kills each program with SIGKILL if it has not ended within 5 seconds after
    // SIGTERM, so this loop is bounded.
    for (const pid_t program : programs_) {
        ::kill(program, SIGTERM);
        WaitProcessExit(program, 5s);
    }
    programs_.clear();
    StopDaemon();
}

std::string PcscdBench::ReaderName(int slot) {
    CheckSlot(slot);
    return slot == 0 ? "Virtual PCD 00 00" : "Virtual PCD 00 01";
}

void PcscdBench::StartDaemon() {
    // ProcessExited reaps a daemon that has ended, so a dead daemon is replaced rather than kept.
    if (daemon_ > 0 && !ProcessExited(daemon_)) {
        return;
    }
    std::vector<std::string> arguments{kPcscd, "--foreground"};
    if (options_.logApdus) {
        arguments.push_back("--apdu");
        arguments.push_back("--debug");
    }
    daemon_ = SpawnProcess(arguments, folder_ / "pcscd.log");
    WaitForReaders();
}

void PcscdBench::StopDaemon() {
    if (daemon_ <= 0) {
        return;
    }
    ::kill(daemon_, SIGTERM);
    WaitProcessExit(daemon_, 5s);
    daemon_ = -1;
}

void PcscdBench::WaitForReaders() {
    const auto deadline = std::chrono::steady_clock::now() + options_.startWait;
    std::string problem = "no reader listed";
    while (std::chrono::steady_clock::now() < deadline) {
        // A daemon that ends during start-up fails at once with its log rather than waiting out
        // startWait.
        if (ProcessExited(daemon_)) {
            daemon_ = -1;
            throw std::runtime_error("pcscd ended at start:\n" + DaemonLog());
        }
        const std::vector<std::string> names = ListReaders(problem);
        const auto listed = [&names](const std::string& name) {
            return std::find(names.begin(), names.end(), name) != names.end();
        };
        if (listed(ReaderName(0)) && listed(ReaderName(1))) {
            return;
        }
        std::this_thread::sleep_for(10ms);
    }
    throw std::runtime_error("pcscd did not list vpcd's readers in time (" + problem + "):\n" +
                             DaemonLog());
}

VirtualCard& PcscdBench::InsertCard(ThaiIdCardModel card, int slot) {
    return InsertMutingCard(0, std::move(card), slot);
}

VirtualCard& PcscdBench::InsertMutingCard(int apdus, ThaiIdCardModel card, int slot) {
    CheckSlot(slot);
    // The old card goes first, and pcscd must report the reader empty before the new card is made
    // on the same slot's vpcd port.
    cards_[slot].reset();
    if (!WaitForReaderState(slot, SCARD_STATE_EMPTY, 5s)) {
        throw std::runtime_error("pcscd still reports a card in " + ReaderName(slot));
    }
    cards_[slot] = std::make_unique<VirtualCard>(std::move(card), kVpcdPorts[slot], apdus);
    return *cards_[slot];
}

void PcscdBench::RemoveCard(int slot) {
    CheckSlot(slot);
    cards_[slot].reset();
}

VirtualCard* PcscdBench::Card(int slot) {
    CheckSlot(slot);
    return cards_[slot].get();
}

pid_t PcscdBench::StartCardProgram(const std::vector<std::string>& arguments, int slot) {
    CheckSlot(slot);
    std::vector<std::string> command{VirtualCardProgram().string(), "--port",
                                     std::to_string(kVpcdPorts[slot])};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const pid_t program = SpawnProcess(command, folder_ / "virtual-card.log");
    programs_.push_back(program);
    return program;
}

int PcscdBench::WaitCardProgram(pid_t program, std::chrono::milliseconds wait) {
    const int status = WaitProcessExit(program, wait);
    // The program is forgotten whether it ended or was killed, so StopEverything does not signal
    // it again.
    std::erase(programs_, program);
    return status;
}

int PcscdBench::StopCardProgram(pid_t program, std::chrono::milliseconds wait) {
    ::kill(program, SIGTERM);
    return WaitCardProgram(program, wait);
}

bool PcscdBench::WaitForReaderState(int slot, DWORD stateBit, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) {
        return false;
    }
    const std::string name = ReaderName(slot);
    SCARD_READERSTATE state{};
    state.szReader = name.c_str();
    // SCARD_STATE_UNAWARE makes the first SCardGetStatusChange return the current state at once,
    // so a state already reached is seen without waiting.
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    bool reached = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() < 0) {
            break;
        }
        const LONG result =
            SCardGetStatusChange(context, static_cast<DWORD>(left.count()), &state, 1);
        if (result == SCARD_S_SUCCESS) {
            if ((state.dwEventState & stateBit) != 0) {
                reached = true;
                break;
            }
            // Storing the reported state, without the CHANGED flag, as the known state makes the
            // next call block until the reader changes again.
            state.dwCurrentState = state.dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
        } else if (result == SCARD_E_TIMEOUT) {
            break;
        } else {
            // Other errors, such as a reader not yet known, are retried after a short sleep until
            // the deadline.
            std::this_thread::sleep_for(10ms);
        }
    }
    SCardReleaseContext(context);
    return reached;
}

namespace {

std::string LogText(const std::filesystem::path& file) {
    std::error_code missing;
    return std::filesystem::exists(file, missing) ? ReadFileBytes(file) : std::string();
}

}  // namespace

std::string PcscdBench::DaemonLog() const {
    return LogText(folder_ / "pcscd.log");
}

std::string PcscdBench::CardProgramLog() const {
    return LogText(folder_ / "virtual-card.log");
}

}  // namespace mirun::test

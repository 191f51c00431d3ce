#pragma once

#include <PCSC/winscard.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/standin/TempDir.h"
#include "tools/standin/card/PcscdBenchNamespace.h"
#include "tools/standin/card/ThaiIdCardModel.h"
#include "tools/standin/card/VirtualCard.h"

namespace mirun::test {

// The machine refuses the namespaces the bench needs: the one reason to skip a card test.
class PcscdBenchRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PcscdBenchOptions {
    // pcscd logs every APDU and answer into DaemonLog().
    bool logApdus = false;
    // How long pcscd may take to list its readers.
    std::chrono::milliseconds startWait = std::chrono::seconds(10);
};

// A real pcscd with vpcd's two virtual readers, private to the calling thread, and virtual
// Thai ID cards to put into them.
//
// How it is isolated: the constructor moves the calling thread into a new mount and network
// namespace (PcscdBenchNamespace: a tmpfs on /run/pcscd, loopback up) and starts `pcscd -f`
// from there, so pcscd, its socket /run/pcscd/pcscd.comm and vpcd's ports 35963 and 35964
// exist only inside. The calling thread, and every thread or process it starts from then on
// (a connector's watch thread, the in-process cards, the card program), talks to this pcscd
// through the ordinary pcsc-lite calls; nothing else on the machine sees it. No re-execution
// and no wrapper script is needed. Threads that existed before the bench stay outside (a
// thread pool's idle threads too): make every PC/SC call from the thread that made the bench
// or from threads it starts later. Root (or CAP_SYS_ADMIN) is needed, or else a process that
// is still single-threaded, which then enters a user namespace.
//
// What vpcd does that a test must allow for: every SCardGetAttrib is refused (0x8010001F),
// so the protocol comes from SCardConnect and the ATR from SCardStatus; a removal shows
// 130-400 ms late, and a transmit in between fails with SCARD_E_NOT_TRANSACTED or, now and
// then, succeeds with an empty answer; a wait pending when pcscd dies fails at once, mostly
// with SCARD_F_COMM_ERROR or SCARD_E_NO_SERVICE, now and then SCARD_W_SECURITY_VIOLATION.
//
// Everything is stopped, with bounded waits, when the bench goes. Tests that use it carry
// the CTest resource lock "pcscd" (tests named with "Pcscd" get it) and skip only when the
// constructor throws PcscdBenchRefused.
class PcscdBench {
public:
    // Throws PcscdBenchRefused when the machine refuses the namespaces, std::runtime_error
    // when pcscd does not start or list its readers in time.
    explicit PcscdBench(PcscdBenchOptions options = {});
    ~PcscdBench();
    PcscdBench(const PcscdBench&) = delete;
    PcscdBench& operator=(const PcscdBench&) = delete;

    // "Virtual PCD 00 00" for slot 0, "Virtual PCD 00 01" for slot 1.
    static std::string ReaderName(int slot);

    // Inserts a card served by a thread of this process; pcscd notices 10-200 ms later (see
    // WaitForReaderState). A card already in the slot is taken out first, and the new one
    // goes in once pcscd has seen the reader empty: vpcd can miss a removal followed at once
    // by an insertion. A client that was not waiting meanwhile sees a swap: the event
    // counter steps by two and the reader is present on both sides.
    VirtualCard& InsertCard(ThaiIdCardModel card = ThaiIdCardModel(), int slot = 0);
    // Inserts, as InsertCard does, a card that stops answering after `apdus` commands and
    // stays in the reader (taking each later command without an answer).
    VirtualCard& InsertMutingCard(int apdus, ThaiIdCardModel card = ThaiIdCardModel(),
                                  int slot = 0);
    // Takes the slot's card out; pcscd notices 130-400 ms later.
    void RemoveCard(int slot = 0);
    // The card in the slot, or nullptr.
    VirtualCard* Card(int slot = 0);

    // Starts the virtual card program with `arguments` (the port is added) for the slot.
    pid_t StartCardProgram(const std::vector<std::string>& arguments, int slot = 0);
    // Waits (bounded) for a card program to end; its exit status, or -1 when it had to be
    // killed after `wait`.
    int WaitCardProgram(pid_t program, std::chrono::milliseconds wait);
    // Sends SIGTERM and waits as WaitCardProgram does.
    int StopCardProgram(pid_t program, std::chrono::milliseconds wait = std::chrono::seconds(5));

    // Waits (bounded) until pcscd reports the slot's reader with `stateBit` (for instance
    // SCARD_STATE_PRESENT or SCARD_STATE_EMPTY) set; true when it does.
    bool WaitForReaderState(int slot, DWORD stateBit, std::chrono::milliseconds wait);

    // Ends pcscd (SIGTERM) as if it had died; the cards' connections close with it.
    void StopDaemon();
    // Starts pcscd again and waits for its readers.
    void StartDaemon();
    bool DaemonRunning() const { return daemon_ > 0; }

    // What pcscd wrote (its APDU log with logApdus), and what the card programs wrote.
    std::string DaemonLog() const;
    std::string CardProgramLog() const;

private:
    void WaitForReaders();
    void StopEverything() noexcept;

    PcscdBenchNamespace namespace_;
    PcscdBenchOptions options_;
    TempDir folder_;
    pid_t daemon_ = -1;
    std::unique_ptr<VirtualCard> cards_[2];
    std::vector<pid_t> programs_;
};

// The virtual card program built with the tests.
std::filesystem::path VirtualCardProgram();

}  // namespace mirun::test

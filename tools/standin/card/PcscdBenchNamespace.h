#pragma once

#include <optional>
#include <string>

namespace mirun::test {

// A private mount and network namespace for the calling thread, with its own empty tmpfs on
// /run/pcscd and the loopback interface up. pcsc-lite's socket path (/run/pcscd/pcscd.comm)
// and vpcd's TCP ports are fixed, so this is what lets a test run its own pcscd without
// meeting the system's or another test's.
//
// Namespaces belong to a thread: only the calling thread enters them, and what it starts
// afterwards (threads, processes such as pcscd) starts inside. Threads started before stay
// outside. As root (or with CAP_SYS_ADMIN) the thread returns to its old namespaces when the
// object goes; otherwise a user namespace is tried, which needs a single-threaded process and
// cannot be left again (harmless: CTest runs every test in its own process).
class PcscdBenchNamespace {
public:
    PcscdBenchNamespace();
    ~PcscdBenchNamespace();
    PcscdBenchNamespace(const PcscdBenchNamespace&) = delete;
    PcscdBenchNamespace& operator=(const PcscdBenchNamespace&) = delete;

    // Why the machine refused the namespaces; nothing when the thread is inside them.
    const std::optional<std::string>& Refusal() const { return refusal_; }

private:
    std::optional<std::string> Enter();

    std::optional<std::string> refusal_;
    int savedMountNamespace_ = -1;
    int savedNetworkNamespace_ = -1;
    bool mounted_ = false;
    bool canReturn_ = false;
};

}  // namespace mirun::test

/*
 * Checks the socket helpers against real loopback sockets. IsPortOpened and IndyPortIsOpen probe a
 * port. ResolveHostAddress turns a name or a dotted address into the address bytes held in an
 * int32. SetSocketTimeouts sets send and receive timeouts, which are read back with getsockopt.
 * LoopbackPort gives each probe test a port this process owns, so results do not depend on other
 * programs.
 */
#include "ApplicationSupport/http/NetworkProbes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/CapturedLog.h"

namespace mirun {
namespace {

using test::CapturedLog;

// A TCP socket bound to a free loopback port; listening only when asked.
class LoopbackPort {
public:
    // address is zeroed, so its port is 0 and the kernel picks a free one; getsockname then reads
    // the chosen port back into address.
    explicit LoopbackPort(bool listening) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            (listening && ::listen(fd_, 4) != 0)) {
            ADD_FAILURE() << "cannot set up a loopback port";
        }
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackPort() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int Port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
};

TEST(NetworkProbes, AListeningPortIsOpen) {
    LoopbackPort listener(true);
    CapturedLog log;
    // IsPortOpened takes the host and then the port; IndyPortIsOpen takes the port and then the
    // host.
    EXPECT_TRUE(IsPortOpened("127.0.0.1", listener.Port()));
    EXPECT_TRUE(IndyPortIsOpen(listener.Port(), "localhost"));
    // The first message shows the log format, with Y for an open port.
    EXPECT_EQ(log.Messages().at(0),
              "IsPortOpened : 127.0.0.1 : " + std::to_string(listener.Port()) + " Result : Y");
}

TEST(NetworkProbes, APortNobodyListensOnIsClosed) {
    // Bound but not listening: the port is ours, so no other test can open it meanwhile.
    LoopbackPort bound(false);
    CapturedLog log;
    EXPECT_FALSE(IsPortOpened("127.0.0.1", bound.Port()));
    EXPECT_EQ(log.Messages().at(0),
              "IsPortOpened : 127.0.0.1 : " + std::to_string(bound.Port()) + " Result : N");
    // Port 0, a port above 65535 and an empty host are all reported closed.
    EXPECT_FALSE(IndyPortIsOpen(0, "127.0.0.1"));
    EXPECT_FALSE(IndyPortIsOpen(70000, "127.0.0.1"));
    EXPECT_FALSE(IndyPortIsOpen(bound.Port(), ""));
}

TEST(NetworkProbes, ResolvesADottedAddressWithoutALookup) {
    CapturedLog log;
    std::int32_t address = 0;
    EXPECT_TRUE(ResolveHostAddress("127.0.0.1", address));
    EXPECT_EQ(address, 16777343);  // 7F 00 00 01 in memory, read as a little-endian number
    EXPECT_TRUE(ResolveHostAddress("10.1.2.3", address));
    EXPECT_EQ(address, 0x0302010A);
    // A dotted address is parsed directly and logs nothing; only a name lookup logs its start and
    // result, as the next test shows.
    EXPECT_TRUE(log.Messages().empty());
}

TEST(NetworkProbes, ResolvesAHostName) {
    CapturedLog log;
    std::int32_t address = 0;
    EXPECT_TRUE(ResolveHostAddress("localhost", address));
    EXPECT_EQ(address, 16777343);
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"Start resolve address : localhost",
                                                        "Address resolve : 16777343"}));
}

TEST(NetworkProbes, NoHostNoAddress) {
    std::int32_t address = 0;
    EXPECT_FALSE(ResolveHostAddress("", address));
    // On failure the output is set to -1 rather than left as it was.
    EXPECT_EQ(address, -1);
}

TEST(NetworkProbes, SocketTimeouts) {
    // Whole seconds: the kernel rounds other values to its clock ticks.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(SetSocketTimeouts(fd, 3000, 1000));
    timeval send{};
    timeval receive{};
    socklen_t length = sizeof send;
    ::getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send, &length);
    length = sizeof receive;
    ::getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receive, &length);
    EXPECT_EQ(send.tv_sec * 1000 + send.tv_usec / 1000, 3000);
    EXPECT_EQ(receive.tv_sec * 1000 + receive.tv_usec / 1000, 1000);
    ::close(fd);
    // After close the descriptor no longer refers to a socket, so the call returns false, as it
    // does for -1.
    EXPECT_FALSE(SetSocketTimeouts(fd, 1000, 1000));
    EXPECT_FALSE(SetSocketTimeouts(-1, 1000, 1000));
}

}  // namespace
}  // namespace mirun

/*
 * Tests VirtualCard, a simulated card that connects out to a vpcd over TCP. Each message on that
 * connection is a two-byte big-endian length followed by the payload. FakeVpcd plays vpcd's
 * listening side on a loopback port, so a test can send frames and compare the card's answers as
 * spaced hex. The in-process VirtualCard comes first, then the standalone card program started
 * with SpawnProcess and driven by its options. Last, the program is read through a pcscd bench
 * with the PC/SC calls.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

#include <gtest/gtest.h>

#include "tests/support/PcscdBenchFixture.h"
#include "tools/standin/TempDir.h"
#include "tools/standin/card/PcscdBenchProcess.h"
#include "tools/standin/card/ThaiIdCardFixture.h"
#include "tools/standin/card/ThaiIdCardLayout.h"
#include "tools/standin/card/VirtualCard.h"

namespace mirun::test {
namespace {

using namespace std::chrono_literals;

// Frames of one byte are the control messages the card acts on or answers. The multi-byte ones are
// APDUs written as spaced hex.
const ByteString kAtrRequest(1, '\x04');
const ByteString kReset(1, '\x02');
const ByteString kPowerOff(1, '\x00');
const ByteString kPowerOn(1, '\x01');
// kSelect must come first. After a reset the card forgets it and kReadCid fails, as the first test
// checks.
const ByteString kSelect = HexBytes("00 A4 04 00 08 A0 00 00 00 54 48 00 01");
const ByteString kReadCid = HexBytes("80 B0 00 04 02 00 0D");
const ByteString kGetCid = HexBytes("00 C0 00 00 0D");

// vpcd's side of the socket: listens on a free loopback port, takes the card's connection
// and exchanges frames with it, every wait bounded.
class FakeVpcd {
public:
    // Binding port 0 lets the system pick a free port, which getsockname reads back. A backlog of
    // 1 suffices for the single card. SOCK_CLOEXEC keeps spawned card programs from inheriting the
    // socket.
    FakeVpcd() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen on loopback");
        }
        port_ = ntohs(address.sin_port);
    }
    ~FakeVpcd() {
        CloseConnection();
        ::close(listener_);
    }

    std::uint16_t Port() const { return port_; }

    // Bounded by poll, so a card that never connects fails the test instead of blocking it.
    bool Accept(std::chrono::milliseconds wait = 5s) {
        pollfd fd{listener_, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(wait.count())) != 1) {
            return false;
        }
        connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        return connection_ >= 0;
    }

    void Send(const ByteString& payload) {
        // Big-endian length header: a 13-byte kSelect goes out as 00 0D and then its bytes, and an
        // empty payload is the bare 00 00.
        ByteString frame{static_cast<char>(payload.size() >> 8),
                         static_cast<char>(payload.size() & 0xFF)};
        frame += payload;
        // MSG_NOSIGNAL turns a peer that already closed into a short send instead of a SIGPIPE
        // that would kill the test process.
        ASSERT_EQ(::send(connection_, frame.data(), frame.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(frame.size()));
    }

    // The card's answer frame, or nothing when it closed or stayed silent for `wait`.
    std::optional<ByteString> Receive(std::chrono::milliseconds wait = 5s) {
        // Each read waits up to `wait` again, so a frame arriving in pieces can take longer than
        // `wait` in total. A header of 00 0C makes a 12-byte payload.
        char header[2];
        if (!ReceiveExactly(header, 2, wait)) {
            return std::nullopt;
        }
        ByteString payload(
            static_cast<unsigned char>(header[0]) * 256u + static_cast<unsigned char>(header[1]),
            '\0');
        if (!ReceiveExactly(payload.data(), payload.size(), wait)) {
            return std::nullopt;
        }
        return payload;
    }

    std::string Exchange(const ByteString& payload) {
        Send(payload);
        const std::optional<ByteString> answer = Receive();
        // Failing comparisons then print readable hex, or "<no answer>".
        return answer ? SpacedHex(*answer) : "<no answer>";
    }

    // The card closed its end within `wait`.
    bool SeesClose(std::chrono::milliseconds wait = 5s) {
        // Only an orderly close counts: poll must report readable and recv must return 0. A
        // received byte or an error means false.
        pollfd fd{connection_, POLLIN, 0};
        char byte = 0;
        return ::poll(&fd, 1, static_cast<int>(wait.count())) == 1 &&
               ::recv(connection_, &byte, 1, 0) == 0;
    }

    void CloseConnection() {
        if (connection_ >= 0) {
            ::close(connection_);
            connection_ = -1;
        }
    }

private:
    // Loops because recv may return fewer bytes than asked for. Time-out, a closed peer (0) or an
    // error (negative) all end with false.
    bool ReceiveExactly(char* buffer, std::size_t length, std::chrono::milliseconds wait) {
        std::size_t received = 0;
        while (received < length) {
            pollfd fd{connection_, POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(wait.count())) != 1) {
                return false;
            }
            const ssize_t n = ::recv(connection_, buffer + received, length - received, 0);
            if (n <= 0) {
                return false;
            }
            received += static_cast<std::size_t>(n);
        }
        return true;
    }

    int listener_ = -1;
    int connection_ = -1;
    std::uint16_t port_ = 0;
};

// The default fixture's image, served under the given script.
ThaiIdCardModel CardWith(const ThaiIdCardScript& script) {
    return ThaiIdCardModel(ThaiIdCardImage(DefaultThaiIdCardFixture()), script);
}

TEST(VirtualCardTest, AnswersControlBytesAndApdusOverTheFrameProtocol) {
    FakeVpcd vpcd;
    VirtualCard card(ThaiIdCardModel(), vpcd.Port());
    ASSERT_TRUE(vpcd.Accept());

    EXPECT_EQ(vpcd.Exchange(kAtrRequest), "3B 68 00 00 00 73 C8 40 12 00 90 00");
    vpcd.Send(kPowerOn);
    EXPECT_EQ(vpcd.Exchange(kSelect), "61 0A");
    EXPECT_EQ(vpcd.Exchange(kReadCid), "61 0D");
    // The answer is the ID digits as character bytes followed by 90 00.
    EXPECT_EQ(vpcd.Exchange(kGetCid), SpacedHex("1101700230708") + " 90 00");
    vpcd.Send(kReset);
    EXPECT_EQ(vpcd.Exchange(kReadCid), "69 86") << "a reset drops the selected applet";
    // An empty frame followed by kPowerOff; the ATR request after them must still be answered.
    vpcd.Send(kSelect.substr(0, 0));  // an empty frame is ignored
    vpcd.Send(kPowerOff);
    EXPECT_EQ(vpcd.Exchange(kAtrRequest), "3B 68 00 00 00 73 C8 40 12 00 90 00");

    // Four APDUs were sent above, and the trace must hold four entries.
    EXPECT_EQ(card.Trace().size(), 4u);
    EXPECT_TRUE(card.Inserted());
    card.Remove();
    // Remove closes the socket, which vpcd sees as the card leaving.
    EXPECT_TRUE(vpcd.SeesClose()) << "closing the connection takes the card out";
    EXPECT_FALSE(card.Inserted());
}

TEST(VirtualCardTest, ScriptRemovalAnswersTheLastCommandThenLeaves) {
    FakeVpcd vpcd;
    ThaiIdCardScript script;
    // The card answers its first APDU and then closes the connection on its own.
    script.removeAfterApdus = 1;
    VirtualCard card(CardWith(script), vpcd.Port());
    ASSERT_TRUE(vpcd.Accept());
    EXPECT_EQ(vpcd.Exchange(kSelect), "61 0A");
    EXPECT_TRUE(vpcd.SeesClose());
    EXPECT_TRUE(card.WaitUntilOut(5s));
}

TEST(VirtualCardTest, EndsWhenVpcdClosesAndFailsWhenNothingListens) {
    std::uint16_t port = 0;
    {
        // Closing vpcd's end makes the card go out. Leaving the scope closes the listener, so
        // nothing listens on the port any more.
        FakeVpcd vpcd;
        port = vpcd.Port();
        VirtualCard card(ThaiIdCardModel(), port);
        ASSERT_TRUE(vpcd.Accept());
        vpcd.CloseConnection();
        EXPECT_TRUE(card.WaitUntilOut(5s));
    }
    // With a 50 ms limit, construction against the dead port throws instead of waiting.
    EXPECT_THROW(VirtualCard(ThaiIdCardModel(), port, 50ms), std::runtime_error);
}

// The card program against the fake vpcd: started, served, ended.
class VirtualCardProgramTest : public testing::Test {
protected:
    // Every program is told vpcd's port first. Its output goes to card.log in the test's folder,
    // and Log shows it when a check fails.
    pid_t Start(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(),
                         {VirtualCardProgram().string(), "--port", std::to_string(vpcd_.Port())});
        return SpawnProcess(arguments, folder_ / "card.log");
    }
    std::string Log() const { return ReadFileBytes(folder_ / "card.log"); }

    TempDir folder_;
    FakeVpcd vpcd_;
};

TEST_F(VirtualCardProgramTest, ServesTheBuiltInCardAndEndsCleanlyOnSigterm) {
    // SIGTERM must make the program close its connection and exit with status 0.
    const pid_t program = Start({});
    ASSERT_TRUE(vpcd_.Accept()) << Log();
    EXPECT_EQ(vpcd_.Exchange(kAtrRequest), "3B 68 00 00 00 73 C8 40 12 00 90 00");
    EXPECT_EQ(vpcd_.Exchange(kSelect), "61 0A");
    EXPECT_EQ(vpcd_.Exchange(kReadCid), "61 0D");
    EXPECT_EQ(vpcd_.Exchange(kGetCid), SpacedHex("1101700230708") + " 90 00");
    ::kill(program, SIGTERM);
    EXPECT_TRUE(vpcd_.SeesClose());
    EXPECT_EQ(WaitProcessExit(program, 5s), 0) << Log();
}

TEST_F(VirtualCardProgramTest, EndsWhenVpcdClosesAndAfterItsScriptedRemoval) {
    // Two programs in turn on the same listener. The first connection is closed before the second
    // Accept replaces it.
    const pid_t closed = Start({});
    ASSERT_TRUE(vpcd_.Accept()) << Log();
    vpcd_.CloseConnection();
    EXPECT_EQ(WaitProcessExit(closed, 5s), 0) << Log();

    const pid_t removed = Start({"--remove-after", "1"});
    ASSERT_TRUE(vpcd_.Accept()) << Log();
    EXPECT_EQ(vpcd_.Exchange(kSelect), "61 0A");
    EXPECT_TRUE(vpcd_.SeesClose());
    EXPECT_EQ(WaitProcessExit(removed, 5s), 0) << Log();
}

TEST_F(VirtualCardProgramTest, MuteAfterAnswersThatManyCommandsThenStaysInSilently) {
    // With --mute-after 1 only the first APDU is answered. After that the program keeps its
    // connection and still serves the ATR request.
    const pid_t program = Start({"--mute-after", "1"});
    ASSERT_TRUE(vpcd_.Accept()) << Log();
    EXPECT_EQ(vpcd_.Exchange(kSelect), "61 0A");
    vpcd_.Send(kReadCid);
    EXPECT_FALSE(vpcd_.Receive(300ms)) << "the command after the first is answered";
    // Still in the reader: the connection stays and the control bytes are served.
    EXPECT_EQ(vpcd_.Exchange(kAtrRequest).substr(0, 5), "3B 68");
    ::kill(program, SIGTERM);
    EXPECT_TRUE(vpcd_.SeesClose());
    EXPECT_EQ(WaitProcessExit(program, 5s), 0) << Log();
}

TEST_F(VirtualCardProgramTest, ImageFileReplacesTheBuiltInPerson) {
    // An image with another citizen ID is written to a file. The program must serve that file
    // rather than its built-in card.
    ThaiIdCardFixture fixture = DefaultThaiIdCardFixture();
    fixture.citizenId = "3100500123457";
    WriteFileBytes(folder_ / "card.bin", ThaiIdCardImage(fixture));
    const pid_t program = Start({"--image", (folder_ / "card.bin").string()});
    ASSERT_TRUE(vpcd_.Accept()) << Log();
    vpcd_.Exchange(kSelect);
    vpcd_.Exchange(kReadCid);
    EXPECT_EQ(vpcd_.Exchange(kGetCid), SpacedHex("3100500123457") + " 90 00");
    ::kill(program, SIGTERM);
    EXPECT_EQ(WaitProcessExit(program, 5s), 0) << Log();
}

// One option case: name labels the test, atrStart holds the first five characters of the ATR's
// spaced hex (two bytes), and answer holds the expected hex.
struct ProgramScript {
    const char* name;
    std::vector<std::string> arguments;
    ByteString command;  // sent after the SELECT; empty: the SELECT's answer is checked
    const char* atrStart;
    const char* answer;
};

// Lets gtest show a failing case by its name instead of its raw bytes.
void PrintTo(const ProgramScript& script, std::ostream* out) {
    *out << script.name;
}

class VirtualCardProgramScriptTest : public VirtualCardProgramTest,
                                     public testing::WithParamInterface<ProgramScript> {};

TEST_P(VirtualCardProgramScriptTest, OptionSetsTheCardsScript) {
    const ProgramScript& script = GetParam();
    const pid_t program = Start(script.arguments);
    ASSERT_TRUE(vpcd_.Accept()) << Log();
    EXPECT_EQ(vpcd_.Exchange(kAtrRequest).substr(0, 5), script.atrStart);
    const std::string selected = vpcd_.Exchange(kSelect);
    // With no command, the SELECT's own answer is compared. Otherwise the command is sent after
    // the SELECT and its answer is compared.
    EXPECT_EQ(script.command.empty() ? selected : vpcd_.Exchange(script.command), script.answer);
    ::kill(program, SIGTERM);
    EXPECT_EQ(WaitProcessExit(program, 5s), 0) << Log();
}

// Each case's name becomes the test's suffix, for example
// Options/VirtualCardProgramScriptTest.OptionSetsTheCardsScript/T1.
INSTANTIATE_TEST_SUITE_P(
    Options, VirtualCardProgramScriptTest,
    testing::Values(
        ProgramScript{"NotThai", {"--not-thai"}, {}, "3B 68", "6A 82"},
        ProgramScript{"Atr3B67", {"--atr-3b67"}, {}, "3B 67", "61 0A"},
        ProgramScript{
            "T1", {"--t1"}, kReadCid, "3B 88", "31 31 30 31 37 30 30 32 33 30 37 30 38 90 00"},
        ProgramScript{"Announce6C", {"--announce-6c"}, kReadCid, "3B 68", "6C 0D"},
        ProgramScript{"Endless61", {"--endless-61"}, kGetCid, "3B 68", "61 0A"},
        ProgramScript{"SelectAnswer", {"--select-answer", "6F00"}, {}, "3B 68", "6F 00"}),
    [](const testing::TestParamInfo<ProgramScript>& info) { return info.param.name; });

TEST_F(VirtualCardProgramTest, RefusesUnknownOptionsAndBadNumbers) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--wobble"}, {"--remove-after", "x"}, {"--port"}}) {
        // Built without Start's --port prefix, so each list is the program's whole command line
        // and {"--port"} lacks its number.
        const pid_t program = SpawnProcess(
            [&arguments] {
                std::vector<std::string> command{VirtualCardProgram().string()};
                command.insert(command.end(), arguments.begin(), arguments.end());
                return command;
            }(),
            folder_ / "card.log");
        // Status 2 for each bad command line. The usage text is searched for in card.log after all
        // three runs.
        EXPECT_EQ(WaitProcessExit(program, 5s), 2) << arguments[0];
    }
    EXPECT_NE(Log().find("usage: mirun_virtual_card"), std::string::npos);
}

// The program in its own process, read through pcscd: the photo it built itself matches this
// process's fixture byte for byte.
class VirtualCardOnPcscdTest : public PcscdBenchFixture {};

// Sends with the T=0 protocol control info into a 300-byte buffer. A failure is recorded as a test
// failure and gives an empty answer.
ByteString Transmit(SCARDHANDLE card, const ByteString& command) {
    BYTE answer[300];
    DWORD length = sizeof answer;
    const LONG result =
        SCardTransmit(card, SCARD_PCI_T0, reinterpret_cast<const BYTE*>(command.data()),
                      static_cast<DWORD>(command.size()), nullptr, answer, &length);
    EXPECT_EQ(result, SCARD_S_SUCCESS) << pcsc_stringify_error(result);
    return result == SCARD_S_SUCCESS ? ByteString(reinterpret_cast<char*>(answer), length) : "";
}

TEST_F(VirtualCardOnPcscdTest, ProgramCardIsReadThroughPcscdByteForByte) {
    const pid_t program = Bench().StartCardProgram({});
    // Waits until the bench's first reader reports a card before connecting.
    ASSERT_TRUE(Bench().WaitForReaderState(0, SCARD_STATE_PRESENT, 5s)) << Bench().CardProgramLog();

    SCARDCONTEXT context = 0;
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context),
              SCARD_S_SUCCESS);
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    ASSERT_EQ(SCardConnect(context, PcscdBench::ReaderName(0).c_str(), SCARD_SHARE_SHARED,
                           SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol),
              SCARD_S_SUCCESS);
    // Both protocols are offered, and the card must come up on T=0.
    EXPECT_EQ(protocol, static_cast<DWORD>(SCARD_PROTOCOL_T0));
    EXPECT_EQ(SpacedHex(Transmit(card, kSelect)), "61 0A");
    ByteString photo;
    for (std::size_t block = 0; block < kPhotoBlockCount; ++block) {
        // Every block is kPhotoBlockSize long except the last, which is 38. Block b starts at
        // kPhotoField.offset + kPhotoBlockSize * b, and that offset is sent as high and low byte.
        const std::size_t length = block + 1 < kPhotoBlockCount ? kPhotoBlockSize : 38;
        const std::size_t offset = kPhotoField.offset + kPhotoBlockSize * block;
        Transmit(card, ByteString{'\x80', '\xB0', static_cast<char>(offset >> 8),
                                  static_cast<char>(offset & 0xFF), '\x02', '\x00',
                                  static_cast<char>(length)});
        const ByteString answer =
            Transmit(card, ByteString{'\x00', '\xC0', '\x00', '\x00', static_cast<char>(length)});
        // Each answer carries two status bytes after the data, which are cut off before appending.
        ASSERT_EQ(answer.size(), length + 2);
        photo += answer.substr(0, length);
    }
    // Compared with == so that a mismatch does not print both photos' bytes.
    EXPECT_TRUE(photo == FixturePhotoJpeg()) << "the photos differ";
    SCardDisconnect(card, SCARD_LEAVE_CARD);
    SCardReleaseContext(context);

    // Stopping the program must give status 0 and leave the reader empty.
    EXPECT_EQ(Bench().StopCardProgram(program), 0) << Bench().CardProgramLog();
    EXPECT_TRUE(Bench().WaitForReaderState(0, SCARD_STATE_EMPTY, 5s));
}

}  // namespace
}  // namespace mirun::test

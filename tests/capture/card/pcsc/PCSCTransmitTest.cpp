/*
 * Drives TPCSCConnector's card exchange against test PC/SC layers and checks what is sent, what
 * comes back, what is logged and which errors are raised. The first fixture connects through
 * FakePcscApi, whose responder each test replaces with a queue of scripted answers, and whose
 * record of transmit calls is inspected afterwards. The second fixture connects to ScriptedPcsc
 * holding a Thai ID card model, selects its applet, and checks the GET RESPONSE chaining of
 * SendCommandToCard, including a cap on endless chains. Both fixtures must Init, choose reader 0
 * and Connect before any send.
 */
#include <memory>

#include <gtest/gtest.h>

#include "capture/card/pcsc/GsmHelper.h"
#include "capture/card/pcsc/PCSCConnector.h"
#include "capture/card/pcsc/PCSCConnectorSendPDUThread.h"
#include "tests/capture/card/pcsc/FakePcscApi.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/ScriptedPcsc.h"
#include "tools/standin/card/ThaiIdCardFixture.h"
#include "tools/standin/card/ThaiIdCardLayout.h"

namespace mirun {
namespace {

using test::FakePcscApi;
using Answer = std::pair<LONG, ByteString>;

class PCSCTransmitTest : public testing::Test {
protected:
    // ASSERT inside SetUp stops the test before its body runs, so no test sends through a
    // connector that failed to initialise or connect.
    void SetUp() override {
        connector = std::make_unique<TPCSCConnector>(nullptr, api);
        ASSERT_TRUE(connector->Init());
        connector->SetUseReaderNum(0);
        ASSERT_TRUE(connector->Connect());
    }

    // Answers the scripted bytes in turn, then 6F 00.
    void Script(std::vector<Answer> answers) {
        // The queue and cursor are held by shared_ptr because the lambda is copied into a
        // std::function. All copies then advance the same cursor, and a new Script call replaces
        // both.
        auto queue = std::make_shared<std::vector<Answer>>(std::move(answers));
        auto next = std::make_shared<std::size_t>(0);
        api.responder = [queue, next](const ByteString&) {
            if (*next < queue->size()) {
                // Post-increment hands out the current answer and moves on, so answers come out in
                // scripted order, one per transmit.
                return (*queue)[(*next)++];
            }
            // A test that sends more than it scripted still gets a successful two-byte answer
            // instead of an empty one.
            return Answer(SCARD_S_SUCCESS, HexTextToBytes("6F 00"));
        };
    }

    // The APDUs sent since the first `from` ones.
    std::vector<std::string> SentApdus(std::size_t from = 0) const {
        // from skips the transmits of earlier cases, because the fixture and its record live
        // across every case of a test. The text comes out spaced with a trailing space, e.g. "A0
        // C0 00 00 10 ".
        std::vector<std::string> sent;
        const auto calls = api.Transmits();
        for (std::size_t i = from; i < calls.size(); ++i) {
            sent.push_back(BytesToHexText(calls[i].apdu, true, true));
        }
        return sent;
    }

    FakePcscApi api;
    std::unique_ptr<TPCSCConnector> connector;
};

TEST_F(PCSCTransmitTest, RoundTripIsLoggedBeforeAndAfter) {
    struct Case {
        ByteString apdu;
        ByteString answer;
        std::string startLine;
        std::string resultLine;
    };
    // The start line is the padded command name followed directly by the APDU in unspaced hex. The
    // result line decodes the status only when the answer is exactly two bytes. Longer answers
    // such as 31 32 90 00, and the one-byte 90, are logged as spaced hex instead.
    const Case cases[] = {
        {HexTextToBytes("80 B0 00 04 02 00 0D"), HexTextToBytes("61 0D"),
         "SendPduToCard -> StartSend : READ BINARY    80B0000402000D",
         "SendPduToCard -> Result : 13 bytes of data available via GET RESPONSE"},
        {HexTextToBytes("00 C0 00 00 0D"), HexTextToBytes("31 32 90 00"),
         "SendPduToCard -> StartSend : GET RESPONSE   00C000000D",
         "SendPduToCard -> Result : 31 32 90 00 "},
        {HexTextToBytes("00"), HexTextToBytes("90 00"),
         "SendPduToCard -> StartSend : UNKNOWN COMMAND00",
         "SendPduToCard -> Result : Normal ending of the command"},
        {HexTextToBytes("00 A4 04 00 08"), HexTextToBytes("90"),
         "SendPduToCard -> StartSend : SELECT FILE    00A4040008", "SendPduToCard -> Result : 90 "},
    };
    for (const auto& c : cases) {
        test::CapturedLog log;
        Script({{SCARD_S_SUCCESS, c.answer}});
        EXPECT_EQ(connector->SendPduToCard(c.apdu), c.answer);
        EXPECT_EQ(log.Messages(), (std::vector<std::string>{c.startLine, c.resultLine}));
    }
    // One transmit per case, each on the handle obtained by Connect.
    ASSERT_EQ(api.Transmits().size(), 4u);
    EXPECT_EQ(api.Transmits()[0].card, connector->CardHandle());
}

TEST_F(PCSCTransmitTest, ProtocolChoosesTheSendPci) {
    // The card speaks T=1 (the status says so; the reader refuses the attribute).
    api.statusProtocol = SCARD_PROTOCOL_T1;
    // The protocol change takes effect only after this call. T=1 selects SCARD_PCI_T1 and T=0
    // selects SCARD_PCI_T0.
    connector->GetReaderAttributes();
    connector->SendPduToCard(HexTextToBytes("00 A4 04 00"));
    api.statusProtocol = SCARD_PROTOCOL_T0;
    connector->GetReaderAttributes();
    connector->SendPduToCard(HexTextToBytes("00 A4 04 00"));
    const auto calls = api.Transmits();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].sendPci, SCARD_PCI_T1);
    EXPECT_EQ(calls[1].sendPci, SCARD_PCI_T0);
}

TEST_F(PCSCTransmitTest, CommandsUpTo260BytesAreSent) {
    test::CapturedLog log;
    // With nothing scripted the fake answers 90 00, and 260 bytes is the largest command sent. At
    // 261 bytes the connector returns an empty answer without calling transmit, but it has already
    // logged the start line, hence three lines.
    EXPECT_EQ(connector->SendPduToCard(ByteString(260, '\x01')), HexTextToBytes("90 00"));
    EXPECT_EQ(connector->SendPduToCard(ByteString(261, '\x01')), ByteString());
    EXPECT_EQ(api.Transmits().size(), 1u);
    const auto lines = log.Messages();
    ASSERT_EQ(lines.size(), 3u);  // start and result of the first, start of the second
    EXPECT_EQ(lines[2].rfind("SendPduToCard -> StartSend : ", 0), 0u);
}

TEST_F(PCSCTransmitTest, AFailedTransmitIsOneErrorFromTheExchange) {
    std::vector<std::uint32_t> errors;
    bool fromTheExchange = false;
    bool errorOnCallingThread = false;
    const auto caller = std::this_thread::get_id();
    // Records the source, code, sender type and thread of every error report.
    connector->OnError = [&](QObject* sender, TErrSource source, std::uint32_t code) {
        EXPECT_EQ(source, esTransmit);
        errors.push_back(code);
        fromTheExchange = dynamic_cast<TPCSCConnectorSendPDUThread*>(sender) != nullptr;
        errorOnCallingThread = std::this_thread::get_id() == caller;
    };
    test::CapturedLog log;
    Script({{SCARD_W_REMOVED_CARD, ByteString()}});
    // SCARD_W_REMOVED_CARD (0x80100069) must arrive exactly once. Its sender is the send thread
    // object, yet it is delivered on the thread that called SendPduToCard, and no result line
    // follows the failure.
    EXPECT_EQ(connector->SendPduToCard(HexTextToBytes("80 B0 00 04 02 00 0D")), ByteString());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], 0x80100069u);
    EXPECT_TRUE(fromTheExchange);
    EXPECT_TRUE(errorOnCallingThread);
    EXPECT_EQ(log.Messages().size(), 1u);  // no result line
}

TEST_F(PCSCTransmitTest, AnswerLongerThanTheBufferFails) {
    std::vector<std::uint32_t> codes;
    connector->OnError = [&](QObject*, TErrSource, std::uint32_t code) { codes.push_back(code); };
    // A 261-byte answer does not fit. The connector reports 0x80100008, the PC/SC
    // insufficient-buffer code, and returns empty.
    Script({{SCARD_S_SUCCESS, ByteString(261, 'x')}});
    EXPECT_EQ(connector->SendPduToCard(HexTextToBytes("00 B0 00 00 00")), ByteString());
    EXPECT_EQ(codes, std::vector<std::uint32_t>{0x80100008u});
}

TEST_F(PCSCTransmitTest, DebugLinesComeFromTheExchange) {
    std::vector<std::string> lines;
    // Debug lines carry location, status and data separately. Their sender is the exchange, not
    // the connector itself.
    connector->OnLogMessage = [&](QObject* sender, const std::string& location,
                                  const std::string& status, const std::string& data) {
        EXPECT_NE(sender, connector.get());
        lines.push_back(location + "|" + status + "|" + data);
    };
    Script({{SCARD_S_SUCCESS, HexTextToBytes("61 0D")}});
    connector->SendPduToCard(HexTextToBytes("80 B0 00 04 02 00 0D"));
    // With Debugging off, no debug line reaches OnLogMessage.
    EXPECT_TRUE(lines.empty());
    connector->Debugging = true;
    Script({{SCARD_S_SUCCESS, HexTextToBytes("61 0D")},
            {SCARD_S_SUCCESS, HexTextToBytes("41 90 00")}});
    connector->SendPduToCard(HexTextToBytes("80 B0 00 04 02 00 0D"));
    connector->SendPduToCard(HexTextToBytes("00 C0 00 00 01"));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "SendPduToCard|StartSend|READ BINARY    80B0000402000D",
                         "SendPduToCard|Result|13 bytes of data available via GET RESPONSE",
                         "SendPduToCard|StartSend|GET RESPONSE   00C0000001",
                         "SendPduToCard|Result|41 90 00 ",
                     }));
}

TEST_F(PCSCTransmitTest, SendCommandFollowsMoreDataWithGetResponse) {
    struct Case {
        const char* name;
        TCardClass cardClass;
        std::vector<Answer> answers;
        std::vector<std::string> sent;
        bool ok;
        const char* data;
        std::uint16_t status;
    };
    // SendCommandToCard sends header plus data. On 61xx or 9Fxx it sends GET RESPONSE with SW2 as
    // its length, unchanged even above 0x7F, and repeats while the card keeps asking. The GET
    // RESPONSE class byte follows the card class: A0 for unknown and GSM SIM, 00 for USIM. On
    // success, data becomes the last answer minus its status word, and status becomes the last
    // SW1SW2; for example, AA 91 01 gives data AA and 0x9101. An error status like 6A 82 still
    // counts as an answer. A one-byte answer or a failed transmit returns false, with empty data
    // and status 0x6F00.
    const Case cases[] = {
        {"61xx on a GSM class",
         ccUnknown,
         {{0, HexTextToBytes("61 10")}, {0, HexTextToBytes("01 02 90 00")}},
         {"A0 A4 00 00 02 7F 20 ", "A0 C0 00 00 10 "},
         true,
         "01 02",
         0x9000},
        {"9Fxx",
         ccGsmSim,
         {{0, HexTextToBytes("9F 22")}, {0, HexTextToBytes("AA 91 01")}},
         {"A0 A4 00 00 02 7F 20 ", "A0 C0 00 00 22 "},
         true,
         "AA",
         0x9101},
        {"UICC prefix, SW2 over 0x7F unchanged",
         ccUSim,
         {{0, HexTextToBytes("61 90")},
          {0, HexTextToBytes("61 05")},
          {0, HexTextToBytes("BB 90 00")}},
         {"A0 A4 00 00 02 7F 20 ", "00 C0 00 00 90 ", "00 C0 00 00 05 "},
         true,
         "BB",
         0x9000},
        {"an error status is still an answer",
         ccUnknown,
         {{0, HexTextToBytes("6A 82")}},
         {"A0 A4 00 00 02 7F 20 "},
         true,
         "",
         0x6A82},
        {"no status word",
         ccUnknown,
         {{0, HexTextToBytes("90")}},
         {"A0 A4 00 00 02 7F 20 "},
         false,
         "",
         0x6F00},
        {"GET RESPONSE fails",
         ccUnknown,
         {{0, HexTextToBytes("61 10")}, {SCARD_W_REMOVED_CARD, ByteString()}},
         {"A0 A4 00 00 02 7F 20 ", "A0 C0 00 00 10 "},
         false,
         "",
         0x6F00},
    };
    for (const auto& c : cases) {
        // Counted per case because the transmit record keeps growing across the loop.
        const std::size_t sentBefore = api.Transmits().size();
        connector->SetCardClass(c.cardClass);
        Script(c.answers);
        ByteString data = HexTextToBytes("7F 20");
        std::uint16_t status = 0;
        // The header's own class byte A0 is sent as given whatever the card class; only the GET
        // RESPONSE class changes.
        EXPECT_EQ(connector->SendCommandToCard(HexTextToBytes("A0 A4 00 00 02"), data, status),
                  c.ok)
            << c.name;
        EXPECT_EQ(data, HexTextToBytes(c.data)) << c.name;
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_EQ(SentApdus(sentBefore), c.sent) << c.name;
    }
}

TEST_F(PCSCTransmitTest, ResponseHelpers) {
    Script({{0, HexTextToBytes("12 90 00")}, {0, HexTextToBytes("34 90 00")}});
    // Both helpers return the raw answer with its status word kept. The second takes and returns
    // byte vectors.
    EXPECT_EQ(connector->GetResponseFromCard(HexTextToBytes("00 B0 00 00 01")),
              HexTextToBytes("12 90 00"));
    EXPECT_EQ(connector->GetResponseFromCardBytes({0x00, 0xB0, 0x00, 0x01, 0x01}),
              (std::vector<std::uint8_t>{0x34, 0x90, 0x00}));
}

// Against the virtual Thai ID card's model on the scripted PC/SC layer.
class PCSCTransmitScriptedTest : public testing::Test {
protected:
    void Connect(test::ThaiIdCardScript script = {}) {
        // Each Connect inserts a fresh card model built from the default fixture, with script
        // changing how it behaves.
        pcsc.InsertCard(
            test::ThaiIdCardModel(test::ThaiIdCardImage(test::DefaultThaiIdCardFixture()), script));
        connector = std::make_unique<TPCSCConnector>(nullptr, pcsc);
        ASSERT_TRUE(connector->Init());
        connector->SetUseReaderNum(0);
        ASSERT_TRUE(connector->Connect());
        connector->GetReaderAttributes();
        // The card takes GET RESPONSE with class 00, as UICC cards do.
        connector->SetCardClass(ccUicc);
        // The applet's answer waits; the next command drops it.
        ASSERT_EQ(connector->SendPduToCard(HexTextToBytes("00 A4 04 00 08") +
                                           ByteString(test::kThaiIdAppletAid)),
                  HexTextToBytes("61 0A"));
    }

    test::ScriptedPcsc pcsc;
    std::unique_ptr<TPCSCConnector> connector;
};

TEST_F(PCSCTransmitScriptedTest, MoreDataIsFetchedWithGetResponse) {
    Connect();
    ByteString data = HexTextToBytes("00 0D");
    std::uint16_t status = 0;
    // The card answers this read with 61 0D. The connector must fetch the 13 bytes with a class 00
    // GET RESPONSE, since the class is UICC, and hand back the citizen ID without its status word.
    EXPECT_TRUE(connector->SendCommandToCard(HexTextToBytes("80 B0 00 04 02"), data, status));
    EXPECT_EQ(status, 0x9000);
    EXPECT_EQ(data, test::DefaultThaiIdCardFixture().citizenId);
    const auto trace = pcsc.Trace();
    ASSERT_GE(trace.size(), 2u);
    // The last two trace entries are the read, answered 61 0D, and the GET RESPONSE it triggered.
    EXPECT_EQ(trace[trace.size() - 2].answer, HexTextToBytes("61 0D"));
    EXPECT_EQ(trace.back().command, HexTextToBytes("00 C0 00 00 0D"));
}

// A card that keeps answering 61xx must not hold the caller for ever.
TEST_F(PCSCTransmitScriptedTest, AnEndlessMoreDataChainStops) {
    test::ThaiIdCardScript endless;
    endless.endlessMoreData = true;
    Connect(endless);
    const std::size_t before = pcsc.Trace().size();
    ByteString data = HexTextToBytes("00 0D");
    std::uint16_t status = 0;
    // SendCommandToCard gives up after 32 GET RESPONSE rounds. It returns false, clears data and
    // sets status 0x6F00.
    EXPECT_FALSE(connector->SendCommandToCard(HexTextToBytes("80 B0 00 04 02"), data, status));
    EXPECT_EQ(status, 0x6F00);
    EXPECT_EQ(data, ByteString());
    EXPECT_EQ(pcsc.Trace().size() - before, 33u);  // the command and 32 GET RESPONSE rounds
}

}  // namespace
}  // namespace mirun

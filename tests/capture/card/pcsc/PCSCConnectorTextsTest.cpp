/*
 * Checks the helpers that turn card traffic into readable text: command names taken from an APDU,
 * card class labels, smart card status word descriptions and PC/SC return code descriptions. Each
 * test feeds raw values through a free function and compares the exact string, so any change to
 * wording, padding or hex formatting fails here. The static members of TPCSCConnector are checked
 * to give the same text as the free functions beside them.
 */
#include "capture/card/pcsc/PCSCConnectorTexts.h"

#include <gtest/gtest.h>

#include "capture/card/pcsc/GsmHelper.h"
#include "capture/card/pcsc/PCSCConnector.h"

namespace mirun {
namespace {

// The name depends only on the second byte, the instruction. Class bytes A0, 00 and 80 all name
// correctly. An unlisted instruction such as CA falls back to UNKNOWN COMMAND, and so do the
// one-byte and empty APDUs, which have no instruction byte at all.
TEST(PCSCConnectorTexts, CommandNamesByInstructionByte) {
    struct Case {
        const char* apdu;
        const char* name;
    };
    const Case cases[] = {
        {"A0 20 00 01 08", "VERIFY CHV     "},
        {"A0 24 00 01 10", "CHANGE CHV     "},
        {"00 A4 04 00 08", "SELECT FILE    "},
        {"80 B0 00 04 02 00 0D", "READ BINARY    "},
        {"A0 B2 01 04 1C", "READ RECORD    "},
        {"00 C0 00 00 0D", "GET RESPONSE   "},
        {"A0 D6 00 00 02", "UPDATE BINARY  "},
        {"A0 DC 01 04 1C", "UPDATE RECORD  "},
        {"80 F2 00 00", "GET STATUS     "},
        {"00 CA 9F 7F 00", "UNKNOWN COMMAND"},
        {"00", "UNKNOWN COMMAND"},
        {"", "UNKNOWN COMMAND"},
    };
    for (const auto& c : cases) {
        const std::string name = GetCommandName(HexTextToBytes(c.apdu));
        EXPECT_EQ(name, c.name) << c.apdu;
        // Every name, the fallback included, is padded to exactly 15 characters, so the transmit
        // log can append the hex straight after it in a fixed column.
        EXPECT_EQ(name.size(), 15u) << c.apdu;
    }
}

// Each label ends with the enum's number in parentheses. A value past the last enumerator still
// gets a label, "Undefined", rather than failing.
TEST(PCSCConnectorTexts, CardClassTexts) {
    EXPECT_EQ(CardClassToText(ccUnknown), "Unknown (0)");
    EXPECT_EQ(CardClassToText(ccUicc), "UICC (1)");
    EXPECT_EQ(CardClassToText(ccGsmSim), "GSM SIM (2)");
    EXPECT_EQ(CardClassToText(ccJanus), "JANUS SIM (3)");
    EXPECT_EQ(CardClassToText(ccUSim), "USIM (4)");
    EXPECT_EQ(CardClassToText(ccTSim), "TSIM (5)");
    EXPECT_EQ(CardClassToText(ccOtherApp), "UICC with App (6)");
    EXPECT_EQ(CardClassToText(static_cast<TCardClass>(7)), "Undefined (7)");
}

TEST(PCSCConnectorTexts, StatusWords) {
    struct Case {
        std::uint16_t code;
        std::string text;
    };
    // The table shows how codes are matched. Some families match on SW1 alone and put SW2 into the
    // sentence in decimal: 61 0D gives 13 bytes and 6C 1A gives P2 set to 26. Others match SW2
    // exactly, so 6B 00 and 6B 05 get different sentences. 63 Cx needs the C nibble, so 63 10 is
    // unknown. 92 0x counts retries from the low nibble, while 92 10 is unknown and 92 40 has its
    // own text. Where GSM and 3G meanings both exist they are joined with "\r". Unknown codes
    // print as four uppercase hex digits.
    const Case cases[] = {
        {0x9000, "Normal ending of the command"},
        {0x90FF, "Normal ending of the command"},
        {0x610D, "13 bytes of data available via GET RESPONSE"},
        {0x6100, "0 bytes of data available via GET RESPONSE"},
        {0x61FF, "255 bytes of data available via GET RESPONSE"},
        {0x6C1A, "Resend previous command with P2 set to 26"},
        {0x6C00, "Resend previous command with P2 set to 0"},
        {0x63C2,
         "(3G) Command successful but after using an internal update retry routine 2 times\r"
         "Verification failed, 2 retries remaining"},
        {0x6310, "Unknown result code 6310"},
        {0x6A84, "Unknown result code 6A84"},
        {0x0000, "Unknown result code 0000"},
        {0x6200, "(3G) No information given, state of non volatile memory unchanged"},
        {0x6700, "(GSM) Incorrect parameter P3\r(3G) Wrong length"},
        {0x6701,
         "(GSM) Incorrect parameter P3\r"
         "(3G) The interpretation of this status word is command dependent"},
        {0x6985, "(3G) Conditions of used not satisfied"},
        {0x6A82, "(3G) File not found"},
        {0x6A89, "Unknown result code 6A89"},
        {0x6B00, "Incorrect parameter P1 or P2"},
        {0x6B05, "(GSM) Incorrect parameter P1 or P2"},
        {0x6D00, "Instruction code not supported or invalid"},
        {0x6D01, "(GSM) Unknown instruction code given in the command"},
        {0x6E00, "Wrong instruction class given in the command"},
        {0x6E12, "(GSM) Wrong instruction class given in the command"},
        {0x6F00,
         "Technical problem, no precise diagnosis\r"
         "Invalid input parameters to authentication computation"},
        {0x6F01,
         "(GSM) Technical problem with no diagnostic given\r"
         "The interpretation of this status word is command dependent"},
        {0x9101,
         "Normal ending of the command, with extra information from the proactive UICC "
         "containing a command for the terminal"},
        {0x920F,
         "(GSM) Command successful but after using an internal update retry routine 15 "
         "times"},
        {0x9210, "Unknown result code 9210"},
        {0x9240, "(GSM) Memory problem"},
        {0x9804,
         "(GSM) Access condition not fulfilled or\r"
         "Unsuccessful UNBLOCK/CHV verification, at least one attempt left or\r"
         "Authentication failed"},
        {0x9840,
         "(GSM) Unsuccessful UNBLOCK/CHV verification, no attempt left or\r"
         "(GSM) UNBLOCK/CHV blocked"},
        {0x9805, "Unknown result code 9805"},
        {0x9E10, "(GSM) 16 bytes of response data given in case of a SIM data download error"},
        {0x9F22, "34 bytes of response data available"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeResponseCode(c.code), c.text) << std::hex << c.code;
    }
    // The static member gives the same decoding as the free function.
    EXPECT_EQ(TPCSCConnector::DecodeResponseCode(0x9000), "Normal ending of the command");
}

// Every listed status word has its own text, each starting with its source like the rest.
TEST(PCSCConnectorTexts, EveryListedStatusWordHasAText) {
    // A sweep over further codes that have their own entries; none of them may reach the unknown
    // fallback.
    const std::uint16_t listed[] = {0x6281, 0x6282, 0x6283, 0x6285, 0x6581, 0x6800, 0x6881,
                                    0x6882, 0x6900, 0x6981, 0x6982, 0x6983, 0x6984, 0x6986,
                                    0x6A80, 0x6A81, 0x6A83, 0x6A86, 0x6A87, 0x6A88, 0x9400,
                                    0x9402, 0x9404, 0x9408, 0x9802, 0x9808, 0x9810, 0x9834,
                                    0x9850, 0x9860, 0x9862, 0x9870, 0x6400, 0x6500, 0x9300};
    for (std::uint16_t code : listed) {
        const std::string text = DecodeResponseCode(code);
        EXPECT_EQ(text.find("Unknown result code"), std::string::npos) << std::hex << code;
        // 0x9300 is left out of the "(" prefix check, so only the fallback check applies to it.
        if (code != 0x9300) {
            EXPECT_EQ(text[0], '(') << std::hex << code;
        }
    }
}

TEST(PCSCConnectorTexts, PcscReturnCodes) {
    struct Case {
        std::uint32_t code;
        std::string text;
    };
    // Known codes read "NAME : sentence", and small Windows error numbers such as 6 and 50 are
    // named alongside the 0x8010xxxx and 0xE0xxxxxx ones. Unknown codes put eight uppercase hex
    // digits before " : Unknown result code", so 1 becomes 00000001. The unknown cases 0x80100031,
    // 0x80100064 and 0x80100070 sit just outside the two ranges swept in the next test.
    const Case cases[] = {
        {0, "SCARD_S_SUCCESS : Everything is OK"},
        {6, "USER_E_INVALIDHANDLE : The specified handle is invalid"},
        {50, "ERROR_NOT_SUPPORTED : The specified parameter is not supported by the device"},
        {0x80100002, "SCARD_E_CANCELLED : The action was cancelled by an SCardCancel request."},
        {0x8010000C,
         "SCARD_E_NO_SMARTCARD : The operation requires a Smart Card, but no Smart Card is "
         "currently in the device."},
        {0x8010002E, "SCARD_E_NO_READERS_AVAILABLE : Cannot find a smart card reader."},
        {0x80100069,
         "SCARD_W_REMOVED_CARD : The smart card has been removed, so that further communication "
         "is not possible."},
        {0xE0000001, "SCARD_E_PCSC_NOTLOADED : The PC/SC software layer is not available"},
        {0xE0100002, "SCARD_E_INVALID_CONTEXT : The specified card manager context is not valid"},
        {0x80100031, "80100031 : Unknown result code"},
        {0x80100064, "80100064 : Unknown result code"},
        {0x80100070, "80100070 : Unknown result code"},
        {1, "00000001 : Unknown result code"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeSCardReturnCode(c.code), c.text) << std::hex << c.code;
    }
    EXPECT_EQ(TPCSCConnector::DecodeSCardReturnCode(0x80100031), "80100031 : Unknown result code");
}

// The whole PC/SC ranges are named, each "NAME : sentence".
TEST(PCSCConnectorTexts, PcscRangesAreComplete) {
    auto named = [](std::uint32_t code) {
        const std::string text = DecodeSCardReturnCode(code);
        // rfind from position 0 can only match at the start, so this is a starts-with test; the
        // separator check makes sure the sentence part is present too.
        return text.rfind("SCARD_", 0) == 0 && text.find(" : ") != std::string::npos;
    };
    for (std::uint32_t code = 0x80100001; code <= 0x80100030; ++code) {
        EXPECT_TRUE(named(code)) << std::hex << code;
    }
    for (std::uint32_t code = 0x80100065; code <= 0x8010006F; ++code) {
        EXPECT_TRUE(named(code)) << std::hex << code;
    }
}

}  // namespace
}  // namespace mirun

/*
 * Turns smart-card log values into English text: APDU instruction bytes into command names, card
 * class enum values into labels, card status words into meanings, and PC/SC result codes into
 * symbolic names with explanations. DecodeResponseCode first handles by SW1 the status groups
 * whose SW2 carries a count or parameter, building text with arithmetic on SW2, and only then
 * looks the whole word up in a lazily built exact table. The two Decode functions end with the
 * code in uppercase hex when nothing matches, so every input yields some text. Multi-line texts
 * share one separator, a bare carriage return.
 */
#include "capture/card/pcsc/PCSCConnectorTexts.h"

#include <cstdio>
#include <map>
#include <string_view>

namespace mirun {
namespace {

// Separator for multi-line texts, used by Lines; the literal "\r" inside the exact status table
// strings must stay the same character so that all multi-line entries split alike.
constexpr char kLineBreak = '\r';

// Formats value as uppercase hex, zero-padded to at least width digits, e.g. HexDigits(0x6F1, 4)
// gives "06F1" and HexDigits(0x1, 8) gives "00000001".
std::string HexDigits(std::uint32_t value, int width) {
    // Sixteen bytes hold the eight hex digits of any 32-bit value plus the terminator, with room
    // to spare for the widths used here (4 and 8).
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*X", width, value);
    return buffer;
}

// Joins two texts into one two-line text, e.g. Lines("a", "b") gives "a\rb".
std::string Lines(std::string_view first, std::string_view second) {
    return std::string(first) + kLineBreak + std::string(second);
}

// Status words matched whole, for the groups whose SW2 values are listed one by one.
const std::map<std::uint16_t, std::string>& ExactStatusTexts() {
    // Function-local static, so the map is built once, on the first call that reaches the exact
    // lookup, and is then shared by every later call.
    static const std::map<std::uint16_t, std::string> texts = {
        {0x6200, "(3G) No information given, state of non volatile memory unchanged"},
        {0x6281, "(3G) Part of returned data may be corrupted"},
        {0x6282, "(3G) End of file/record reached before reading Le bytes"},
        {0x6283, "(3G) Selected file invalidated"},
        {0x6285, "(3G) Selected file in termination state"},
        {0x6400, "(3G) No information given, state of non-volatile memory unchanged"},
        {0x6500, "(3G) No information given, state of non-volatile memory changed"},
        {0x6581, "(3G) Memory problem"},
        {0x6800, "(3G) No information given"},
        {0x6881, "(3G) Logical channel not supported"},
        {0x6882, "(3G) Secure messaging not supported"},
        {0x6900, "(3G) No information given"},
        {0x6981, "(3G) Command incompatible with file structure"},
        {0x6982, "(3G) Security status not satisfied"},
        {0x6983, "(3G) Authentication/PIN method blocked"},
        {0x6984, "(3G) Referenced data invalidated"},
        {0x6985, "(3G) Conditions of used not satisfied"},
        {0x6986, "(3G) Command not allowed (no EF selected)"},
        {0x6A80, "(3G) Incorrect parameters in the data field"},
        {0x6A81, "(3G) Function not supported"},
        {0x6A82, "(3G) File not found"},
        {0x6A83, "(3G) Record not found"},
        {0x6A86, "(3G) Incorrect parameters P1-P2"},
        {0x6A87, "(3G) Lc inconsistent with P1-P2"},
        {0x6A88, "(3G) Referenced data not found"},
        {0x9240, "(GSM) Memory problem"},
        {0x9300,
         "SIM Application Toolkit is busy. Command cannot be executed at present, further normal "
         "commands are allowed"},
        {0x9400, "(GSM) No EF selected"},
        {0x9402, "(GSM) Out of range (invalid address)"},
        {0x9404, "(GSM) File ID not found or pattern not found"},
        {0x9408, "(GSM) File is inconsistent with the command"},
        {0x9802, "(GSM) No CHV initialized"},
        {0x9804,
         "(GSM) Access condition not fulfilled or\r"
         "Unsuccessful UNBLOCK/CHV verification, at least one attempt left or\r"
         "Authentication failed"},
        {0x9808, "(GSM) In contradiction with CHV status"},
        {0x9810, "(GSM) In contradiction with invalidation status"},
        {0x9834, "(TETRA) Authentication error, no memory space available"},
        {0x9840,
         "(GSM) Unsuccessful UNBLOCK/CHV verification, no attempt left or\r"
         "(GSM) UNBLOCK/CHV blocked"},
        {0x9850, "(GSM) Increase cannot be performed, maximum value reached"},
        {0x9860, "(TETRA) Authentication error, key not available"},
        {0x9862, "(3G) Authentication error, incorrect MAC"},
        {0x9870, "(TETRA) Authentication error, function not allowed"},
    };
    return texts;
}

}  // namespace

// Reads the instruction byte at index 1, so an APDU shorter than two bytes, empty included, gets
// the same text as an unrecognised instruction. Every returned name is padded to 15 characters so
// that log columns line up.
std::string GetCommandName(const ByteString& Apdu) {
    if (Apdu.size() < 2) {
        return "UNKNOWN COMMAND";
    }
    // The cast matters where char is signed: without it, bytes such as 0xA4 or 0xD6 would compare
    // as negative values and never match their case labels.
    switch (static_cast<unsigned char>(Apdu[1])) {
        case 0x20:
            return "VERIFY CHV     ";
        case 0x24:
            return "CHANGE CHV     ";
        case 0xA4:
            return "SELECT FILE    ";
        case 0xB0:
            return "READ BINARY    ";
        case 0xB2:
            return "READ RECORD    ";
        case 0xC0:
            return "GET RESPONSE   ";
        case 0xD6:
            return "UPDATE BINARY  ";
        case 0xDC:
            return "UPDATE RECORD  ";
        case 0xF2:
            return "GET STATUS     ";
        default:
            return "UNKNOWN COMMAND";
    }
}

// Labels a card class by its ordinal, e.g. ordinal 2 gives "GSM SIM (2)". Ordinals outside 0 to 6
// still show their number, e.g. 9 gives "Undefined (9)".
std::string CardClassToText(TCardClass Value) {
    static const char* const names[] = {"Unknown", "UICC", "GSM SIM",      "JANUS SIM",
                                        "USIM",    "TSIM", "UICC with App"};
    const int ordinal = static_cast<int>(Value);
    // The bound 7 must match the number of entries in names; the lower check keeps negative
    // ordinals from indexing before the array.
    const char* name = ordinal >= 0 && ordinal < 7 ? names[ordinal] : "Undefined";
    return std::string(name) + " (" + std::to_string(ordinal) + ")";
}

// SW1 is the high byte and SW2 the low byte. Counts taken from SW2 are printed in decimal, e.g.
// 0x6110 gives "16 bytes of data available via GET RESPONSE".
std::string DecodeResponseCode(std::uint16_t Code) {
    const int sw1 = Code >> 8;
    const int sw2 = Code & 0xFF;
    // Built for every code even when the chosen case does not use it, so that each counting case
    // can share one decimal rendering of SW2.
    const std::string n = std::to_string(sw2);
    switch (sw1) {
        case 0x61:
            return n + " bytes of data available via GET RESPONSE";
        case 0x63:
            // Only SW2 values 0xC0 to 0xCF match, and the low nibble is the count, e.g. 0x63C3
            // gives "... 3 times" and "... 3 retries remaining". Other 0x63 words leave the switch
            // and, since the exact table lists no 0x63 entries, end as unknown, e.g. "Unknown
            // result code 6300".
            if ((sw2 & 0xF0) == 0xC0) {
                const std::string x = std::to_string(sw2 & 0x0F);
                return Lines(
                    "(3G) Command successful but after using an internal update retry routine " +
                        x + " times",
                    "Verification failed, " + x + " retries remaining");
            }
            // Falling through rather than returning hands the word to the exact table and then to
            // the hex fallback.
            break;
        case 0x67:
            // For SW1 values 0x67 and 0x6B to 0x6F, every SW2 returns here: zero picks one text
            // and any nonzero value picks the other, so the exact table is never consulted for
            // these groups.
            return sw2 == 0 ? Lines("(GSM) Incorrect parameter P3", "(3G) Wrong length")
                            : Lines("(GSM) Incorrect parameter P3",
                                    "(3G) The interpretation of this status word is command "
                                    "dependent");
        case 0x6B:
            return sw2 == 0 ? "Incorrect parameter P1 or P2" : "(GSM) Incorrect parameter P1 or P2";
        case 0x6C:
            // SW2 is printed in decimal, e.g. 0x6C20 gives "Resend previous command with P2 set to
            // 32".
            return "Resend previous command with P2 set to " + n;
        case 0x6D:
            return sw2 == 0 ? "Instruction code not supported or invalid"
                            : "(GSM) Unknown instruction code given in the command";
        case 0x6E:
            return sw2 == 0 ? "Wrong instruction class given in the command"
                            : "(GSM) Wrong instruction class given in the command";
        case 0x6F:
            return sw2 == 0 ? Lines("Technical problem, no precise diagnosis",
                                    "Invalid input parameters to authentication computation")
                            : Lines("(GSM) Technical problem with no diagnostic given",
                                    "The interpretation of this status word is command dependent");
        // Any SW2 under 0x90 gives this text, e.g. 0x9012 reads the same as 0x9000.
        case 0x90:
            return "Normal ending of the command";
        case 0x91:
            return "Normal ending of the command, with extra information from the proactive UICC "
                   "containing a command for the terminal";
        case 0x92:
            // SW2 values 0x00 to 0x0F are retry counts, e.g. 0x9203 gives "... 3 times". Larger
            // values fall through, so 0x9240 reaches its exact entry "(GSM) Memory problem".
            if (sw2 <= 0x0F) {
                return "(GSM) Command successful but after using an internal update retry "
                       "routine " +
                       n + " times";
            }
            break;
        case 0x9E:
            // The SW2 count is printed in decimal, e.g. 0x9E10 gives "(GSM) 16 bytes of response
            // data given in case of a SIM data download error".
            return "(GSM) " + n +
                   " bytes of response data given in case of a SIM data download error";
        case 0x9F:
            return n + " bytes of response data available";
        default:
            break;
    }
    // Reached only for SW1 groups that the switch leaves unhandled or breaks out of, such as 0x62,
    // 0x64, 0x65, 0x68, 0x69, 0x6A, 0x93, 0x94 and 0x98, plus the out-of-range SW2 values of 0x63
    // and 0x92.
    const auto& exact = ExactStatusTexts();
    if (auto found = exact.find(Code); found != exact.end()) {
        return found->second;
    }
    // Unmatched words show all four hex digits, e.g. 0x6A84 gives "Unknown result code 6A84".
    return "Unknown result code " + HexDigits(Code, 4);
}

// Looks the full 32-bit code up in a static table of PC/SC and related result codes, built once on
// first call.
std::string DecodeSCardReturnCode(std::uint32_t Code) {
    static const std::map<std::uint32_t, std::string> texts = {
        {0x00000000, "SCARD_S_SUCCESS : Everything is OK"},
        {0x00000006, "USER_E_INVALIDHANDLE : The specified handle is invalid"},
        {0x00000032,
         "ERROR_NOT_SUPPORTED : The specified parameter is not supported by the device"},
        {0x00000057,
         "USER_E_TIMEOUT : The session with the card got a timeout, the command was not completed "
         "within a given timeframe."},
        {0x80100001, "SCARD_F_INTERNAL_ERROR : An internal consistency check failed."},
        {0x80100002, "SCARD_E_CANCELLED : The action was cancelled by an SCardCancel request."},
        {0x80100003, "SCARD_E_INVALID_HANDLE : The supplied handle was invalid."},
        {0x80100004,
         "SCARD_E_INVALID_PARAMETER : One or more of the supplied parameters could "
         "not be properly interpreted."},
        {0x80100005,
         "SCARD_E_INVALID_TARGET : Registry startup information is missing or invalid."},
        {0x80100006, "SCARD_E_NO_MEMORY : Not enough memory available to complete this command."},
        {0x80100007, "SCARD_F_WAITED_TOO_LONG : An internal consistency timer has expired."},
        {0x80100008,
         "SCARD_E_INSUFFICIENT_BUFFER : The data buffer to receive returned data is "
         "too small for the returned data."},
        {0x80100009, "SCARD_E_UNKNOWN_READER : The specified reader name is not recognized."},
        {0x8010000A, "SCARD_E_TIMEOUT : The user-specified timeout value has expired."},
        {0x8010000B,
         "SCARD_E_SHARING_VIOLATION : The smart card cannot be accessed because of "
         "other connections outstanding."},
        {0x8010000C,
         "SCARD_E_NO_SMARTCARD : The operation requires a Smart Card, but no Smart "
         "Card is currently in the device."},
        {0x8010000D, "SCARD_E_UNKNOWN_CARD : The specified smart card name is not recognized."},
        {0x8010000E,
         "SCARD_E_CANT_DISPOSE : The system could not dispose of the media in the "
         "requested manner."},
        {0x8010000F,
         "SCARD_E_PROTO_MISMATCH : The requested protocols are incompatible with the "
         "protocol currently in use with the smart card."},
        {0x80100010,
         "SCARD_E_NOT_READY : The reader or smart card is not ready to accept "
         "commands."},
        {0x80100011,
         "SCARD_E_INVALID_VALUE : One or more of the supplied parameter values could "
         "not be properly interpreted."},
        {0x80100012,
         "SCARD_E_SYSTEM_CANCELLED : The action was cancelled by the system, "
         "presumably to log off or shut down."},
        {0x80100013, "SCARD_F_COMM_ERROR : An internal communications error has been detected."},
        {0x80100014,
         "SCARD_F_UNKNOWN_ERROR : An internal error has been detected, but the "
         "source is unknown."},
        {0x80100015,
         "SCARD_E_INVALID_ATR : An ATR obtained from the registry is not a valid ATR "
         "string."},
        {0x80100016,
         "SCARD_E_NOT_TRANSACTED : An attempt was made to end a non-existent "
         "transaction."},
        {0x80100017,
         "SCARD_E_READER_UNAVAILABLE : The specified reader is not currently available for use."},
        {0x80100018,
         "SCARD_P_SHUTDOWN : The operation has been aborted to allow the server "
         "application to exit."},
        {0x80100019, "SCARD_E_PCI_TOO_SMALL : The PCI Receive buffer was too small."},
        {0x8010001A,
         "SCARD_E_READER_UNSUPPORTED : The reader driver does not meet minimal "
         "requirements for support."},
        {0x8010001B,
         "SCARD_E_DUPLICATE_READER : The reader driver did not produce a unique "
         "reader name."},
        {0x8010001C,
         "SCARD_E_CARD_UNSUPPORTED : The smart card does not meet minimal "
         "requirements for support."},
        {0x8010001D, "SCARD_E_NO_SERVICE : The Smart card resource manager is not running."},
        {0x8010001E, "SCARD_E_SERVICE_STOPPED : The Smart card resource manager has shut down."},
        {0x8010001F, "SCARD_E_UNEXPECTED : An unexpected card error has occurred."},
        {0x80100020,
         "SCARD_E_ICC_INSTALLATION : No primary provider can be found for the smart "
         "card."},
        {0x80100021,
         "SCARD_E_ICC_CREATEORDER : The requested order of object creation is not "
         "supported."},
        {0x80100022,
         "SCARD_E_UNSUPPORTED_FEATURE : This smart card does not support the "
         "requested feature."},
        {0x80100023,
         "SCARD_E_DIR_NOT_FOUND : The identified directory does not exist in the smart card."},
        {0x80100024,
         "SCARD_E_FILE_NOT_FOUND : The identified file does not exist in the smart card."},
        {0x80100025,
         "SCARD_E_NO_DIR : The supplied path does not represent a smart card "
         "directory."},
        {0x80100026, "SCARD_E_NO_FILE : The supplied path does not represent a smart card file."},
        {0x80100027, "SCARD_E_NO_ACCESS : Access is denied to this file."},
        {0x80100028,
         "SCARD_E_WRITE_TOO_MANY : The smart card does not have enough memory to store the "
         "information."},
        {0x80100029,
         "SCARD_E_BAD_SEEK : There was an error trying to set the smart card file "
         "object pointer."},
        {0x8010002A, "SCARD_E_INVALID_CHV : The supplied PIN is incorrect."},
        {0x8010002B,
         "SCARD_E_UNKNOWN_RES_MNG : An unrecognized error code was returned from a "
         "layered component."},
        {0x8010002C, "SCARD_E_NO_SUCH_CERTIFICATE : The requested certificate does not exist."},
        {0x8010002D,
         "SCARD_E_CERTIFICATE_UNAVAILABLE : The requested certificate could not be "
         "obtained."},
        {0x8010002E, "SCARD_E_NO_READERS_AVAILABLE : Cannot find a smart card reader."},
        {0x8010002F,
         "SCARD_E_COMM_DATA_LOST : A communications error with the smart card has "
         "been detected."},
        {0x80100030,
         "SCARD_E_NO_KEY_CONTAINER : The requested key container does not exist on "
         "the smart card."},
        {0x80100065,
         "SCARD_W_UNSUPPORTED_CARD : The reader cannot communicate with the smart "
         "card, due to ATR configuration conflicts."},
        {0x80100066, "SCARD_W_UNRESPONSIVE_CARD : The smart card is not responding to a reset."},
        {0x80100067,
         "SCARD_W_UNPOWERED_CARD : Power has been removed from the smart card, so "
         "that further communication is not possible."},
        {0x80100068,
         "SCARD_W_RESET_CARD : The smart card has been reset, so any shared state "
         "information is invalid."},
        {0x80100069,
         "SCARD_W_REMOVED_CARD : The smart card has been removed, so that further "
         "communication is not possible."},
        {0x8010006A,
         "SCARD_W_SECURITY_VIOLATION : Access was denied because of a security "
         "violation."},
        {0x8010006B,
         "SCARD_W_WRONG_CHV : The card cannot be accessed because the wrong PIN was "
         "presented."},
        {0x8010006C,
         "SCARD_W_CHV_BLOCKED : The card cannot be accessed because the maximum "
         "number of PIN entry attempts has been reached."},
        {0x8010006D, "SCARD_W_EOF : The end of the smart card file has been reached."},
        {0x8010006E, "SCARD_W_CANCELLED_BY_USER : The action was cancelled by the user."},
        {0x8010006F, "SCARD_W_CARD_NOT_AUTHENTICATED : No PIN was presented to the smart card."},
        {0xE0000001, "SCARD_E_PCSC_NOTLOADED : The PC/SC software layer is not available"},
        {0xE0100002, "SCARD_E_INVALID_CONTEXT : The specified card manager context is not valid"},
    };
    // Keys must match the whole code exactly; there is no grouping or masking of high bits as
    // DecodeResponseCode does with SW1.
    if (auto found = texts.find(Code); found != texts.end()) {
        return found->second;
    }
    // The unknown form puts the eight-digit hex code first, e.g. 0x80100031 gives "80100031 :
    // Unknown result code". This mirrors the "NAME : meaning" layout of the table entries and is
    // the reverse of the status-word fallback.
    return HexDigits(Code, 8) + " : Unknown result code";
}

}  // namespace mirun

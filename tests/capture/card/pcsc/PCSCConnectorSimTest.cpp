/*
 * Tests the SIM layer of TPCSCConnector over FakePcscApi, whose responder is wired to SimCardFake,
 * an in-memory card that answers either GSM (class A0) or UICC (class 00/80) commands.
 * SimLayerTest connects to reader 0, routes APDUs to the fake card and records progress reports
 * and PIN requests; tests then compare the APDUs sent, as spaced hex, against expected lists. The
 * cases cover command encoding, select followed by GET RESPONSE, chunked transparent reads and
 * writes, decoding of GSM file status and UICC FCP templates, access checks against PIN states,
 * and access rules read once per card from a rule file. The fixtures SimGsmFilesTest and
 * SimAccessRulesTest load files onto the fake card before each test.
 */
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "capture/card/pcsc/GsmHelper.h"
#include "capture/card/pcsc/PCSCConnector.h"
#include "tests/capture/card/pcsc/FakePcscApi.h"

namespace mirun {
namespace {

using test::FakePcscApi;
using Answer = std::pair<LONG, ByteString>;

ByteString Hex(const std::string& text) {
    return HexTextToBytes(text);
}

// A small SIM file system speaking the GSM or the UICC command set over T=0: selects answer
// 9Fxx (GSM) or 61xx (UICC) and leave their file status for GET RESPONSE.
class SimCardFake {
public:
    // One file of the fake card: transparent commands use content, record commands use records
    // numbered from 1.
    struct File {
        ByteString selectAnswer;  // GSM file status or UICC FCP template
        ByteString content;       // body of a transparent file
        std::vector<ByteString> records;
        bool needsPin1 = false;  // reads refused until PIN1 was verified
    };

    // Selects the command set's status words and lets a select skip its response; UseClass keeps
    // it in step with the connector's class.
    bool uicc = false;
    // Keyed by the select command's data, so a file is found only by its exact two-byte
    // identifier.
    std::map<ByteString, File> files;
    // Compared with the whole VERIFY data, so it is the PIN "1234" as the connector pads it with
    // FF to eight bytes.
    ByteString pin1 = Hex("31 32 33 34 FF FF FF FF");
    // Counts down on each wrong VERIFY; reaching zero answers 9840.
    int pin1Tries = 3;
    // Record numbers that READ RECORD refuses, so tests can make some records unreadable.
    std::set<int> failingRecords;

    // Reads the T=0 header with the 1-based ByteAt, so byte 2 is INS and bytes 3 to 5 are P1, P2
    // and P3; everything after the five-byte header is command data. A header byte that is missing
    // reads as 0.
    Answer Respond(const ByteString& apdu) {
        const std::uint8_t ins = ByteAt(apdu, 2);
        const std::uint8_t p1 = ByteAt(apdu, 3);
        const std::uint8_t p2 = ByteAt(apdu, 4);
        const std::uint8_t p3 = ByteAt(apdu, 5);
        const ByteString data = apdu.size() > 5 ? apdu.substr(5) : ByteString();
        switch (ins) {
            case 0xA4: {
                // A file missing from the map answers file-not-found and leaves the previous file
                // current.
                auto found = files.find(data);
                if (found == files.end()) {
                    return Sw(uicc ? 0x6A82 : 0x9404);
                }
                // Every select restarts the record cursor, so a later READ RECORD in current mode
                // starts again at record 1.
                current_ = data;
                cursor_ = 0;
                // A UICC select that asks for no response (P2 0C) simply succeeds and leaves
                // nothing for GET RESPONSE.
                if (uicc && p2 == 0x0C) {
                    return Sw(0x9000);
                }
                pending_ = found->second.selectAnswer;
                // The low byte carries the response length: the 22-byte DF status gives 9F16,
                // which the connector then fetches with A0 C0 00 00 16.
                return Sw((uicc ? 0x6100 : 0x9F00) | pending_.size());
            }
            case 0xC0:
                // Returns at most P3 bytes of the last select's answer; the buffer is kept, so it
                // can be fetched again.
                return Ok(pending_.substr(0, p3));
            case 0xF2:
                // STATUS returns the current file's select answer; Current() uses map operator[],
                // so before any select it inserts and returns an empty file.
                return Ok(Current().selectAnswer);
            case 0xB0: {
                if (Refused()) {
                    return Sw(uicc ? 0x6982 : 0x9804);
                }
                // The top bit of P1 is dropped, and P1 P2 form the offset, so 01 FE is 510. An
                // offset past the end is refused, while a length that runs past the end is cut by
                // substr.
                const std::size_t offset = (p1 & 0x7F) * 256 + p2;
                if (offset > Current().content.size()) {
                    return Sw(0x6B00);
                }
                return Ok(Current().content.substr(offset, p3));
            }
            case 0xD6: {
                ByteString& content = Current().content;
                const std::size_t offset = (p1 & 0x7F) * 256 + p2;
                // Unlike a read, a write must fit inside the content or it is refused whole.
                if (offset + data.size() > content.size()) {
                    return Sw(0x6B00);
                }
                content.replace(offset, data.size(), data);
                return Sw(0x9000);
            }
            case 0xB2: {
                if (Refused()) {
                    return Sw(uicc ? 0x6982 : 0x9804);
                }
                // With P2 02 the record after the cursor is read. With P1 0 and any other P2,
                // record 1 is read and the cursor is set there. Otherwise P1 is the absolute
                // record number.
                int record = p1;
                if (p2 == 0x02) {
                    record = ++cursor_;
                } else if (p1 == 0) {
                    record = cursor_ = 1;
                }
                // Listed failing records, and numbers outside 1..count, answer record-not-found.
                if (failingRecords.count(record) || record < 1 ||
                    record > static_cast<int>(Current().records.size())) {
                    return Sw(uicc ? 0x6A83 : 0x9402);
                }
                return Ok(Current().records[record - 1]);
            }
            case 0xDC:
                // UPDATE RECORD takes only absolute numbers and replaces the record with the data,
                // whatever its length.
                if (p1 < 1 || p1 > Current().records.size()) {
                    return Sw(uicc ? 0x6A83 : 0x9402);
                }
                Current().records[p1 - 1] = data;
                return Sw(0x9000);
            case 0x20:
                // Any VERIFY carrying the stored PIN succeeds whatever P2 names, and the verified
                // state is never reset.
                if (data == pin1) {
                    pin1Verified_ = true;
                    return Sw(0x9000);
                }
                // With three tries, the third wrong PIN answers 9840. Earlier ones answer 63Cx
                // with the tries left on UICC, or 9804 on GSM.
                if (--pin1Tries <= 0) {
                    return Sw(0x9840);
                }
                return Sw(uicc ? 0x63C0 | pin1Tries : 0x9804);
            default:
                // Any other instruction is answered as not supported.
                return Sw(0x6D00);
        }
    }

private:
    // A status word goes out as two big-endian bytes; the mask keeps only its low 16 bits.
    static Answer Sw(std::size_t sw) { return {SCARD_S_SUCCESS, WordToBytes(sw & 0xFFFF)}; }
    // Appends 90 00 to the data, as a successful T=0 response ends.
    static Answer Ok(const ByteString& data) { return {SCARD_S_SUCCESS, data + Hex("90 00")}; }
    File& Current() { return files[current_]; }
    // Only reads check needsPin1; updates ignore it.
    bool Refused() { return Current().needsPin1 && !pin1Verified_; }

    // Identifier of the selected file; it stays empty until the first successful select.
    ByteString current_;
    // Answer of the last select that asked for a response, kept for GET RESPONSE.
    ByteString pending_;
    // Number of the last record read through the cursor; a select sets it back to 0.
    int cursor_ = 0;
    bool pin1Verified_ = false;
};

// GSM 11.11 status of an EF: size, identifier, access byte (read/update), structure and
// record length.
ByteString GsmEfStatus(const std::string& size, const std::string& id, const std::string& access,
                       const std::string& structure, const std::string& recordLength) {
    // Fills the 15 bytes of a GSM EF response: RFU, size, identifier, type 04, RFU, the access
    // byte, two further access bytes, status 01, a data length of 02, structure and record length.
    // The cases read the access byte's high nibble as the read condition and its low nibble as the
    // update condition.
    return Hex("00 00 " + size + " " + id + " 04 00 " + access + " 00 00 01 02 " + structure + " " +
               recordLength);
}

// GSM 11.11 status of the MF or a DF: free memory, identifier, type, characteristics byte 14,
// file counts and the four secret-code status bytes.
const char* const kGsmDfStatus =
    "00 00 12 34 7F 20 02 00 00 00 00 00 09 B5 03 0C 04 00 83 8A 02 0A";

// Renders every TFileInfo field as text, so that one EXPECT_EQ compares them all and a failure
// prints each field.
std::string Describe(const TFileInfo& f) {
    return "type=" + std::to_string(f.FileType) + " id=" + BytesToHex(f.FileId) +
           " rules=" + BytesToHex(f.AccessRules) + " struct=" + std::to_string(f.FileStruct) +
           " size=" + std::to_string(f.FileSize) + " rec=" + std::to_string(f.RecordLen) +
           " n=" + std::to_string(f.NumRecords) + " read=" + std::to_string(f.ReadCond) +
           " write=" + std::to_string(f.WriteCond) + " app=" + BytesToHex(f.AppId) +
           " free=" + std::to_string(f.BytesFree) + " df=" + std::to_string(f.NumDFiles) +
           " ef=" + std::to_string(f.NumEFiles) + " codes=" + std::to_string(f.NumCodes) +
           " chv1on=" + std::to_string(f.Chv1Enable) + " tries=" + std::to_string(f.Chv1Tries) +
           "/" + std::to_string(f.Chv1UTries) + "/" + std::to_string(f.Chv2Tries) + "/" +
           std::to_string(f.Chv2UTries) + " clock=" + std::to_string(f.ClockStop);
}

class SimLayerTest : public testing::Test {
protected:
    // The connector is built over the fake API with a null QObject, and reader 0 is chosen before
    // Connect. The card responder is installed only after Connect, so the fake card sees only the
    // test body's APDUs. The progress and PIN-request handlers record every call the connector
    // makes to them.
    void SetUp() override {
        connector = std::make_unique<TPCSCConnector>(nullptr, api);
        ASSERT_TRUE(connector->Init());
        connector->SetUseReaderNum(0);
        ASSERT_TRUE(connector->Connect());
        api.responder = [this](const ByteString& apdu) { return card.Respond(apdu); };
        // Stored as the file identifier in hex, a colon and the record number, for example 6F3A:2.
        connector->OnProgress = [this](QObject*, const std::string& accessed, int recNo) {
            progress.push_back(accessed + ":" + std::to_string(recNo));
        };
        // onPinAsked lets a test act on the request, for example by verifying the PIN, before the
        // connector goes on.
        connector->OnChvNeeded = [this](QObject*, TNeededPIN pin) {
            pinsAsked.push_back(pin);
            if (onPinAsked) {
                onPinAsked(pin);
            }
        };
    }

    void UseClass(TCardClass cardClass) {
        connector->SetCardClass(cardClass);
        // Only the UICC-based classes make the fake answer with UICC status words; every other
        // class gets GSM ones.
        card.uicc = cardClass == ccUicc || cardClass == ccUSim || cardClass == ccTSim;
    }

    // Every answer is this status word.
    void AnswerAlways(const std::string& sw) {
        // Replaces the fake card: every APDU now gets this same answer, which may be empty.
        api.responder = [answer = Hex(sw)](const ByteString&) {
            return Answer(SCARD_S_SUCCESS, answer);
        };
    }

    std::size_t SentCount() const { return api.Transmits().size(); }

    // The APDUs sent since the first `from` ones, in spaced hex.
    std::vector<std::string> Sent(std::size_t from = 0) const {
        std::vector<std::string> sent;
        const auto calls = api.Transmits();
        for (std::size_t i = from; i < calls.size(); ++i) {
            std::string text = BytesToHexText(calls[i].apdu, true, true);
            text.pop_back();
            sent.push_back(text);
        }
        return sent;
    }

    FakePcscApi api;
    SimCardFake card;
    std::unique_ptr<TPCSCConnector> connector;
    std::vector<std::string> progress;
    std::vector<TNeededPIN> pinsAsked;
    std::function<void(TNeededPIN)> onPinAsked;
};

// Each case switches the connector to a class, runs one command and expects exactly one APDU.
// Because every answer is a bare 90 00, no select asks for a GET RESPONSE.
TEST_F(SimLayerTest, CommandApdusOfBothCommandSets) {
    using Call = std::function<std::uint16_t(TPCSCConnector&)>;
    struct Case {
        TCardClass cardClass;
        const char* name;
        Call call;
        std::string apdu;
    };
    auto status = [](TPCSCConnector& c) {
        ByteString s;
        return c.CardCommandStatus(s);
    };
    auto select = [](std::uint16_t id) {
        return [id](TPCSCConnector& c) {
            ByteString s;
            return c.CardChangeDir(id, s);
        };
    };
    auto readBinary = [](TPCSCConnector& c) {
        ByteString d;
        return c.CardCommandReadBinary(0x1234, 0x20, d);
    };
    auto updateBinary = [](TPCSCConnector& c) {
        ByteString d = Hex("AB CD");
        return c.CardCommandUpdateBinary(0x0102, d);
    };
    auto readRecord = [](TPCSCConnector& c) {
        ByteString d;
        return c.CardCommandReadRecord(3, 0x1C, d);
    };
    auto updateRecord = [](TPCSCConnector& c) {
        ByteString d = Hex("01 02 03");
        return c.CardCommandUpdateRecord(2, d);
    };
    auto readCurrent = [](TPCSCConnector& c) {
        ByteString d;
        return c.CardCommandReadCurrentRecord(0x10, d);
    };
    auto readNext = [](TPCSCConnector& c) {
        ByteString d;
        return c.CardCommandReadNextRecord(0x10, d);
    };
    auto verify = [](TNeededPIN pin, std::string value) {
        return [pin, value](TPCSCConnector& c) { return c.CardVerifyChv(pin, value); };
    };
    auto change = [](TPCSCConnector& c) { return c.CardChangeChv(npPIN1, "1234", "87654321"); };
    auto unblock = [](TNeededPIN puk) {
        return [puk](TPCSCConnector& c) { return c.CardUnblockChv(puk, "12345678", "0000"); };
    };
    const std::string pin1234 = "31 32 33 34 FF FF FF FF";
    const std::string unblockData = "31 32 33 34 35 36 37 38 30 30 30 30 FF FF FF FF";
    // GSM commands use class A0 and UICC ones class 00, with STATUS as 80 and no Le on UICC.
    // Records are read by number with P2 04, the current record with P1 0 and the next one with P2
    // 02. PINs are reduced to their digits and padded with FF to eight bytes; change and unblock
    // send 16 bytes, old then new. For unblock, P2 for PUK1 is 00 on GSM and TSIM but 01 on UICC
    // and USIM, and P2 for PUK2 is 02 everywhere. A Janus or UICC select of the MF asks for no
    // response (P2 0C).
    const Case cases[] = {
        {ccGsmSim, "status", status, "A0 F2 00 00 16"},
        {ccGsmSim, "select", select(0x7F20), "A0 A4 00 00 02 7F 20"},
        {ccGsmSim, "select MF", select(0x3F00), "A0 A4 00 00 02 3F 00"},
        {ccGsmSim, "read binary", readBinary, "A0 B0 12 34 20"},
        {ccGsmSim, "update binary", updateBinary, "A0 D6 01 02 02 AB CD"},
        {ccGsmSim, "read record", readRecord, "A0 B2 03 04 1C"},
        {ccGsmSim, "update record", updateRecord, "A0 DC 02 04 03 01 02 03"},
        {ccGsmSim, "read current", readCurrent, "A0 B2 00 04 10"},
        {ccGsmSim, "read next", readNext, "A0 B2 00 02 10"},
        {ccGsmSim, "verify PIN1", verify(npPIN1, "1234"), "A0 20 00 01 08 " + pin1234},
        {ccGsmSim, "verify PIN2, stray characters", verify(npPIN2, " 12a3 4"),
         "A0 20 00 02 08 " + pin1234},
        {ccGsmSim, "change PIN1", change, "A0 24 00 01 10 " + pin1234 + " 38 37 36 35 34 33 32 31"},
        {ccGsmSim, "unblock PUK1", unblock(npPUK1), "A0 2C 00 00 10 " + unblockData},
        {ccGsmSim, "unblock PUK2", unblock(npPUK2), "A0 2C 00 02 10 " + unblockData},
        {ccJanus, "select MF", select(0x3F00), "00 A4 00 0C 02 3F 00"},
        {ccUicc, "status", status, "80 F2 00 00"},
        {ccUicc, "select", select(0x6F07), "00 A4 00 04 02 6F 07"},
        {ccUicc, "select MF", select(0x3F00), "00 A4 00 0C 02 3F 00"},
        {ccUicc, "read binary", readBinary, "00 B0 12 34 20"},
        {ccUicc, "update binary", updateBinary, "00 D6 01 02 02 AB CD"},
        {ccUicc, "read record", readRecord, "00 B2 03 04 1C"},
        {ccUicc, "update record", updateRecord, "00 DC 02 04 03 01 02 03"},
        {ccUicc, "read current", readCurrent, "00 B2 00 04 10"},
        {ccUicc, "read next", readNext, "00 B2 00 02 10"},
        {ccUicc, "verify PIN1", verify(npPIN1, "1234"), "00 20 00 01 08 " + pin1234},
        {ccUicc, "change PIN1", change, "00 24 00 01 10 " + pin1234 + " 38 37 36 35 34 33 32 31"},
        {ccUicc, "unblock PUK1", unblock(npPUK1), "00 2C 00 01 10 " + unblockData},
        {ccUSim, "unblock PUK1", unblock(npPUK1), "00 2C 00 01 10 " + unblockData},
        {ccTSim, "unblock PUK1", unblock(npPUK1), "00 2C 00 00 10 " + unblockData},
        {ccUicc, "unblock PUK2", unblock(npPUK2), "00 2C 00 02 10 " + unblockData},
    };
    AnswerAlways("90 00");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " on class " + std::to_string(c.cardClass));
        connector->SetCardClass(c.cardClass);
        const std::size_t before = SentCount();
        EXPECT_EQ(c.call(*connector), 0x9000);
        EXPECT_EQ(Sent(before), std::vector<std::string>{c.apdu});
    }
}

TEST_F(SimLayerTest, GsmSelectTakesTheFileStatusByGetResponse) {
    UseClass(ccGsmSim);
    card.files[Hex("7F 20")].selectAnswer = Hex(kGsmDfStatus);
    ByteString status;
    // The 9F16 answer makes the connector send GET RESPONSE for 0x16 bytes. The fetched status is
    // returned, kept as LastStatus, decoded into LastFileInfo and reported as progress with record
    // 0.
    EXPECT_EQ(connector->CardChangeDir(0x7F20, status), 0x9000);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"A0 A4 00 00 02 7F 20", "A0 C0 00 00 16"}));
    EXPECT_EQ(status, Hex(kGsmDfStatus));
    EXPECT_EQ(connector->LastStatus(), Hex(kGsmDfStatus));
    EXPECT_EQ(connector->CurrentFile(), Hex("7F 20"));
    EXPECT_EQ(connector->LastFileInfo().FileType, ftDedicated);
    EXPECT_EQ(progress, std::vector<std::string>{"7F20:0"});

    // A file the card does not have leaves nothing current.
    EXPECT_EQ(connector->CardChangeDir(Hex("6F 99"), status), 0x9404);
    EXPECT_EQ(connector->CurrentFile(), ByteString());
    EXPECT_EQ(connector->LastStatus(), ByteString());
    // A failed select also resets LastFileInfo to a default TFileInfo.
    EXPECT_EQ(Describe(connector->LastFileInfo()), Describe(TFileInfo{}));
}

TEST_F(SimLayerTest, StatusCommandKeepsOrClearsTheCurrentFile) {
    UseClass(ccGsmSim);
    card.files[Hex("7F 20")].selectAnswer = Hex(kGsmDfStatus);
    ByteString status;
    ASSERT_EQ(connector->CardChangeDir(0x7F20, status), 0x9000);
    ByteString answer;
    // STATUS returns the current DF's status and leaves the current file as it was.
    EXPECT_EQ(connector->CardCommandStatus(answer), 0x9000);
    EXPECT_EQ(answer, Hex(kGsmDfStatus));
    EXPECT_EQ(connector->CurrentFile(), Hex("7F 20"));
    EXPECT_EQ(connector->LastStatus(), Hex(kGsmDfStatus));

    AnswerAlways("6F 00");
    answer.clear();
    // An error answer to STATUS clears LastStatus and resets LastFileInfo.
    EXPECT_EQ(connector->CardCommandStatus(answer), 0x6F00);
    EXPECT_EQ(connector->LastStatus(), ByteString());
    EXPECT_EQ(Describe(connector->LastFileInfo()), Describe(TFileInfo{}));
}

TEST_F(SimLayerTest, LongTransparentFilesAreReadInChunks) {
    struct Case {
        int size;
        std::vector<std::string> reads;
    };
    // READ BINARY carries at most 255 (FF) bytes. For 256 bytes a second one-byte read goes to 00
    // FF. For 600 bytes the reads are 255 at 0, 255 at 0x00FF, and the remaining 90 (5A) at
    // 0x01FE.
    const Case cases[] = {
        {255, {"A0 B0 00 00 FF"}},
        {256, {"A0 B0 00 00 FF", "A0 B0 00 FF 01"}},
        {600, {"A0 B0 00 00 FF", "A0 B0 00 FF FF", "A0 B0 01 FE 5A"}},
    };
    UseClass(ccGsmSim);
    std::uint16_t id = 0x6F01;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // Each size gets a new identifier counting up from 0x6F02, so the files of earlier cases
        // stay untouched.
        const std::string idText = BytesToHexText(WordToBytes(++id));
        SimCardFake::File& file = card.files[WordToBytes(id)];
        // The size field of the status tells CardReadFile how many bytes to read; access byte 00
        // lets the read go ahead without a PIN.
        file.selectAnswer =
            GsmEfStatus(BytesToHexText(WordToBytes(c.size)), idText, "00", "00", "00");
        for (int i = 0; i < c.size; ++i) {
            // Byte i holds i*7, wrapping, so a chunk read from the wrong offset would change the
            // data.
            file.content.push_back(static_cast<char>(i * 7));
        }
        const std::size_t before = SentCount();
        ByteString status;
        ByteString data;
        EXPECT_EQ(connector->CardReadFile(WordToBytes(id), status, data), 0x9000);
        EXPECT_EQ(data, file.content);
        auto sent = Sent(before);
        ASSERT_GE(sent.size(), 2u);
        sent.erase(sent.begin(), sent.begin() + 2);  // the select and its GET RESPONSE
        EXPECT_EQ(sent, c.reads);
    }
}

TEST_F(SimLayerTest, AChunkThatFailsEndsTheReadWithNoData) {
    UseClass(ccGsmSim);
    int reads = 0;
    // The first read returns 255 bytes and the second answers 6700. Only these two APDUs go out,
    // so the failure stops the third chunk, and the bytes already read are not returned.
    api.responder = [&reads](const ByteString&) {
        return Answer(SCARD_S_SUCCESS,
                      ++reads == 2 ? Hex("67 00") : ByteString(255, '\x11') + Hex("90 00"));
    };
    // Filled in advance so the test shows that the output is cleared on failure.
    ByteString data = "stale";
    EXPECT_EQ(connector->CardCommandReadBinary(0, 600, data), 0x6700);
    EXPECT_EQ(data, ByteString());
    EXPECT_EQ(SentCount(), 2u);
}

TEST_F(SimLayerTest, RefusedInputsSendNothing) {
    using Call = std::function<std::uint16_t(TPCSCConnector&)>;
    struct Case {
        const char* name;
        Call call;
        std::uint16_t status;
    };
    auto read = [](int offset, int length) {
        return [=](TPCSCConnector& c) {
            ByteString d;
            return c.CardCommandReadBinary(offset, length, d);
        };
    };
    auto update = [](int offset) {
        return [=](TPCSCConnector& c) {
            ByteString d = Hex("AB");
            return c.CardCommandUpdateBinary(offset, d);
        };
    };
    // Offsets must lie in 0..32767 and lengths must not be negative, and every chunk is checked
    // before anything is sent: 600 bytes at 32700 are refused because the second chunk would start
    // at 32955. Codes over eight digits, a PUK where a PIN belongs and the reverse give 6B00, and
    // the lower-level commands answer 6F00 for the wrong kind of code. None of these sends an APDU
    // or changes either PIN state.
    const Case cases[] = {
        {"read at 32768", read(32768, 1), 0x6B00},
        {"read at -1", read(-1, 1), 0x6B00},
        {"read of a negative length", read(0, -1), 0x6B00},
        {"chunk past 32767", read(32700, 600), 0x6B00},
        {"update at 32768", update(32768), 0x6B00},
        {"update at -1", update(-1), 0x6B00},
        {"verify with 9 digits",
         [](TPCSCConnector& c) { return c.CardVerifyChv(npPIN1, "123456789"); }, 0x6B00},
        {"change to 9 digits",
         [](TPCSCConnector& c) { return c.CardChangeChv(npPIN2, "1234", "123456789"); }, 0x6B00},
        {"unblock with 9 digits",
         [](TPCSCConnector& c) { return c.CardUnblockChv(npPUK1, "123456789", "1234"); }, 0x6B00},
        {"9-byte verify command",
         [](TPCSCConnector& c) { return c.CardCommandVerifyChv(npPIN1, ByteString(9, '1')); },
         0x6B00},
        {"verify of a PUK", [](TPCSCConnector& c) { return c.CardVerifyChv(npPUK1, "1234"); },
         0x6B00},
        {"change of a PUK", [](TPCSCConnector& c) { return c.CardChangeChv(npPUK2, "1", "2"); },
         0x6B00},
        {"unblock of a PIN", [](TPCSCConnector& c) { return c.CardUnblockChv(npPIN1, "1", "2"); },
         0x6B00},
        {"verify command of a PUK",
         [](TPCSCConnector& c) { return c.CardCommandVerifyChv(npPUK1, Hex("31 32")); }, 0x6F00},
        {"unblock command of a PIN",
         [](TPCSCConnector& c) { return c.CardCommandUnblockChv(npUPIN, "1", "2"); }, 0x6F00},
    };
    UseClass(ccGsmSim);
    AnswerAlways("90 00");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(*connector), c.status);
        EXPECT_EQ(SentCount(), 0u);
        EXPECT_EQ(connector->Chv1State, csNotPresented);
        EXPECT_EQ(connector->Chv2State, csNotPresented);
    }
    // The last offset a command can carry is still sent.
    ByteString data;
    EXPECT_EQ(connector->CardCommandReadBinary(32767, 1, data), 0x9000);
    // Offset 32767 fills P1 P2 as 7F FF.
    EXPECT_EQ(Sent(), std::vector<std::string>{"A0 B0 7F FF 01"});
}

TEST_F(SimLayerTest, UpdateBinaryStaysInsideTheFile) {
    UseClass(ccGsmSim);
    SimCardFake::File& file = card.files[Hex("6F 07")];
    file.selectAnswer = GsmEfStatus("02 58", "6F 07", "00", "00", "00");  // 600 bytes
    file.content = ByteString(600, '\0');
    ByteString data = Hex("01 02 03 04");
    // The size 600 from the status limits the write: four bytes at 598 are cut to two and sent as
    // A0 D6 02 56 02.
    EXPECT_EQ(connector->CardUpdateBinary(Hex("6F 07"), 598, data), 0x9000);
    // Sent(2) skips the select and its GET RESPONSE.
    EXPECT_EQ(Sent(2), std::vector<std::string>{"A0 D6 02 56 02 01 02"});
    EXPECT_EQ(file.content.substr(596), Hex("00 00 01 02"));

    // An offset at or past the file size, or a negative one, is refused before anything is sent.
    for (int offset : {600, 601, -1}) {
        SCOPED_TRACE(offset);
        const std::size_t before = SentCount();
        data = Hex("01");
        EXPECT_EQ(connector->CardUpdateBinary(Hex("6F 07"), offset, data), 0x6B00);
        EXPECT_EQ(SentCount(), before);
    }

    // Over 255 bytes the write goes in chunks.
    const std::size_t before = SentCount();
    data = ByteString(300, '\x5A');
    EXPECT_EQ(connector->CardUpdateBinary(Hex("6F 07"), 0, data), 0x9000);
    const auto sent = Sent(before);
    ASSERT_EQ(sent.size(), 2u);
    // The second chunk starts at 255 (00 FF) and carries the last 45 (2D) bytes; the byte after
    // the 300 written stays zero.
    EXPECT_EQ(sent[0].substr(0, 14), "A0 D6 00 00 FF");
    EXPECT_EQ(sent[1].substr(0, 14), "A0 D6 00 FF 2D");
    EXPECT_EQ(file.content.substr(0, 301), ByteString(300, '\x5A') + '\0');
}

TEST_F(SimLayerTest, GsmFileStatusDecodes) {
    struct Case {
        const char* name;
        ByteString status;
        TFileInfo info;
    };
    // The DF status gives free memory 0x1234, 3 DFs, 12 EFs and 4 codes, and the code bytes 83 8A
    // 02 0A give tries of 3, 10, 2 and 10 from their low nibbles. The characteristics byte B5
    // gives Chv1Enable false and csHighPref. An EF's record count is its size divided by its
    // record length, as in 280/28 = 10, 65/13 = 5 and 32/4 = 8, and it stays 0 when the length is
    // 0. A status shorter than its full layout gives only the type and identifier.
    const Case cases[] = {
        {"DF", Hex(kGsmDfStatus),
         TFileInfo{.FileType = ftDedicated,
                   .FileId = Hex("7F 20"),
                   .BytesFree = 0x1234,
                   .NumDFiles = 3,
                   .NumEFiles = 12,
                   .NumCodes = 4,
                   .Chv1Enable = false,
                   .Chv1Tries = 3,
                   .Chv2Tries = 2,
                   .Chv1UTries = 10,
                   .Chv2UTries = 10,
                   .ClockStop = csHighPref}},
        {"MF, too short for its details", Hex("00 00 12 34 3F 00 01 00 00 00 00 00 09 B5"),
         TFileInfo{.FileType = ftMaster, .FileId = Hex("3F 00")}},
        {"linear fixed EF", GsmEfStatus("01 18", "6F 3A", "12", "01", "1C"),
         TFileInfo{.FileType = ftElementary,
                   .FileId = Hex("6F 3A"),
                   .FileStruct = fsLinearFixed,
                   .FileSize = 280,
                   .RecordLen = 28,
                   .NumRecords = 10,
                   .ReadCond = acChv1,
                   .WriteCond = acChv2}},
        {"cyclic EF", GsmEfStatus("00 41", "6F 13", "3F", "03", "0D"),
         TFileInfo{.FileType = ftElementary,
                   .FileId = Hex("6F 13"),
                   .FileStruct = fsCyclic,
                   .FileSize = 65,
                   .RecordLen = 13,
                   .NumRecords = 5,
                   .ReadCond = acRfu,
                   .WriteCond = acNever}},
        {"transparent EF", GsmEfStatus("00 0A", "2F E2", "04", "00", "00"),
         TFileInfo{.FileType = ftElementary,
                   .FileId = Hex("2F E2"),
                   .FileStruct = fsTransparent,
                   .FileSize = 10,
                   .ReadCond = acAlways,
                   .WriteCond = acAdm}},
        {"record EF with record length 0", GsmEfStatus("00 20", "6F 3B", "EE", "01", "00"),
         TFileInfo{.FileType = ftElementary,
                   .FileId = Hex("6F 3B"),
                   .FileStruct = fsLinearFixed,
                   .FileSize = 32,
                   .ReadCond = acAdm,
                   .WriteCond = acAdm}},
        {"EF of an unknown structure", GsmEfStatus("00 20", "6F 3C", "00", "02", "04"),
         TFileInfo{.FileType = ftElementary,
                   .FileId = Hex("6F 3C"),
                   .FileStruct = fsUnknown,
                   .FileSize = 32,
                   .RecordLen = 4,
                   .NumRecords = 8,
                   .ReadCond = acAlways,
                   .WriteCond = acAlways}},
        {"EF too short for its details", Hex("00 00 00 20 6F 3D 04 00 00"),
         TFileInfo{.FileType = ftElementary, .FileId = Hex("6F 3D")}},
    };
    std::vector<std::string> logs;
    // Captures log calls so the test can show that valid statuses log nothing.
    connector->OnLogMessage = [&](QObject*, const std::string& location, const std::string& status,
                                  const std::string& data) {
        logs.push_back(location + "|" + status + "|" + data);
    };
    // The GSM and Janus classes decode the GSM layout alike.
    for (TCardClass cardClass : {ccGsmSim, ccJanus}) {
        connector->SetCardClass(cardClass);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            TFileInfo info;
            info.FileSize = 99;  // cleared first
            connector->DecodeFileStatus(c.status, info);
            EXPECT_EQ(Describe(info), Describe(c.info));
        }
    }
    EXPECT_EQ(logs, std::vector<std::string>{});

    // A type it does not know is logged whether or not debugging is on.
    TFileInfo info;
    // Type byte 07 is none of the types 01, 02 and 04 that the cases use.
    connector->DecodeFileStatus(Hex("00 00 00 20 6F 3D 07"), info);
    EXPECT_EQ(logs, std::vector<std::string>{
                        "GetCardAttr|Error|Problem with FileStatus : 00 00 00 20 6F 3D 07 "});
    EXPECT_EQ(info.FileType, ftUnknown);

    // Without a SIM class nothing is decoded.
    connector->SetCardClass(ccUnknown);
    // With ccUnknown the DF status is not decoded, and info ends equal to a default TFileInfo.
    connector->DecodeFileStatus(Hex(kGsmDfStatus), info);
    EXPECT_EQ(Describe(info), Describe(TFileInfo{}));
}

TEST_F(SimLayerTest, UiccFcpTemplateDecodes) {
    struct Case {
        const char* name;
        std::string fcp;
        TFileInfo info;
        TCardVoltage voltage;
    };
    // Descriptor 42 means linear fixed with record length 001C and 0A records, 41 transparent, 46
    // cyclic and 78 a DF without structure. Tag 80 sets the size only when it has two bytes. 8B
    // puts the rule file identifier 6F 06 in AccessRules. A5 with 80 sets clock stop and voltage.
    // C6 counts its 83 key references, 3 and 2 here, and both cases find PIN1 disabled. A one-byte
    // identifier, a short access rule or a template not tagged 62 is ignored without logging, and
    // the length form 81 04 is accepted.
    const Case cases[] = {
        {"linear fixed EF",
         "62 1C 82 05 42 21 00 1C 0A 83 02 6F 3A A5 03 80 01 71 8A 01 05 8B 03 6F 06 02 80 02 "
         "01 18",
         TFileInfo{.FileType = ftElementary,
                   .FileId = Hex("6F 3A"),
                   .AccessRules = Hex("6F 06"),
                   .FileStruct = fsLinearFixed,
                   .FileSize = 280,
                   .RecordLen = 28,
                   .NumRecords = 10,
                   .ClockStop = csNoPref},
         vc18Volt},
        {"transparent EF", "62 0E 82 02 41 21 83 02 2F E2 80 02 00 0A 88 00",
         TFileInfo{.FileType = ftElementary,
                   .FileId = Hex("2F E2"),
                   .FileStruct = fsTransparent,
                   .FileSize = 10},
         vcUnknown},
        {"cyclic EF with a long file size", "62 0C 82 05 46 21 00 0D 05 80 03 00 00 41",
         TFileInfo{
             .FileType = ftElementary, .FileStruct = fsCyclic, .RecordLen = 13, .NumRecords = 5},
         vcUnknown},
        {"ADF with its PIN status",
         "62 24 82 02 78 21 83 02 7F FF 84 07 A0 00 00 00 87 10 02 A5 03 80 01 24 "
         "C6 0C 90 01 40 83 01 01 83 01 81 83 01 0A",
         TFileInfo{.FileType = ftDedicated,
                   .FileId = Hex("7F FF"),
                   .FileStruct = fsNone,
                   .AppId = Hex("A0 00 00 00 87 10 02"),
                   .NumCodes = 3,
                   .Chv1Enable = false,
                   .ClockStop = csOnlyHigh},
         vc30Volt},
        {"PIN1 as the second key reference", "62 0B C6 09 90 01 80 83 01 81 83 01 01",
         TFileInfo{.NumCodes = 2, .Chv1Enable = false}, vcUnknown},
        {"two-byte length", "62 81 04 83 02 6F 07", TFileInfo{.FileId = Hex("6F 07")}, vcUnknown},
        {"identifier of one byte", "62 03 83 01 6F", TFileInfo{}, vcUnknown},
        {"access rule too short", "62 04 8B 02 6F 06", TFileInfo{}, vcUnknown},
        {"not an FCP template", "6F 04 83 02 6F 07", TFileInfo{}, vcUnknown},
    };
    std::vector<std::string> logs;
    auto logInto = [&](QObject*, const std::string& location, const std::string& status,
                       const std::string& data) {
        logs.push_back(location + "|" + status + "|" + data);
    };
    for (TCardClass cardClass : {ccUicc, ccUSim, ccTSim}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " on class " + std::to_string(cardClass));
            TPCSCConnector fresh(nullptr, api);  // the voltage starts unknown
            fresh.OnLogMessage = logInto;
            fresh.SetCardClass(cardClass);
            TFileInfo info;
            fresh.DecodeFileStatus(Hex(c.fcp), info);
            EXPECT_EQ(Describe(info), Describe(c.info));
            EXPECT_EQ(fresh.CardVoltage(), c.voltage);
        }
    }
    EXPECT_EQ(logs, std::vector<std::string>{});
    connector->OnLogMessage = logInto;
    connector->SetCardClass(ccUicc);

    TFileInfo info;
    // A length in the 82 form is refused: the template is logged as a problem and the info stays
    // at its defaults.
    connector->DecodeFileStatus(Hex("62 82 00 04 83 02 6F 07"), info);
    EXPECT_EQ(logs, std::vector<std::string>{
                        "GetCardAttr|Error|Problem with FCP Template: 62 82 00 04 83 02 6F 07 "});
    EXPECT_EQ(Describe(info), Describe(TFileInfo{}));
}

TEST(SimAccessCondition, DecodesTheFirstMatchingBit) {
    // Bits are tested from the lowest: 03 gives never because bit 0 comes before bit 1, 06 gives
    // CHV1 and 18 gives CHVU. 10 and 20 both mean ADM, 40 is unknown, and no bit at all means
    // always.
    const std::pair<std::uint32_t, TAccessCondition> cases[] = {
        {0x00, acAlways}, {0x01, acNever}, {0x03, acNever},   {0x02, acChv1},
        {0x06, acChv1},   {0x04, acChv2},  {0x08, acChvU},    {0x18, acChvU},
        {0x10, acAdm},    {0x20, acAdm},   {0x40, acUnknown},
    };
    for (const auto& [flags, condition] : cases) {
        EXPECT_EQ(DecodeAccessCondition(flags), condition) << flags;
    }
}

TEST_F(SimLayerTest, AccessCheckAsksForThePinOnlyWhenItCanHelp) {
    struct Case {
        TAccessCondition needed;
        TChvState chv1;
        TChvState chv2;
        bool allowed;
        std::vector<TNeededPIN> asked;
    };
    // Unknown conditions pass, so the card can judge. CHV1 passes once it is verified or disabled,
    // but a disabled CHV2 is still asked for. Blocked or refused codes deny without asking, as do
    // conditions that no PIN can meet. Otherwise the PIN is requested, and access is denied unless
    // the handler changed the state.
    const Case cases[] = {
        {acUnknown, csNotPresented, csNotPresented, true, {}},
        {acAlways, csBlocked, csBlocked, true, {}},
        {acChv1, csChvOk, csNotPresented, true, {}},
        {acChv1, csChvDisabled, csNotPresented, true, {}},
        {acChv1, csBlocked, csChvOk, false, {}},
        {acChv1, csChvRefused, csChvOk, false, {}},
        {acChv1, csNotPresented, csChvOk, false, {npPIN1}},
        {acChv1, csChvNotOk, csChvOk, false, {npPIN1}},
        {acChv1, csNotAvailable, csChvOk, false, {npPIN1}},
        {acChv2, csNotPresented, csChvOk, true, {}},
        {acChv2, csChvOk, csChvDisabled, false, {npPIN2}},
        {acChv2, csChvOk, csNotPresented, false, {npPIN2}},
        {acChv2, csChvOk, csBlocked, false, {}},
        {acChv2, csChvOk, csChvRefused, false, {}},
        {acChvU, csChvOk, csChvOk, false, {}},
        {acRfu, csChvOk, csChvOk, false, {}},
        {acAdm, csChvOk, csChvOk, false, {}},
        {acNever, csChvOk, csChvOk, false, {}},
        {acProt, csChvOk, csChvOk, false, {}},
        {acExtAuth, csChvOk, csChvOk, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.needed) + "/" + std::to_string(c.chv1) + "/" +
                     std::to_string(c.chv2));
        connector->Chv1State = c.chv1;
        connector->Chv2State = c.chv2;
        pinsAsked.clear();
        EXPECT_EQ(connector->CardCheckAccess(c.needed), c.allowed);
        EXPECT_EQ(pinsAsked, c.asked);
    }

    // A handler that verifies the PIN grants the access it was asked for.
    connector->Chv1State = csNotPresented;
    // The handler runs inside CardCheckAccess, which then finds Chv1State already at csChvOk.
    onPinAsked = [this](TNeededPIN) { connector->Chv1State = csChvOk; };
    EXPECT_TRUE(connector->CardCheckAccess(acChv1));
}

TEST_F(SimLayerTest, PinStatesFollowTheCardsAnswer) {
    using Call = std::function<std::uint16_t(TPCSCConnector&)>;
    struct Case {
        const char* name;
        Call call;
        std::string answer;
        TChvState chv1;
        TChvState chv2;
    };
    auto verify = [](TNeededPIN pin) {
        return [pin](TPCSCConnector& c) { return c.CardVerifyChv(pin, "1234"); };
    };
    auto change = [](TNeededPIN pin) {
        return [pin](TPCSCConnector& c) { return c.CardChangeChv(pin, "1234", "4321"); };
    };
    auto unblock = [](TNeededPIN puk) {
        return [puk](TPCSCConnector& c) { return c.CardUnblockChv(puk, "12345678", "1234"); };
    };
    // A wrong PIN gives csChvNotOk whether GSM answers 9804 or UICC answers 63Cx, and 9840 blocks
    // it. No answer at all returns 6F00 and counts as wrong. A wrong PUK on GSM (9804) leaves PIN1
    // blocked, while the UICC answer 63C1 marks it not OK. Only the PIN that the command concerns
    // changes.
    const Case cases[] = {
        {"verify PIN1 right", verify(npPIN1), "90 00", csChvOk, csNotPresented},
        {"verify PIN1 blocked", verify(npPIN1), "98 40", csBlocked, csNotPresented},
        {"verify PIN1 wrong (GSM)", verify(npPIN1), "98 04", csChvNotOk, csNotPresented},
        {"verify PIN1 wrong (UICC)", verify(npPIN1), "63 C2", csChvNotOk, csNotPresented},
        {"verify PIN1 without an answer", verify(npPIN1), "", csChvNotOk, csNotPresented},
        {"verify PIN2 right", verify(npPIN2), "90 00", csNotPresented, csChvOk},
        {"change PIN1 right", change(npPIN1), "90 00", csChvOk, csNotPresented},
        {"change PIN2 blocked", change(npPIN2), "98 40", csNotPresented, csBlocked},
        {"change PIN2 wrong", change(npPIN2), "98 04", csNotPresented, csChvNotOk},
        {"unblock PIN1 right", unblock(npPUK1), "90 00", csChvOk, csNotPresented},
        {"unblock PIN1 wrong", unblock(npPUK1), "98 04", csBlocked, csNotPresented},
        {"unblock PIN1 blocked", unblock(npPUK1), "98 40", csBlocked, csNotPresented},
        {"unblock PIN1 wrong (UICC)", unblock(npPUK1), "63 C1", csChvNotOk, csNotPresented},
        {"unblock PIN2 right", unblock(npPUK2), "90 00", csNotPresented, csChvOk},
    };
    UseClass(ccGsmSim);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connector->Chv1State = csNotPresented;
        connector->Chv2State = csNotPresented;
        AnswerAlways(c.answer);
        // The expected result is the answer read as a big-endian word.
        const std::uint16_t expected =
            c.answer.empty() ? 0x6F00 : static_cast<std::uint16_t>(BytesToInteger(Hex(c.answer)));
        EXPECT_EQ(c.call(*connector), expected);
        EXPECT_EQ(connector->Chv1State, c.chv1);
        EXPECT_EQ(connector->Chv2State, c.chv2);
    }
}

class SimGsmFilesTest : public SimLayerTest {
protected:
    void SetUp() override {
        SimLayerTest::SetUp();
        UseClass(ccGsmSim);
        // 7F10 is a DF. 6F3A is linear fixed with three 4-byte records, read always and update
        // CHV2. 6F44 is cyclic with three 2-byte records. 2FE2 is transparent, read CHV1 and
        // update ADM, and the fake card also demands PIN1 for it. 6F3B declares records of length
        // 0, and 6F46 is a 4-byte transparent file.
        card.files[Hex("7F 10")].selectAnswer = Hex(kGsmDfStatus);
        SimCardFake::File& adn = card.files[Hex("6F 3A")];
        adn.selectAnswer = GsmEfStatus("00 0C", "6F 3A", "02", "01", "04");
        adn.records = {Hex("01 01 01 01"), Hex("02 02 02 02"), Hex("03 03 03 03")};
        SimCardFake::File& lnd = card.files[Hex("6F 44")];
        lnd.selectAnswer = GsmEfStatus("00 06", "6F 44", "00", "03", "02");
        lnd.records = {Hex("0A 0A"), Hex("0B 0B"), Hex("0C 0C")};
        SimCardFake::File& iccid = card.files[Hex("2F E2")];
        iccid.selectAnswer = GsmEfStatus("00 04", "2F E2", "1E", "00", "00");
        iccid.content = Hex("98 76 54 32");
        iccid.needsPin1 = true;
        card.files[Hex("6F 3B")].selectAnswer = GsmEfStatus("00 20", "6F 3B", "00", "01", "00");
        SimCardFake::File& spn = card.files[Hex("6F 46")];
        spn.selectAnswer = GsmEfStatus("00 04", "6F 46", "00", "00", "00");
        spn.content = Hex("41 42 43 44");
    }
};

TEST_F(SimGsmFilesTest, RecordsAreReadTopDownWithFillerForAFailedRecord) {
    card.failingRecords = {2};
    ByteString status;
    ByteString data;
    // The record count comes from size 0C over length 04. Record 2 fails, its place is filled with
    // FF for the record length, and the overall result stays 9000.
    EXPECT_EQ(connector->CardReadFile(Hex("6F 3A"), status, data), 0x9000);
    EXPECT_EQ(data, Hex("01 01 01 01 FF FF FF FF 03 03 03 03"));
    EXPECT_EQ(status, GsmEfStatus("00 0C", "6F 3A", "02", "01", "04"));
    EXPECT_EQ(Sent(2),
              (std::vector<std::string>{"A0 B2 01 04 04", "A0 B2 02 04 04", "A0 B2 03 04 04"}));
    // Progress reports the file with record 0 at the select, then each record number as it is
    // read.
    EXPECT_EQ(progress, (std::vector<std::string>{"6F3A:0", "6F3A:1", "6F3A:2", "6F3A:3"}));

    // The file is current now: no second select, and the data is appended to.
    card.failingRecords.clear();
    const std::size_t before = SentCount();
    EXPECT_EQ(connector->CardReadRecordsTopDown(Hex("6F 3A"), status, data), 0x9000);
    EXPECT_EQ(data.size(), 24u);
    EXPECT_EQ(data.substr(12), Hex("01 01 01 01 02 02 02 02 03 03 03 03"));
    EXPECT_EQ(Sent(before).size(), 3u);
}

TEST_F(SimGsmFilesTest, CyclicRecordsAreReadFromTheCurrentOne) {
    ByteString status;
    ByteString data;
    // A cyclic file is read as the current record (P1 0, P2 04) and then NEXT (P2 02) until the
    // count of 3 is reached; the fake card maps these reads to records 1, 2 and 3.
    EXPECT_EQ(connector->CardReadFile(Hex("6F 44"), status, data), 0x9000);
    EXPECT_EQ(data, Hex("0A 0A 0B 0B 0C 0C"));
    EXPECT_EQ(Sent(2),
              (std::vector<std::string>{"A0 B2 00 04 02", "A0 B2 00 02 02", "A0 B2 00 02 02"}));
    // Unlike the linear read, progress gives only three entries, 0 to 2, for three records.
    EXPECT_EQ(progress, (std::vector<std::string>{"6F44:0", "6F44:1", "6F44:2"}));
}

TEST_F(SimGsmFilesTest, OperationsRefuseTheWrongFile) {
    using Call = std::function<std::uint16_t(TPCSCConnector&, ByteString&)>;
    struct Case {
        const char* name;
        const char* file;
        Call call;
        std::uint16_t status;
        ByteString data;
    };
    auto readFile = [](TPCSCConnector& c, ByteString& data) {
        ByteString status;
        return c.CardReadFile(c.CurrentFile(), status, data);
    };
    // Each file is selected first, then the call must fail without sending an APDU: a DF or a file
    // of the wrong structure gives 6981, and a record length of 0 gives 6B00. Only the DF read
    // clears the output; the others leave it as given.
    const Case cases[] = {
        {"read of a DF", "7F 10", readFile, 0x6981, ""},
        {"cyclic read of a linear file", "6F 3A",
         [](TPCSCConnector& c, ByteString& data) {
             ByteString status;
             return c.CardReadRecordsCyclic(Hex("6F 3A"), status, data);
         },
         0x6981, "stale"},
        {"transparent read of a linear file", "6F 3A",
         [](TPCSCConnector& c, ByteString& data) {
             ByteString status;
             return c.CardReadTransparentFile(Hex("6F 3A"), status, data);
         },
         0x6981, "stale"},
        {"binary update of a linear file", "6F 3A",
         [](TPCSCConnector& c, ByteString& data) {
             // With CHV2 marked verified, the update condition of 6F3A is met, so the access check
             // does not answer first.
             c.Chv2State = csChvOk;
             return c.CardUpdateBinary(Hex("6F 3A"), 0, data);
         },
         0x6981, "stale"},
        {"record update of a transparent file", "6F 46",
         [](TPCSCConnector& c, ByteString& data) {
             return c.CardUpdateRecord(Hex("6F 46"), 1, data);
         },
         0x6981, "stale"},
        {"records of a file with record length 0", "6F 3B", readFile, 0x6B00, "stale"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByteString status;
        ASSERT_EQ(connector->CardChangeDir(Hex(c.file), status), 0x9000);
        const std::size_t before = SentCount();
        ByteString data = "stale";
        EXPECT_EQ(c.call(*connector, data), c.status);
        EXPECT_EQ(data, c.data);
        EXPECT_EQ(SentCount(), before);
    }

    // A file that cannot be selected.
    ByteString status;
    ByteString data = "stale";
    // The GSM select answers 9404, so no GET RESPONSE follows, and the output is cleared.
    EXPECT_EQ(connector->CardReadFile(Hex("6F 99"), status, data), 0x9404);
    EXPECT_EQ(data, ByteString());
    EXPECT_EQ(Sent(SentCount() - 1), std::vector<std::string>{"A0 A4 00 00 02 6F 99"});
}

TEST_F(SimGsmFilesTest, AFileBehindPin1AsksForIt) {
    ByteString status;
    ByteString data;
    // PIN1 has not been presented, so the handler is asked. It does nothing, and the read is
    // refused with 9804 before any READ BINARY.
    EXPECT_EQ(connector->CardReadFile(Hex("2F E2"), status, data), 0x9804);
    EXPECT_EQ(pinsAsked, std::vector<TNeededPIN>{npPIN1});
    EXPECT_EQ(data, ByteString());
    EXPECT_EQ(SentCount(), 2u);  // the select only

    // The handler verifies PIN1, and the read goes on.
    pinsAsked.clear();
    // Verifying from inside the handler lets the same CardReadFile go on. The file is still
    // current, so no second select is sent.
    onPinAsked = [this](TNeededPIN pin) { connector->CardVerifyChv(pin, "1234"); };
    EXPECT_EQ(connector->CardReadFile(Hex("2F E2"), status, data), 0x9000);
    EXPECT_EQ(data, Hex("98 76 54 32"));
    EXPECT_EQ(pinsAsked, std::vector<TNeededPIN>{npPIN1});
    EXPECT_EQ(Sent(2), (std::vector<std::string>{"A0 20 00 01 08 31 32 33 34 FF FF FF FF",
                                                 "A0 B0 00 00 04"}));

    // The update condition is ADM: nothing to ask for.
    pinsAsked.clear();
    data = Hex("01");
    EXPECT_EQ(connector->CardUpdateBinary(Hex("2F E2"), 0, data), 0x9804);
    EXPECT_EQ(pinsAsked, std::vector<TNeededPIN>{});
}

TEST_F(SimGsmFilesTest, RecordUpdateFitsTheDataToTheRecord) {
    connector->Chv1State = csChvOk;
    ByteString data = Hex("05");
    // Updating 6F3A needs CHV2, which has not been presented, so PIN2 is asked for and the update
    // is refused.
    EXPECT_EQ(connector->CardUpdateRecord(Hex("6F 3A"), 2, data), 0x9804);
    EXPECT_EQ(pinsAsked, std::vector<TNeededPIN>{npPIN2});

    connector->Chv2State = csChvOk;
    const std::size_t before = SentCount();
    data = Hex("05");
    EXPECT_EQ(connector->CardUpdateRecord(Hex("6F 3A"), 2, data), 0x9000);
    data = Hex("06 06 06 06 06 06");
    EXPECT_EQ(connector->CardUpdateRecord(Hex("6F 3A"), 3, data), 0x9000);
    // Data is fitted to the record length of 4: short data is padded with FF and long data is cut.
    EXPECT_EQ(Sent(before), (std::vector<std::string>{"A0 DC 02 04 04 05 FF FF FF",
                                                      "A0 DC 03 04 04 06 06 06 06"}));
}

TEST_F(SimLayerTest, ExpectedGsmCardIsSelectedWhenItBecomesActive) {
    UseClass(ccGsmSim);
    ByteString status = Hex(kGsmDfStatus);
    // Index 13 is the fourteenth byte, the characteristics byte from which the connector takes the
    // voltage class.
    status[13] = '\x30';  // 1.8 V class
    card.files[Hex("7F 20")].selectAnswer = status;
    connector->ExpectCardClass = ccGsmSim;
    // Going from no state to present, with a GSM card expected, sets the class and selects 7F20,
    // whose status gives the voltage.
    connector->ProcessReaderState(0, SCARD_STATE_PRESENT);
    EXPECT_EQ(connector->CardClass(), ccGsmSim);
    EXPECT_EQ(connector->CardVoltage(), vc18Volt);
    EXPECT_EQ(connector->CurrentFile(), Hex("7F 20"));
    EXPECT_EQ(Sent(), (std::vector<std::string>{"A0 A4 00 00 02 7F 20", "A0 C0 00 00 16"}));
}

class SimAccessRulesTest : public SimLayerTest {
protected:
    void SetUp() override {
        SimLayerTest::SetUp();
        UseClass(ccUSim);
        // The rule file names its own first record.
        SimCardFake::File& arr = card.files[Hex("6F 06")];
        // Linear fixed with three 32-byte records; the record length becomes P3 of each rule read.
        arr.selectAnswer = Hex("62 10 82 05 42 21 00 20 03 83 02 6F 06 8B 03 6F 06 01");
        arr.records = {
            // read: always; update: ADM
            Hex("80 01 01 90 00 80 01 02 A4 06 83 01 0A 95 01 08") + ByteString(16, '\xFF'),
            // read: PIN1; update: PIN2 or ADM
            Hex("80 01 01 A4 06 83 01 01 95 01 08 80 01 02 A0 10 A4 06 83 01 81 95 01 08 A4 06 83 "
                "01 0A 95 01 08"),
            // update only: read is never allowed
            Hex("80 01 02 90 00") + ByteString(27, '\xFF'),
        };
        // 6F07 points at rule record 2 and 6F08 at record 3.
        card.files[Hex("6F 07")].selectAnswer =
            Hex("62 11 82 02 41 21 83 02 6F 07 8B 03 6F 06 02 80 02 00 09");
        card.files[Hex("6F 08")].selectAnswer =
            Hex("62 11 82 02 41 21 83 02 6F 08 8B 03 6F 06 03 80 02 00 21");
        // Pairs of security environment and record: the first pair counts.
        card.files[Hex("6F 09")].selectAnswer =
            Hex("62 14 82 02 41 21 83 02 6F 09 8B 06 6F 06 01 01 00 02 80 02 00 01");
        // Record 7 lies past the three records of the rule file.
        card.files[Hex("6F 0A")].selectAnswer =
            Hex("62 11 82 02 41 21 83 02 6F 0A 8B 03 6F 06 07 80 02 00 01");
    }
};

TEST_F(SimAccessRulesTest, RulesAreReadOnceAndGiveTheConditions) {
    ByteString status;
    // The first select reads all three rule records, then selects the file again so that it stays
    // current and takes its conditions from record 2.
    EXPECT_EQ(connector->CardChangeDir(Hex("6F 07"), status), 0x9000);
    EXPECT_EQ(Sent(), (std::vector<std::string>{
                          "00 A4 00 04 02 6F 07", "00 C0 00 00 13",  // the file
                          "00 A4 00 04 02 6F 06", "00 C0 00 00 12",  // its rule file
                          "00 B2 01 04 20", "00 B2 02 04 20", "00 B2 03 04 20",
                          "00 A4 00 04 02 6F 07", "00 C0 00 00 13",  // the file again
                      }));
    EXPECT_EQ(connector->CurrentFile(), Hex("6F 07"));
    // The update rule is an OR (A0) of PIN2 and ADM, and it gives CHV2.
    EXPECT_EQ(connector->LastFileInfo().ReadCond, acChv1);
    EXPECT_EQ(connector->LastFileInfo().WriteCond, acChv2);
    ASSERT_EQ(connector->AccessRules().size(), 3u);

    struct Case {
        const char* file;
        TAccessCondition read;
        TAccessCondition write;
    };
    // A mode with no rule in its record, such as read in record 3, gives never, and a record past
    // the table gives never for both modes.
    const Case cases[] = {
        {"6F 08", acNever, acAlways},
        {"6F 09", acAlways, acAdm},
        {"6F 0A", acNever, acNever},  // a record past the table
        {"6F 06", acAlways, acAdm},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::size_t before = SentCount();
        EXPECT_EQ(connector->CardChangeDir(Hex(c.file), status), 0x9000);
        EXPECT_EQ(Sent(before).size(), 2u);  // the rules are not read again
        EXPECT_EQ(connector->LastFileInfo().ReadCond, c.read);
        EXPECT_EQ(connector->LastFileInfo().WriteCond, c.write);
    }

    // A new card brings its own rules.
    connector->ProcessReaderState(SCARD_STATE_PRESENT, SCARD_STATE_EMPTY);
    // After the reader went from present to empty, the rules read from the old card are gone.
    EXPECT_TRUE(connector->AccessRules().empty());
}

TEST_F(SimAccessRulesTest, UnreadableRulesLeaveTheCardToJudge) {
    card.failingRecords = {1, 2, 3};
    ByteString status;
    // With every rule record failing, the select still succeeds and the file is selected again. No
    // rules are kept, and the conditions stay unknown so the card can judge.
    EXPECT_EQ(connector->CardChangeDir(Hex("6F 07"), status), 0x9000);
    EXPECT_TRUE(connector->AccessRules().empty());
    EXPECT_EQ(connector->LastFileInfo().ReadCond, acUnknown);
    EXPECT_EQ(connector->CurrentFile(), Hex("6F 07"));

    // The next select tries the rules again.
    card.failingRecords.clear();
    EXPECT_EQ(connector->CardChangeDir(Hex("6F 07"), status), 0x9000);
    EXPECT_EQ(connector->AccessRules().size(), 3u);
    EXPECT_EQ(connector->LastFileInfo().ReadCond, acChv1);
}

}  // namespace
}  // namespace mirun

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/capture/card/reader/SmartCardReaderTestSupport.h"
#include "tests/support/ScriptedPcsc.h"

namespace mirun {
namespace {

using namespace std::chrono_literals;
using test::ApduExchange;
using test::ExpectedFixtureRecord;
using test::FixtureCard;
using test::HexBytes;
using test::PumpEventsFor;
using test::PumpEventsUntil;
using test::ReaderEvents;
using test::ScriptedPcsc;
using test::SpacedHex;
using test::ThaiIdCardScript;

// The field reads of a full read, each followed by its GET RESPONSE (header + the length).
struct FieldRead {
    const char* command;
    const char* length;
};
const FieldRead kFieldReads[] = {
    {"80 B0 00 04 02 00 0D", "0D"},  // citizen ID
    {"80 B0 00 11 02 00 64", "64"},  // Thai name
    {"80 B0 00 75 02 00 64", "64"},  // English name
    {"80 B0 00 D9 02 00 08", "08"},  // birth date
    {"80 B0 00 E1 02 00 01", "01"},  // sex
    {"80 B0 00 F6 02 00 64", "64"},  // issuing office
    {"80 B0 01 67 02 00 08", "08"},  // issue date
    {"80 B0 01 6F 02 00 08", "08"},  // expiry date
    {"80 B0 15 79 02 00 64", "64"},  // address
};

struct ExpectedTrace {
    bool cardVersion = true;
    const char* fieldGetResponse = "00 C0 00 00";
    // Photo blocks the read asks for; each of them but the last one sent also gets its GET
    // RESPONSE when photoGetResponses says so.
    int photoBlocks = 21;
    bool photoGetResponses = true;
};

std::vector<std::string> Commands(const ExpectedTrace& expected) {
    std::vector<std::string> commands{"00 A4 04 00 08 A0 00 00 00 54 48 00 01"};
    if (expected.cardVersion) {
        commands.push_back("80 B0 00 00 02 00 04");
    }
    for (const FieldRead& read : kFieldReads) {
        commands.push_back(read.command);
        commands.push_back(std::string(expected.fieldGetResponse) + " " + read.length);
    }
    for (int block = 0; block < expected.photoBlocks; ++block) {
        const int offset = 0x017B + 0xFE * block;
        const int length = block == 20 ? 0x26 : 0xFE;
        commands.push_back(SpacedHex(ByteString{'\x80', '\xB0', static_cast<char>(offset >> 8),
                                                static_cast<char>(offset & 0xFF), '\x02', '\x00',
                                                static_cast<char>(length)}));
        if (expected.photoGetResponses) {
            // The photo's GET RESPONSE is the same whatever the ATR.
            commands.push_back("00 C0 00 00 " +
                               SpacedHex(ByteString(1, static_cast<char>(length))));
        }
    }
    return commands;
}

std::vector<std::string> CommandsOf(const std::vector<ApduExchange>& trace) {
    std::vector<std::string> commands;
    for (const ApduExchange& exchange : trace) {
        commands.push_back(SpacedHex(exchange.command));
    }
    return commands;
}

// The reader on a scripted reader: the card goes in, the reader starts and reads it.
class ThaiIdCardScriptedReadTest : public testing::Test {
protected:
    void SetUp() override {
        reader_ = std::make_unique<TSmartCardReaderThread>(pcsc_);
        events_.Hook(*reader_);
    }

    // The read's record; the card's trace is in Trace().
    SmartCardResultRecord Read(const ThaiIdCardScript& script, bool picture) {
        pcsc_.InsertCard(FixtureCard(script));
        reader_->CanReadPicture = picture;
        EXPECT_TRUE(reader_->Start());
        EXPECT_TRUE(PumpEventsUntil([this] { return events_.Count("done") > 0; }));
        reader_->Stop();
        return events_.reads.empty() ? SmartCardResultRecord() : events_.reads.front();
    }
    std::vector<std::string> TraceCommands() const { return CommandsOf(pcsc_.Trace()); }

    ScriptedPcsc pcsc_;
    std::unique_ptr<TSmartCardReaderThread> reader_;
    ReaderEvents events_;
};

TEST_F(ThaiIdCardScriptedReadTest, FullReadSendsTheExactCommandSequence) {
    EXPECT_EQ(Read({}, true), ExpectedFixtureRecord());
    EXPECT_EQ(TraceCommands(), Commands({}));
    EXPECT_EQ(SpacedHex(pcsc_.Trace().front().answer), "61 0A");
    EXPECT_TRUE(events_.Logged("Vendor Card ATR : 3B 68 00 00 00 73 C8 40 12 00 90 00 "));
    EXPECT_EQ(events_.order, (std::vector<std::string>{"insert", "done"}));
}

TEST_F(ThaiIdCardScriptedReadTest, Atr3B67SwitchesTheFieldGetResponseOnly) {
    ThaiIdCardScript script;
    script.atr3B67 = true;
    EXPECT_EQ(Read(script, true), ExpectedFixtureRecord());
    ExpectedTrace expected;
    expected.fieldGetResponse = "00 C0 00 01";
    EXPECT_EQ(TraceCommands(), Commands(expected));
}

TEST_F(ThaiIdCardScriptedReadTest, SelectAnsweredWithDataSkipsTheCardVersionRead) {
    ThaiIdCardScript script;
    script.selectAnswer = HexBytes("84 08 A0 00 00 00 54 48 00 01 90 00");
    EXPECT_EQ(Read(script, false), ExpectedFixtureRecord(false));
    ExpectedTrace expected;
    expected.cardVersion = false;
    expected.photoBlocks = 0;
    EXPECT_EQ(TraceCommands(), Commands(expected));
}

TEST_F(ThaiIdCardScriptedReadTest, SixCeeAnswerIsFollowedByGetResponseWithItsLength) {
    ThaiIdCardScript script;
    script.moreDataSw1 = 0x6C;
    // Only 61xx means "more data" for a photo block: the first 6C block ends the photo.
    EXPECT_EQ(Read(script, true), ExpectedFixtureRecord(false));
    ExpectedTrace expected;
    expected.photoBlocks = 1;
    expected.photoGetResponses = false;
    EXPECT_EQ(TraceCommands(), Commands(expected));
    EXPECT_EQ(SpacedHex(pcsc_.Trace()[2].answer), "6C 0D");
}

TEST_F(ThaiIdCardScriptedReadTest, WithoutCanReadPictureNoPhotoCommandIsSent) {
    EXPECT_EQ(Read({}, false), ExpectedFixtureRecord(false));
    ExpectedTrace expected;
    expected.photoBlocks = 0;
    EXPECT_EQ(TraceCommands(), Commands(expected));
    EXPECT_FALSE(events_.Logged("Request Image Loop : 0"));
}

TEST_F(ThaiIdCardScriptedReadTest, CardAnsweringAtOnceIsReadWithoutGetResponse) {
    ThaiIdCardScript script;
    script.answersAtOnce = true;
    EXPECT_EQ(Read(script, true), ExpectedFixtureRecord());
    for (const std::string& command : TraceCommands()) {
        EXPECT_NE(command.substr(0, 5), "00 C0") << command;
    }
}

}  // namespace
}  // namespace mirun

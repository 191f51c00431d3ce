/*
 * Runs ReadThaiIdCard against the card model through ModelChannel, which numbers every transmitted
 * command from 1 and can make a given command fail or answer with chosen bytes. Each test picks
 * command numbers from the constants below, then checks whether the read completed, compares the
 * record with the fixture record after clearing what the fault should cost, and counts the
 * commands sent to show where the read stopped. The constants follow the command order of a full
 * T=0 read, so they must move if the reader changes that order.
 */
#include <map>
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "capture/card/thaiid/ThaiIdCardRead.h"
#include "tests/capture/card/reader/SmartCardReaderTestSupport.h"

namespace mirun {
namespace {

using test::ExpectedFixtureRecord;
using test::FixtureCard;
using test::HexBytes;
using test::SpacedHex;
using test::ThaiIdCardModel;
using test::ThaiIdCardScript;

// Commands of a full read of a T=0 card, numbered from 1: the SELECT, the card version, then
// each field's read and GET RESPONSE, then two for every photo block.
constexpr int kSelect = 1;
constexpr int kCardVersion = 2;
constexpr int kCidRead = 3;
constexpr int kCidGet = 4;
constexpr int kThaiNameRead = 5;
constexpr int kEnglishNameGet = 8;
constexpr int kBirthDateRead = 9;
constexpr int kSexRead = 11;
constexpr int kSexGet = 12;
constexpr int kIssuerRead = 13;
constexpr int kIssueDateRead = 15;
constexpr int kExpireDateGet = 18;
constexpr int kAddressRead = 19;
constexpr int kAddressGet = 20;
// The address GET RESPONSE is command 20, so photo block b is read by command 21 + 2b and fetched
// by 22 + 2b.
constexpr int kFirstPhotoCommand = 21;
// 20 commands before the photo plus 2 for each of the 21 photo blocks: 20 + 42 = 62.
constexpr int kFullReadCommands = 62;

// The card model behind the read, with transmissions failing or answers replaced on demand.
class ModelChannel final : public ThaiIdCardChannel {
public:
    explicit ModelChannel(ThaiIdCardModel card = FixtureCard()) : card_(std::move(card)) {
        // Powered on here so that the first Transmit reaches a live card rather than a removed or
        // unpowered one.
        card_.PowerOn();
    }

    // The command always goes to the model, even when its answer is then dropped or replaced, so
    // the model's state, such as data waiting for GET RESPONSE, moves on as it would on a real
    // card.
    std::optional<ByteString> Transmit(const ByteString& Apdu) override {
        ++sent;
        commands.push_back(SpacedHex(Apdu));
        std::optional<ByteString> answer = card_.Transmit(Apdu);
        // The failure test comes before the replacement, so a command listed in both fails.
        if (failAt.count(sent) != 0) {
            return std::nullopt;
        }
        if (const auto replaced = replace.find(sent); replaced != replace.end()) {
            return replaced->second;
        }
        return answer;
    }
    void Log(const std::string& Line) override { log.push_back(Line); }

    // Command numbers here and in replace are 1-based and compared with sent after it has been
    // incremented.
    std::set<int> failAt;
    std::map<int, ByteString> replace;
    int sent = 0;
    std::vector<std::string> commands;
    std::vector<std::string> log;

private:
    ThaiIdCardModel card_;
};

// Defaults to the T=0 card's ATR and to reading the photo.
ThaiIdCardReadResult Read(ModelChannel& channel, bool readPicture = true,
                          const ByteString& atr = test::ThaiIdCardAtr()) {
    return ReadThaiIdCard(channel, atr, readPicture);
}

TEST(ThaiIdCardModelReadTest, FullReadGivesEveryFieldAndThePhoto) {
    ModelChannel channel;
    const ThaiIdCardReadResult read = Read(channel);
    ASSERT_TRUE(read.Completed);
    EXPECT_EQ(read.Record, ExpectedFixtureRecord());
    EXPECT_EQ(channel.sent, kFullReadCommands);
    // The address field is padded on the card, and no NUL byte may reach the parsed text.
    EXPECT_EQ(read.Record.FullAddress.find('\0'), std::string::npos);
    // The first log line is the answer to the SELECT, the second entry after it holds the citizen
    // ID.
    EXPECT_EQ(channel.log.front(), "Result = 61 0A ");
    EXPECT_EQ(channel.log[2], "Result = 1101700230708");
    EXPECT_EQ(channel.log.back(), "Request Image Loop : 20");
}

// These commands cover the SELECT up to the birth date, mixing reads and GET RESPONSEs; any of
// them failing leaves the read incomplete.
TEST(ThaiIdCardModelReadTest, FailureUpToTheBirthDateEndsTheReadThere) {
    for (const int failing : {kSelect, kCardVersion, kCidRead, kCidGet, kThaiNameRead,
                              kEnglishNameGet, kBirthDateRead}) {
        ModelChannel channel;
        channel.failAt = {failing};
        EXPECT_FALSE(Read(channel).Completed) << "command " << failing;
        // The count equals the failing command's number, proving the reader sent nothing after it.
        EXPECT_EQ(channel.sent, failing) << "nothing is sent after the failure";
    }
}

TEST(ThaiIdCardModelReadTest, CitizenIdThatIsNotThirteenCharactersEndsTheRead) {
    test::ThaiIdCardFixture fixture = test::DefaultThaiIdCardFixture();
    // Nine characters instead of the thirteen the reader demands.
    fixture.citizenId = "110170023";
    ModelChannel shortId(ThaiIdCardModel(test::ThaiIdCardImage(fixture)));
    EXPECT_FALSE(Read(shortId).Completed);

    // A status word where the data belongs is no citizen ID either.
    ModelChannel statusOnly;
    // A bare 90 00 carries no data bytes at all.
    statusOnly.replace[kCidGet] = HexBytes("90 00");
    EXPECT_FALSE(Read(statusOnly).Completed);
}

// A fault after the birth date: with no answer the command fails, otherwise its answer is
// replaced; clear edits the expected record to what the fault should cost, and sent is how many
// commands the read then sends.
struct LaterFault {
    const char* name;
    int command;
    std::optional<ByteString> answer;  // nothing: the transmission fails
    void (*clear)(SmartCardResultRecord&);
    // A failed field read gets no GET RESPONSE.
    int sent = kFullReadCommands;
};

TEST(ThaiIdCardModelReadTest, LaterFaultLeavesOnlyItsOwnFieldEmpty) {
    const auto noAddress = [](SmartCardResultRecord& r) {
        // A failed address read empties all seven address values, not just the full address.
        r.FullAddress = r.AddrPart = r.MooPart = r.Road = "";
        r.TambolName = r.AmphurName = r.ProvinceName = "";
    };
    // A read that fails saves its GET RESPONSE, hence 61 commands; a bad GET answer still costs
    // none, hence the default 62. The issuer fault leaves the record unchanged.
    const LaterFault faults[] = {
        {"sex read fails", kSexRead, std::nullopt, [](SmartCardResultRecord& r) { r.sex = ""; },
         kFullReadCommands - 1},
        {"sex status word", kSexGet, HexBytes("6A 82"),
         [](SmartCardResultRecord& r) { r.sex = ""; }},
        {"sex empty answer", kSexGet, ByteString(), [](SmartCardResultRecord& r) { r.sex = ""; }},
        {"issuer fails", kIssuerRead, std::nullopt, [](SmartCardResultRecord&) {},
         kFullReadCommands - 1},
        {"issue date fails", kIssueDateRead, std::nullopt,
         [](SmartCardResultRecord& r) { r.IssueDate = 0; }, kFullReadCommands - 1},
        {"expiry data without 90 00", kExpireDateGet, HexBytes("32 35 37 30 30 31 31 34 62 82"),
         [](SmartCardResultRecord& r) { r.ExpireDate = 0; }},
        {"address read fails", kAddressRead, std::nullopt, noAddress, kFullReadCommands - 1},
        {"address status word", kAddressGet, HexBytes("69 85"), noAddress},
    };
    for (const LaterFault& fault : faults) {
        ModelChannel channel;
        // A present answer, even an empty one, is a replacement; only nullopt makes the
        // transmission fail.
        if (fault.answer) {
            channel.replace[fault.command] = *fault.answer;
        } else {
            channel.failAt = {fault.command};
        }
        const ThaiIdCardReadResult read = Read(channel);
        SmartCardResultRecord expected = ExpectedFixtureRecord();
        fault.clear(expected);
        EXPECT_TRUE(read.Completed) << fault.name;
        EXPECT_EQ(read.Record, expected) << fault.name;
        EXPECT_EQ(channel.sent, fault.sent) << fault.name;
    }
}

TEST(ThaiIdCardModelReadTest, PhotoWithAFailedBlockIsNoPhotoAtAll) {
    // Block 5's GET RESPONSE is command 21 + 10 + 1 = 32.
    const int block5Get = kFirstPhotoCommand + 2 * 5 + 1;
    ModelChannel failed;
    failed.failAt = {block5Get};
    const ThaiIdCardReadResult read = Read(failed);
    EXPECT_TRUE(read.Completed);
    EXPECT_EQ(read.Record, ExpectedFixtureRecord(false));
    // The read stops at command 32 yet still completes; the record equals the fixture without its
    // photo.
    EXPECT_EQ(failed.sent, block5Get) << "a photo with a hole is not worth the rest";

    ModelChannel unfinished;
    // Block 3's GET RESPONSE is command 21 + 6 + 1 = 28.
    const int block3Get = kFirstPhotoCommand + 2 * 3 + 1;
    // A full 254-byte block whose status is not 90 00 also throws the photo away.
    unfinished.replace[block3Get] = ByteString(254, 'x') + HexBytes("62 82");
    EXPECT_TRUE(Read(unfinished).Record.PersonPictureJPEGString.empty());

    ModelChannel shortBlock;
    // A block of 200 bytes with 90 00 is too short, and again no photo is kept.
    shortBlock.replace[block3Get] = ByteString(200, 'x') + HexBytes("90 00");
    EXPECT_TRUE(Read(shortBlock).Record.PersonPictureJPEGString.empty());
}

// On a card that answers at once, photo block 1 starts with byte 0x61 of the photo, which the
// reader must keep as data and not take for a more-data status.
TEST(ThaiIdCardModelReadTest, CardAnsweringAtOnceKeepsBlocksThatBeginWith0x61) {
    ThaiIdCardScript script;
    script.answersAtOnce = true;
    ModelChannel channel(FixtureCard(script));
    const ThaiIdCardReadResult read = Read(channel, true, test::ThaiIdCardAtrT1());
    ASSERT_TRUE(read.Completed);
    ASSERT_EQ(static_cast<unsigned char>(test::FixturePhotoJpeg()[254]), 0x61);
    EXPECT_EQ(read.Record, ExpectedFixtureRecord());
    // The SELECT, the card version, nine field reads and 21 photo reads.
    EXPECT_EQ(channel.sent, 2 + 9 + 21) << "no GET RESPONSE at all";
}

TEST(ThaiIdCardModelReadTest, CardThatKeepsAnsweringMoreDataGivesNoCitizenId) {
    ThaiIdCardScript script;
    script.endlessMoreData = true;
    ModelChannel channel(FixtureCard(script));
    EXPECT_FALSE(Read(channel).Completed);
    // The reader sends one GET RESPONSE for the citizen ID, gets 61 again and gives up, so command
    // 4 is the last.
    EXPECT_EQ(channel.sent, kCidGet);
}

TEST(ThaiIdCardModelReadTest, WithoutThePictureNoPhotoCommandIsSent) {
    ModelChannel channel;
    const ThaiIdCardReadResult read = Read(channel, false);
    EXPECT_EQ(read.Record, ExpectedFixtureRecord(false));
    // Without the photo the read ends with the address GET RESPONSE, command 20.
    EXPECT_EQ(channel.sent, kAddressGet);
}

}  // namespace
}  // namespace mirun

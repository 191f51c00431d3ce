/*
 * Checks the fixture that builds a card image with every field at its offset, the JPEG placed in
 * its photo area, and the ThaiIdCardModel that answers APDUs from that image. The helpers build
 * the card's read command and ISO GET RESPONSE, and ReadField performs the two-step T=0 exchange:
 * the read announces the data with 61 and its length, then GET RESPONSE fetches it followed by 90
 * 00. The model tests cover Le handling, ISO status words for refused commands, forgetting the
 * applet on reset, and the behaviours a ThaiIdCardScript switches on, each set before the model is
 * built.
 */
#include <gtest/gtest.h>
#include <QImage>

#include "ApplicationSupport/text/CodePage874.h"
#include "tools/standin/card/ThaiIdCardFixture.h"
#include "tools/standin/card/ThaiIdCardLayout.h"
#include "tools/standin/card/ThaiIdCardModel.h"

namespace mirun::test {
namespace {

// SELECT by name with Lc 08 followed by the eight bytes of the applet's name.
const ByteString kSelect = HexBytes("00 A4 04 00 08 A0 00 00 00 54 48 00 01");
const ByteString kOk = HexBytes("90 00");

// Offset goes big-endian into P1 P2, then the byte 02 and a two-byte big-endian length; offset
// 0x0004 and length 13 give 80 B0 00 04 02 00 0D.
ByteString ReadCommand(std::size_t offset, std::size_t length) {
    return ByteString{'\x80',
                      '\xB0',
                      static_cast<char>(offset >> 8),
                      static_cast<char>(offset & 0xFF),
                      '\x02',
                      static_cast<char>(length >> 8),
                      static_cast<char>(length & 0xFF)};
}

// Only the low byte of le is sent, so 256 becomes 00, which the model reads as 256.
ByteString GetResponse(std::size_t le, std::uint8_t p2 = 0) {
    return ByteString{'\x00', '\xC0', '\x00', static_cast<char>(p2), static_cast<char>(le & 0xFF)};
}

std::string Answer(ThaiIdCardModel& card, const ByteString& command) {
    // A missing answer turns into the hex of the text "<gone>", which matches no expected status
    // word.
    return SpacedHex(card.Transmit(command).value_or("<gone>"));
}

// A field read the way a T=0 reader does it: the read, then GET RESPONSE for the data.
ByteString ReadField(ThaiIdCardModel& card, std::size_t offset, std::size_t length) {
    // The answer is dereferenced unchecked, and the 61 announcement carries the length in one
    // byte, so this helper is for lengths up to 255 on a card that is present.
    const ByteString announced = *card.Transmit(ReadCommand(offset, length));
    EXPECT_EQ(SpacedHex(announced), SpacedHex(ByteString{'\x61', static_cast<char>(length)}));
    const ByteString answer = *card.Transmit(GetResponse(length));
    // The last two bytes must be 90 00; the rest is the field's data.
    EXPECT_EQ(answer.substr(answer.size() - 2), kOk);
    return answer.substr(0, answer.size() - 2);
}

TEST(ThaiIdCardFixtureTest, ImagePutsEveryFieldAtItsOffsetPaddedLikeTheCard) {
    const ThaiIdCardFixture fixture = DefaultThaiIdCardFixture();
    const ByteString image = ThaiIdCardImage(fixture);
    ASSERT_EQ(image.size(), kThaiIdCardImageSize);
    // Pins the image size so the offsets in the layout and ReadPastTheEnd below stay in step.
    ASSERT_EQ(kThaiIdCardImageSize, 0x15DDu);

    const auto field = [&image](const ThaiIdCardField& place) {
        return image.substr(place.offset, place.length);
    };
    EXPECT_EQ(field(kCitizenIdField), "1101700230708");
    EXPECT_EQ(field(kBirthDateField), "25300115");
    EXPECT_EQ(field(kSexField), "1");
    EXPECT_EQ(field(kIssueDateField), "25620610");
    EXPECT_EQ(field(kExpireDateField), "25700114");
    const ByteString thaiName = Utf8ToCp874("นาย#สมชาย##ใจดี");
    // Code page 874 takes one byte per character, so the blanks fill the 100-byte field counted in
    // bytes.
    EXPECT_EQ(field(kThaiNameField), thaiName + std::string(100 - thaiName.size(), ' '));
    const ByteString address = Utf8ToCp874(fixture.address);
    EXPECT_EQ(field(kAddressField), address + std::string(100 - address.size(), ' '));
    // Compared with == to keep gtest from printing thousands of photo bytes on failure.
    EXPECT_TRUE(field(kPhotoField) == fixture.photo) << "the photo area differs";
}

TEST(ThaiIdCardFixtureTest, PhotoIsAValidJpegFillingThePhotoAreaWithA61AtBlockOne) {
    const ByteString& photo = FixturePhotoJpeg();
    ASSERT_EQ(photo.size(), kPhotoField.length);
    // The photo starts with the JPEG start-of-image marker FF D8 and ends with the end-of-image
    // marker FF D9.
    EXPECT_EQ(SpacedHex(photo.substr(0, 2)), "FF D8");
    EXPECT_EQ(SpacedHex(photo.substr(photo.size() - 2)), "FF D9");
    // Byte 254 opens photo block 1; the T=1 tests rely on this 0x61 posing as a more-data status.
    EXPECT_EQ(static_cast<unsigned char>(photo[kPhotoBlockSize]), 0x61);

    QImage decoded;
    // Qt must decode the bytes as a real JPEG, not merely find the markers.
    ASSERT_TRUE(decoded.loadFromData(reinterpret_cast<const uchar*>(photo.data()),
                                     static_cast<int>(photo.size()), "JPEG"));
    EXPECT_EQ(decoded.width(), 72);
    EXPECT_EQ(decoded.height(), 88);
}

TEST(ThaiIdCardFixtureTest, ShortPhotoIsZeroPaddedAndOversizedFieldsAreRefused) {
    ThaiIdCardFixture fixture = DefaultThaiIdCardFixture();
    fixture.photo = HexBytes("FF D8 FF D9");
    const ByteString area = ThaiIdCardPhotoArea(fixture);
    EXPECT_EQ(area.size(), kPhotoField.length);
    EXPECT_EQ(area.substr(0, 4), fixture.photo);
    // Everything after the four photo bytes is zero.
    EXPECT_EQ(area.find_first_not_of('\0', 4), std::string::npos);

    // Fourteen characters do not fit the thirteen-byte field, and building the image throws.
    fixture.citizenId = "11017002307080";
    EXPECT_THROW(ThaiIdCardImage(fixture), std::invalid_argument);
}

TEST(ThaiIdCardModelTest, FullT0ReadReturnsEveryFieldAndThePhotoInTwentyOneBlocks) {
    ThaiIdCardModel card;
    EXPECT_EQ(SpacedHex(card.Atr()), "3B 68 00 00 00 73 C8 40 12 00 90 00");
    EXPECT_FALSE(card.SpeaksT1());
    EXPECT_EQ(Answer(card, kSelect), "61 0A");
    // The select answer is ten bytes followed by 90 00, matching the 0A announced before it.
    EXPECT_EQ(Answer(card, GetResponse(0x0A)), "84 08 A0 00 00 00 54 48 00 01 90 00");

    const ByteString& image = card.Image();
    for (const ThaiIdCardField& field :
         {kCardVersionField, kCitizenIdField, kThaiNameField, kEnglishNameField, kBirthDateField,
          kSexField, kIssuerField, kIssueDateField, kExpireDateField, kAddressField}) {
        SCOPED_TRACE(field.offset);
        EXPECT_EQ(ReadField(card, field.offset, field.length),
                  image.substr(field.offset, field.length));
    }

    ByteString photo;
    for (std::size_t block = 0; block < kPhotoBlockCount; ++block) {
        // 20 blocks of kPhotoBlockSize bytes and a last block of 38.
        const std::size_t length = block + 1 < kPhotoBlockCount ? kPhotoBlockSize : 38;
        photo += ReadField(card, kPhotoField.offset + kPhotoBlockSize * block, length);
    }
    EXPECT_TRUE(photo == FixturePhotoJpeg()) << "the photo differs from the fixture";
    // The trace holds every command: the SELECT and its GET RESPONSE, two for each of the ten
    // fields and two for each of the 21 photo blocks, 64 in all.
    EXPECT_EQ(card.Trace().size(), 2u + 2 * 10 + 2 * kPhotoBlockCount);
}

TEST(ThaiIdCardModelTest, GetResponseHonoursLe) {
    ThaiIdCardModel card;
    card.Transmit(kSelect);
    card.Transmit(ReadCommand(kCitizenIdField.offset, 13));
    // Asking for more than waits gets 6C with the exact count, 0D, and the data stays waiting.
    EXPECT_EQ(Answer(card, GetResponse(0x20)), "6C 0D") << "more than waits";
    // Le 5 returns five bytes and 61 08 for the eight still waiting.
    EXPECT_EQ(Answer(card, GetResponse(0x05)), "31 31 30 31 37 61 08") << "less than waits";
    EXPECT_EQ(Answer(card, GetResponse(0x08)), "30 30 32 33 30 37 30 38 90 00");
    // Once all thirteen bytes are fetched nothing waits, and GET RESPONSE is refused.
    EXPECT_EQ(Answer(card, GetResponse(0x08)), "69 85") << "nothing waits any more";

    card.Transmit(ReadCommand(kCitizenIdField.offset, 13));
    card.Transmit(ReadCommand(kSexField.offset, 1));
    // A second read replaces the data left waiting by the first, so only the one-byte sex field
    // comes back.
    EXPECT_EQ(Answer(card, GetResponse(0x01)), "31 90 00") << "only the last read's data waits";
    card.Transmit(ReadCommand(kPhotoField.offset, 256));
    // 256 data bytes plus the two status bytes.
    EXPECT_EQ(card.Transmit(GetResponse(0))->size(), 258u) << "Le 00 asks for 256 bytes";
}

struct RefusedCommand {
    const char* name;
    // Whether the SELECT is sent before the command, for refusals that only arise with the applet
    // selected.
    bool selectFirst;
    const char* command;
    const char* status;
};

// Lets gtest print a parameter by its name in failure messages.
void PrintTo(const RefusedCommand& refused, std::ostream* out) {
    *out << refused.name;
}

class ThaiIdCardRefusalTest : public testing::TestWithParam<RefusedCommand> {};

TEST_P(ThaiIdCardRefusalTest, AnswersWithTheIsoStatusWord) {
    ThaiIdCardModel card;
    if (GetParam().selectFirst) {
        card.Transmit(kSelect);
    }
    EXPECT_EQ(Answer(card, HexBytes(GetParam().command)), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ThaiIdCardRefusalTest,
    testing::Values(RefusedCommand{"ShortApdu", true, "80 B0 00", "67 00"},
                    RefusedCommand{"UnknownInstruction", true, "80 CA 00 00 02 00 04", "6D 00"},
                    RefusedCommand{"UnknownClass", true, "A0 B0 00 04 02 00 0D", "6E 00"},
                    RefusedCommand{"StandardReadBinary", true, "00 B0 00 04 0D", "6E 00"},
                    RefusedCommand{"ReadBeforeSelect", false, "80 B0 00 04 02 00 0D", "69 86"},
                    RefusedCommand{"ReadPastTheEnd", true, "80 B0 15 79 02 00 65", "6B 00"},
                    RefusedCommand{"ReadWithLe", true, "80 B0 00 04 02 00 0D 0D", "67 00"},
                    RefusedCommand{"ReadOfNothing", true, "80 B0 00 04 02 00 00", "67 00"},
                    RefusedCommand{"OtherApplet", false, "00 A4 04 00 02 3F 00", "6A 82"},
                    RefusedCommand{"SelectByFileId", false, "00 A4 00 00 02 3F 00", "6A 86"},
                    RefusedCommand{"SelectLengthMismatch", false, "00 A4 04 00 08 A0 00", "67 00"},
                    RefusedCommand{"GetResponseP2OneOnAPlainCard", true, "00 C0 00 01 0A", "6B 00"},
                    RefusedCommand{"GetResponseWithNothingWaiting", false, "00 C0 00 00 0A",
                                   "69 85"}),
    [](const testing::TestParamInfo<RefusedCommand>& info) { return info.param.name; });

TEST(ThaiIdCardModelTest, ResetAndPowerCycleForgetTheSelectedApplet) {
    ThaiIdCardModel card;
    card.Transmit(kSelect);
    card.Reset();
    // After a reset a read answers as before any SELECT.
    EXPECT_EQ(Answer(card, ReadCommand(kSexField.offset, 1)), "69 86");
    card.Transmit(kSelect);
    card.PowerOff();
    card.PowerOn();
    EXPECT_EQ(Answer(card, ReadCommand(kSexField.offset, 1)), "69 86");
}

// The script function edits a default script, and the model is built from the default fixture
// image with it.
ThaiIdCardModel ScriptedCard(void (*script)(ThaiIdCardScript&)) {
    ThaiIdCardScript chosen;
    script(chosen);
    return ThaiIdCardModel(ThaiIdCardImage(DefaultThaiIdCardFixture()), chosen);
}

TEST(ThaiIdCardScriptTest, NotAThaiIdCardRefusesTheAppletAndEveryRead) {
    ThaiIdCardModel card = ScriptedCard([](ThaiIdCardScript& s) { s.notThaiIdCard = true; });
    EXPECT_EQ(Answer(card, kSelect), "6A 82");
    // The applet never got selected, so reads are refused as before a SELECT.
    EXPECT_EQ(Answer(card, ReadCommand(kCitizenIdField.offset, 13)), "69 86");
}

TEST(ThaiIdCardScriptTest, Atr3B67CardAlsoTakesGetResponseWithP2One) {
    ThaiIdCardModel card = ScriptedCard([](ThaiIdCardScript& s) { s.atr3B67 = true; });
    EXPECT_EQ(SpacedHex(card.Atr()).substr(0, 5), "3B 67");
    card.Transmit(kSelect);
    card.Transmit(ReadCommand(kSexField.offset, 1));
    EXPECT_EQ(Answer(card, GetResponse(1, 0x01)), "31 90 00");
    card.Transmit(ReadCommand(kSexField.offset, 1));
    // The same card still takes GET RESPONSE with P2 00.
    EXPECT_EQ(Answer(card, GetResponse(1, 0x00)), "31 90 00");
}

TEST(ThaiIdCardScriptTest, T1CardAnswersWithTheDataAtOnceEvenWhenItBeginsWith61) {
    ThaiIdCardModel card = ScriptedCard([](ThaiIdCardScript& s) { s.answersAtOnce = true; });
    EXPECT_TRUE(card.SpeaksT1());
    const ByteString atr = card.Atr();
    // The low nibble of the ATR's third byte, TD1, gives the protocol.
    EXPECT_EQ(static_cast<unsigned char>(atr[2]) & 0x0F, 1) << "TD1 offers T=1";
    char check = 0;
    // The XOR of every ATR byte after the first, the TCK included, must come to zero.
    for (std::size_t i = 1; i < atr.size(); ++i) {
        check = static_cast<char>(check ^ atr[i]);
    }
    EXPECT_EQ(check, 0) << "the TCK closes the ATR";

    // A T=1 card returns its answer with 90 00 at once and announces nothing with 61.
    EXPECT_EQ(Answer(card, kSelect), "90 00");
    EXPECT_EQ(Answer(card, ReadCommand(kSexField.offset, 1)), "31 90 00");
    const ByteString block1 =
        *card.Transmit(ReadCommand(kPhotoField.offset + kPhotoBlockSize, kPhotoBlockSize));
    ASSERT_EQ(block1.size(), kPhotoBlockSize + 2);
    EXPECT_EQ(static_cast<unsigned char>(block1[0]), 0x61);
    EXPECT_EQ(block1.substr(kPhotoBlockSize), kOk);
    // The data already came with the read, so nothing waits for GET RESPONSE.
    EXPECT_EQ(Answer(card, GetResponse(0x0D)), "69 85");
}

TEST(ThaiIdCardScriptTest, EndlessCardAnswersGetResponseWith61ForEver) {
    ThaiIdCardModel card = ScriptedCard([](ThaiIdCardScript& s) { s.endlessMoreData = true; });
    card.Transmit(kSelect);
    EXPECT_EQ(Answer(card, ReadCommand(kCitizenIdField.offset, 13)), "61 0D");
    // Forty rounds stand for "for ever": the card never hands over the data.
    for (int round = 0; round < 40; ++round) {
        ASSERT_EQ(Answer(card, GetResponse(0x0D)), "61 0D") << round;
    }
}

TEST(ThaiIdCardScriptTest, SixCCardAnnouncesDataWith6CAndStillDeliversIt) {
    ThaiIdCardModel card = ScriptedCard([](ThaiIdCardScript& s) { s.moreDataSw1 = 0x6C; });
    card.Transmit(kSelect);
    EXPECT_EQ(Answer(card, ReadCommand(kCitizenIdField.offset, 13)), "6C 0D");
    // Although the read announced the data with 6C, GET RESPONSE with Le 0D still delivers all
    // thirteen bytes and 90 00.
    EXPECT_EQ(Answer(card, GetResponse(0x0D)), "31 31 30 31 37 30 30 32 33 30 37 30 38 90 00");
}

TEST(ThaiIdCardScriptTest, SelectAnswerCanBeReplaced) {
    ThaiIdCardModel card = ScriptedCard(
        [](ThaiIdCardScript& s) { s.selectAnswer = HexBytes("6F 03 84 01 01 90 00"); });
    EXPECT_EQ(Answer(card, kSelect), "6F 03 84 01 01 90 00");
    // The replaced answer does not stop the applet from being selected, so reads are served.
    EXPECT_EQ(Answer(card, ReadCommand(kSexField.offset, 1)), "61 01") << "the applet is selected";
}

TEST(ThaiIdCardScriptTest, RemovedAfterTheNthCommandAnswersNothingMore) {
    ThaiIdCardModel card = ScriptedCard([](ThaiIdCardScript& s) { s.removeAfterApdus = 2; });
    EXPECT_EQ(Answer(card, kSelect), "61 0A");
    EXPECT_FALSE(card.Removed());
    // The second command is still answered in full, and only then does the card count as removed.
    EXPECT_EQ(Answer(card, ReadCommand(kCitizenIdField.offset, 13)), "61 0D");
    EXPECT_TRUE(card.Removed());
    EXPECT_FALSE(card.Transmit(GetResponse(0x0D)).has_value());
    ASSERT_EQ(card.Trace().size(), 3u);
    // The unanswered third command is still traced, with an empty answer.
    EXPECT_TRUE(card.Trace()[2].answer.empty());
}

TEST(ThaiIdCardScriptTest, MuteCardHasNoAtrAndAnswersNothing) {
    ThaiIdCardModel card = ScriptedCard([](ThaiIdCardScript& s) { s.mute = true; });
    EXPECT_TRUE(card.Atr().empty());
    EXPECT_FALSE(card.Transmit(kSelect).has_value());
}

}  // namespace
}  // namespace mirun::test

/*
 * Reads one Thai ID card through a ThaiIdCardChannel: a SELECT, then each field by the card's own
 * read command and, when asked, the photo in fixed blocks, the bytes parsed into a
 * SmartCardResultRecord. Each ReadThaiIdCard call makes a fresh CardRead, so nothing carries from
 * one card to the next; the ATR only chooses the GET RESPONSE used for field reads. The channel
 * transmits, logs and shows progress, and a nullopt from Transmit ends the read wherever a step is
 * required.
 */
#include "capture/card/thaiid/ThaiIdCardRead.h"

#include <cstdint>

#include "ApplicationSupport/text/CodePage874.h"
#include "ApplicationSupport/text/TrimControls.h"
#include "capture/card/pcsc/GsmHelper.h"
#include "capture/card/thaiid/ThaiIdCardText.h"

namespace mirun {
namespace {

// Built with explicit lengths because the bytes include NULs, at which construction from a bare
// literal would stop.
const ByteString kSelectApplet("\x00\xA4\x04\x00\x08\xA0\x00\x00\x00\x54\x48\x00\x01", 13);
const ByteString kReadCardVersion("\x80\xB0\x00\x00\x02\x00\x04", 7);
const ByteString kGetResponse("\x00\xC0\x00\x00", 4);
// Cards whose ATR begins 3B 67 want P2 = 01 in the GET RESPONSE of their field reads.
const ByteString kGetResponse3B67("\x00\xC0\x00\x01", 4);
const ByteString kAtr3B67("\x3B\x67", 2);

// Blocks 0 to 19 take 254 bytes each and block 20 takes 38, 5118 bytes in all; the last block
// starts at 0x017B + 20 × 254 = 0x1553, inside a uint16.
constexpr std::uint16_t kPhotoOffset = 0x017B;
constexpr std::uint8_t kPhotoBlockLength = 0xFE;
constexpr std::uint8_t kLastPhotoBlockLength = 38;
constexpr int kPhotoBlocks = 21;
constexpr std::size_t kCitizenIdLength = 13;

// The card's proprietary read: 80 B0, offset high and low, 02 00, length.
ByteString ReadCommand(std::uint16_t offset, std::uint8_t length) {
    return ByteString{
        '\x80', '\xB0', static_cast<char>(offset >> 8), static_cast<char>(offset & 0xFF),
        '\x02', '\x00', static_cast<char>(length)};
}

// Callers make sure the answer has at least two bytes; a shorter one would index before its start.
std::uint8_t Sw1(const ByteString& answer) {
    return static_cast<std::uint8_t>(answer[answer.size() - 2]);
}

std::uint8_t Sw2(const ByteString& answer) {
    return static_cast<std::uint8_t>(answer[answer.size() - 1]);
}

// The data of an answer that ends 90 00; nothing for any other answer.
std::optional<ByteString> DataOf(const ByteString& answer) {
    // An answer of exactly 90 00 gives empty data, not nothing.
    if (answer.size() < 2 || Sw1(answer) != 0x90 || Sw2(answer) != 0x00) {
        return std::nullopt;
    }
    return answer.substr(0, answer.size() - 2);
}

// One field's exchange: whether the card was reached, and the data it gave.
struct FieldAnswer {
    // Transmitted without data means the card answered a status other than 90 00; required fields
    // stop the read only when not transmitted, and DataOrEmpty lets them parse an empty field
    // instead.
    bool transmitted = false;
    std::optional<ByteString> data;

    ByteString DataOrEmpty() const { return data.value_or(ByteString()); }
};

class CardRead {
public:
    // compare on an ATR shorter than two bytes finds no match, so that card gets the plain GET
    // RESPONSE.
    CardRead(ThaiIdCardChannel& channel, const ByteString& atr)
        : channel_(channel),
          getResponse_(atr.compare(0, 2, kAtr3B67) == 0 ? kGetResponse3B67 : kGetResponse) {}

    ThaiIdCardReadResult Run(bool readPicture);

private:
    // A status word alone, whatever it says, is fetched with GET RESPONSE.
    FieldAnswer ReadField(std::uint16_t offset, std::uint8_t length);
    // Every block whole, or nothing: a photo with a hole is no JPEG.
    std::optional<ByteString> ReadPhoto();
    std::optional<ByteString> ReadPhotoBlock(int block);

    ThaiIdCardChannel& channel_;
    const ByteString getResponse_;
};

FieldAnswer CardRead::ReadField(std::uint16_t offset, std::uint8_t length) {
    std::optional<ByteString> answer = channel_.Transmit(ReadCommand(offset, length));
    if (!answer) {
        return {};
    }
    channel_.Log("Result = " + BytesToHexText(*answer));
    // SW2 becomes the GET RESPONSE length: an answer 61 0D fetches 13 bytes with 00 C0 00 00 0D,
    // or 00 C0 00 01 0D for a 3B 67 card.
    if (answer->size() == 2) {
        answer = channel_.Transmit(getResponse_ + ByteString(1, static_cast<char>(Sw2(*answer))));
        if (!answer) {
            return {};
        }
        const std::optional<ByteString> data = DataOf(*answer);
        channel_.Log("Result = " + (data ? Cp874ToUtf8(*data) : BytesToHexText(*answer)));
        return {true, data};
    }
    return {true, DataOf(*answer)};
}

std::optional<ByteString> CardRead::ReadPhotoBlock(int block) {
    // Block 3, for example, reads 254 bytes at 0x017B + 3 × 254 = 0x0475.
    const auto offset = static_cast<std::uint16_t>(kPhotoOffset + kPhotoBlockLength * block);
    const std::uint8_t length =
        block == kPhotoBlocks - 1 ? kLastPhotoBlockLength : kPhotoBlockLength;
    std::optional<ByteString> answer = channel_.Transmit(ReadCommand(offset, length));
    // Only a bare 61xx means "more data waiting": a T=1 card sends the block at once, and a
    // block may well begin with 0x61.
    if (answer && answer->size() == 2 && Sw1(*answer) == 0x61) {
        answer = channel_.Transmit(kGetResponse + ByteString(1, static_cast<char>(length)));
    }
    if (!answer) {
        return std::nullopt;
    }
    std::optional<ByteString> data = DataOf(*answer);
    // A block of any other length fails the photo, since blocks are appended back to back.
    if (!data || data->size() != length) {
        return std::nullopt;
    }
    return data;
}

std::optional<ByteString> CardRead::ReadPhoto() {
    if (channel_.BeginPhotoProgress()) {
        channel_.Log("Request Image");
    }
    ByteString photo;
    bool whole = true;
    // The loop ends at the first failed block, so no further command is sent for the photo.
    for (int block = 0; block < kPhotoBlocks && whole; ++block) {
        if (!channel_.ShowPhotoProgress(block)) {
            channel_.Log("Request Image Loop : " + std::to_string(block));
        }
        if (std::optional<ByteString> data = ReadPhotoBlock(block)) {
            photo += *data;
        } else {
            whole = false;
        }
    }
    // Runs after a failed block too, so the bar is hidden either way.
    channel_.EndPhotoProgress();
    if (!whole || photo.empty()) {
        return std::nullopt;
    }
    return photo;
}

ThaiIdCardReadResult CardRead::Run(bool readPicture) {
    ThaiIdCardReadResult result;
    SmartCardResultRecord& record = result.Record;

    const std::optional<ByteString> selected = channel_.Transmit(kSelectApplet);
    if (!selected) {
        return result;
    }
    channel_.Log("Result = " + BytesToHexText(*selected));
    // A SELECT that gave its FCI at once needs no warming read.
    if (selected->size() == 2 && !channel_.Transmit(kReadCardVersion)) {
        return result;
    }

    const FieldAnswer cid = ReadField(0x0004, 13);
    // With no data DataOrEmpty is empty and fails the length check, so cid.data below is
    // dereferenced only when present.
    if (!cid.transmitted || TrimControlsView(cid.DataOrEmpty()).size() < kCitizenIdLength) {
        return result;
    }
    record.CID = CardCitizenId(*cid.data);

    const FieldAnswer thaiName = ReadField(0x0011, 100);
    // Fields read before a failure stay in the record, but Completed remains false.
    if (!thaiName.transmitted) {
        return result;
    }
    const TCardName thai = ParseCardName(thaiName.DataOrEmpty());
    record.Pname_Thai = thai.Title;
    record.FName_Thai = thai.FirstName;
    record.LName_Thai = thai.LastName;

    const FieldAnswer englishName = ReadField(0x0075, 100);
    if (!englishName.transmitted) {
        return result;
    }
    const TCardName english = ParseCardName(englishName.DataOrEmpty());
    record.Pname_Eng = english.Title;
    record.FName_Eng = english.FirstName;
    record.LName_Eng = english.LastName;

    const FieldAnswer birthDate = ReadField(0x00D9, 8);
    if (!birthDate.transmitted) {
        return result;
    }
    const TCardBirthDate birth = ParseCardBirthDate(birthDate.DataOrEmpty());
    record.BirthDate = birth.BirthDate;
    record.NoValidBirthDate = birth.NoValidBirthDate;
    record.NoValidBirthMonth = birth.NoValidBirthMonth;
    record.RawBirthDate = birth.RawBirthDate;

    // From here a field that fails gives an empty or zero value and the read goes on.
    record.sex = CardSex(ReadField(0x00E1, 1).DataOrEmpty());
    // The issuing office: read as the card expects, not kept.
    ReadField(0x00F6, 100);
    record.IssueDate = ParseCardDate(ReadField(0x0167, 8).DataOrEmpty());
    record.ExpireDate = ParseCardDate(ReadField(0x016F, 8).DataOrEmpty());

    if (const FieldAnswer addressAnswer = ReadField(0x1579, 100); addressAnswer.data) {
        TCardAddress address = ParseCardAddress(*addressAnswer.data);
        for (const std::string& line : address.Log) {
            channel_.Log(line);
        }
        record.FullAddress = std::move(address.FullAddress);
        record.AddrPart = std::move(address.AddrPart);
        record.MooPart = std::move(address.MooPart);
        record.Road = std::move(address.Road);
        record.TambolName = std::move(address.TambolName);
        record.AmphurName = std::move(address.AmphurName);
        record.ProvinceName = std::move(address.ProvinceName);
    }

    if (readPicture) {
        // A photo not read whole leaves the record without one; the read still counts as
        // completed.
        record.PersonPictureJPEGString = ReadPhoto().value_or(ByteString());
    }
    result.Completed = true;
    return result;
}

}  // namespace

ThaiIdCardReadResult ReadThaiIdCard(ThaiIdCardChannel& Channel, const ByteString& Atr,
                                    bool ReadPicture) {
    return CardRead(Channel, Atr).Run(ReadPicture);
}

}  // namespace mirun

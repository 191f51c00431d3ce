/*
 * Plays the Thai ID applet's side of each APDU over an in-memory copy of the applet's data.
 * Transmit records every command in the trace and passes it to Answer, which checks CLA and INS
 * and hands off to Select, ReadBinary or GetResponse. Select and ReadBinary produce their data
 * through OfferData. On a T=0 card that data is parked in waiting_ until a GET RESPONSE collects
 * it; on a T=1 script it comes back at once. The script flags change the ATR, the status words,
 * and when the card stops answering.
 */
#include "tools/standin/card/ThaiIdCardModel.h"

#include <cctype>
#include <stdexcept>
#include <utility>

#include "tools/standin/card/ThaiIdCardFixture.h"
#include "tools/standin/card/ThaiIdCardLayout.h"

namespace mirun::test {
namespace {

constexpr std::uint8_t kInsSelect = 0xA4;
constexpr std::uint8_t kInsRead = 0xB0;
constexpr std::uint8_t kInsGetResponse = 0xC0;

ByteString StatusWord(std::uint8_t sw1, std::uint8_t sw2) {
    return ByteString{static_cast<char>(sw1), static_cast<char>(sw2)};
}

const ByteString kOk = StatusWord(0x90, 0x00);
const ByteString kWrongLength = StatusWord(0x67, 0x00);
const ByteString kClassNotSupported = StatusWord(0x6E, 0x00);
const ByteString kInstructionNotSupported = StatusWord(0x6D, 0x00);
const ByteString kFileNotFound = StatusWord(0x6A, 0x82);
const ByteString kIncorrectP1P2 = StatusWord(0x6A, 0x86);
const ByteString kWrongP1P2 = StatusWord(0x6B, 0x00);
const ByteString kNoCurrentEf = StatusWord(0x69, 0x86);
const ByteString kConditionsNotSatisfied = StatusWord(0x69, 0x85);

std::uint8_t Byte(const ByteString& bytes, std::size_t index) {
    return static_cast<std::uint8_t>(bytes[index]);
}

// The FCI the applet's SELECT offers: its AID under tag 84.
ByteString SelectFci() {
    return ByteString("\x84\x08", 2) + ByteString(kThaiIdAppletAid);
}

}  // namespace

// Any character that is not a hex digit is skipped, and digits pair up in order. "00 A4" gives
// 0x00 0xA4; "0A4" throws because one digit is left over.
ByteString HexBytes(const char* hex) {
    ByteString bytes;
    int high = -1;
    for (const char* p = hex; *p != '\0'; ++p) {
        if (!std::isxdigit(static_cast<unsigned char>(*p))) {
            continue;
        }
        const int value = std::isdigit(static_cast<unsigned char>(*p))
                              ? *p - '0'
                              : std::toupper(static_cast<unsigned char>(*p)) - 'A' + 10;
        if (high < 0) {
            high = value;
        } else {
            bytes += static_cast<char>(high * 16 + value);
            high = -1;
        }
    }
    if (high >= 0) {
        throw std::invalid_argument(std::string("odd number of hex digits in ") + hex);
    }
    return bytes;
}

// An empty input gives an empty string, because the separator is only written once text already
// holds a pair.
std::string SpacedHex(const ByteString& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (!text.empty()) {
            text += ' ';
        }
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

ByteString ThaiIdCardAtr() {
    return HexBytes("3B 68 00 00 00 73 C8 40 12 00 90 00");
}
ByteString ThaiIdCardAtr3B67() {
    return HexBytes("3B 67 00 00 2D 20 36 00 78 90 00");
}
ByteString ThaiIdCardAtrT1() {
    return HexBytes("3B 88 01 00 73 C8 40 12 00 90 00 F0");
}

ThaiIdCardModel::ThaiIdCardModel() : ThaiIdCardModel(ThaiIdCardImage(DefaultThaiIdCardFixture())) {}

ThaiIdCardModel::ThaiIdCardModel(ByteString image, ThaiIdCardScript script)
    : image_(std::move(image)), script_(std::move(script)) {}

// Mute is checked first, so it wins over atr3B67, and atr3B67 wins over the T=1 choice.
ByteString ThaiIdCardModel::Atr() const {
    if (script_.mute) {
        return {};
    }
    if (script_.atr3B67) {
        return ThaiIdCardAtr3B67();
    }
    return SpeaksT1() ? ThaiIdCardAtrT1() : ThaiIdCardAtr();
}

void ThaiIdCardModel::PowerOn() {
    Reset();
}

void ThaiIdCardModel::PowerOff() {
    Reset();
}

// Only the selection and waiting data are cleared. The trace and removed_ survive power cycles, so
// removeAfterApdus counts across them.
void ThaiIdCardModel::Reset() {
    selected_ = false;
    hasWaiting_ = false;
    waiting_.clear();
}

// The removal count uses trace_.size(). With removeAfterApdus 3, the third command still gets its
// answer, and every later call returns nullopt with an empty answer in the trace.
std::optional<ByteString> ThaiIdCardModel::Transmit(const ByteString& command) {
    if (removed_ || script_.mute) {
        trace_.push_back({command, {}});
        return std::nullopt;
    }
    ByteString answer = Answer(command);
    trace_.push_back({command, answer});
    if (script_.removeAfterApdus > 0 &&
        trace_.size() >= static_cast<std::size_t>(script_.removeAfterApdus)) {
        removed_ = true;
    }
    return answer;
}

ByteString ThaiIdCardModel::Answer(const ByteString& command) {
    // This clears only hasWaiting_, and that flag alone lets GET RESPONSE serve waiting_.
    if (command.size() < 4) {
        hasWaiting_ = false;
        return kWrongLength;
    }
    const std::uint8_t cla = Byte(command, 0);
    const std::uint8_t ins = Byte(command, 1);
    // GET RESPONSE with CLA 00 must be routed before the waiting data is dropped below, or it
    // would always find nothing to deliver.
    if (ins == kInsGetResponse && cla == 0x00) {
        return GetResponse(command);
    }
    // On T=0 data waits for the very next command only.
    hasWaiting_ = false;
    waiting_.clear();
    if (cla != 0x00 && cla != 0x80) {
        return kClassNotSupported;
    }
    switch (ins) {
        case kInsSelect:
            return cla == 0x00 ? Select(command) : kClassNotSupported;
        case kInsRead:
            return cla == 0x80 ? ReadBinary(command) : kClassNotSupported;
        case kInsGetResponse:
            return kClassNotSupported;
        default:
            return kInstructionNotSupported;
    }
}

ByteString ThaiIdCardModel::Select(const ByteString& command) {
    if (Byte(command, 2) != 0x04 || Byte(command, 3) != 0x00) {
        return kIncorrectP1P2;
    }
    if (command.size() < 5) {
        return kWrongLength;
    }
    const std::size_t dataLength = Byte(command, 4);
    // One byte past the AID counts as Le. With AID length 8, a 13-byte command has no Le, a
    // 14-byte command has one, and any other size is a wrong length.
    const bool withLe = command.size() == 6 + dataLength;
    if (command.size() != 5 + dataLength && !withLe) {
        return kWrongLength;
    }
    if (command.substr(5, dataLength) != kThaiIdAppletAid || script_.notThaiIdCard) {
        return kFileNotFound;
    }
    // The applet counts as selected even when the script replaces the SELECT answer.
    selected_ = true;
    if (!script_.selectAnswer.empty()) {
        return script_.selectAnswer;
    }
    // With T=1 and no Le, SELECT answers a bare 90 00 and sends no FCI.
    if (script_.answersAtOnce && !withLe) {
        return kOk;
    }
    return OfferData(SelectFci());
}

ByteString ThaiIdCardModel::ReadBinary(const ByteString& command) {
    if (!selected_) {
        return kNoCurrentEf;
    }
    // 80 B0 <offset high> <offset low> 02 <length high> <length low>
    if (command.size() != 7 || Byte(command, 4) != 0x02) {
        return kWrongLength;
    }
    const std::size_t offset = Byte(command, 2) * 256u + Byte(command, 3);
    const std::size_t length = Byte(command, 5) * 256u + Byte(command, 6);
    // A length of 00 FE asks for 254 bytes. The largest allowed is 01 00, which is 256.
    if (length == 0 || length > 256) {
        return kWrongLength;
    }
    if (offset + length > image_.size()) {
        return kWrongP1P2;
    }
    return OfferData(image_.substr(offset, length));
}

// Only the low byte of the length is announced: 10 bytes of FCI give 61 0A, and 256 bytes give 61
// 00.
ByteString ThaiIdCardModel::OfferData(ByteString data) {
    if (script_.answersAtOnce) {
        return data + kOk;
    }
    const auto announced = static_cast<std::uint8_t>(data.size() & 0xFF);
    waiting_ = std::move(data);
    hasWaiting_ = true;
    return StatusWord(script_.moreDataSw1, announced);
}

ByteString ThaiIdCardModel::GetResponse(const ByteString& command) {
    const std::uint8_t p2 = Byte(command, 3);
    // P2 01 is accepted only for a script with atr3B67 set.
    if (Byte(command, 2) != 0x00 || (p2 != 0x00 && !(script_.atr3B67 && p2 == 0x01))) {
        return kWrongP1P2;
    }
    if (command.size() != 5) {
        return kWrongLength;
    }
    if (!hasWaiting_) {
        return kConditionsNotSatisfied;
    }
    const std::size_t available = waiting_.size();
    // Nothing is consumed and hasWaiting_ stays set, so every GET RESPONSE repeats the same 61xx.
    if (script_.endlessMoreData) {
        return StatusWord(0x61, static_cast<std::uint8_t>(available & 0xFF));
    }
    // An Le of 00 means 256, which matches the 00 that OfferData announces for 256 bytes.
    const std::size_t wanted = Byte(command, 4) == 0 ? 256 : Byte(command, 4);
    // The waiting data stays in place, so a GET RESPONSE retried with the announced length still
    // gets it.
    if (wanted > available) {
        return StatusWord(0x6C, static_cast<std::uint8_t>(available & 0xFF));
    }
    // With 254 bytes waiting and Le 100, this returns 100 bytes and 61 9A, leaving 154 bytes for
    // the next GET RESPONSE.
    if (wanted < available) {
        ByteString part = waiting_.substr(0, wanted);
        waiting_.erase(0, wanted);
        return part + StatusWord(0x61, static_cast<std::uint8_t>(waiting_.size() & 0xFF));
    }
    ByteString data = std::move(waiting_);
    waiting_.clear();
    hasWaiting_ = false;
    return data + kOk;
}

}  // namespace mirun::test

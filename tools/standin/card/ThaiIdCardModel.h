#pragma once

#include <optional>
#include <vector>

#include "ApplicationSupport/text/ByteString.h"
#include "tools/standin/card/ThaiIdCardScript.h"

namespace mirun::test {

// One command the card received and what it answered (empty once the card had left).
struct ApduExchange {
    ByteString command;
    ByteString answer;
};

// A Thai national ID card: answers the APDUs of a card read as a real card on T=0 does (or on
// T=1, or with the faults of its script). Pure logic, no I/O; not thread-safe, so whoever
// shares it between threads guards it.
//
// Commands: SELECT 00 A4 04 00 08 <AID> answers 61 0A (the FCI waits); READ 80 B0 <offset>
// 02 <length as two bytes> answers 61 <length> and GET RESPONSE 00 C0 00 00 <Le> then gives
// the data and 90 00. A GET RESPONSE asking for more than waits answers 6C <available>, one
// asking for less gives that much and 61 <rest>. Any other command drops waiting data.
class ThaiIdCardModel {
public:
    // A good card with the default fixture.
    ThaiIdCardModel();
    // `image` is the applet's data (ThaiIdCardImage).
    explicit ThaiIdCardModel(ByteString image, ThaiIdCardScript script = {});

    const ThaiIdCardScript& Script() const { return script_; }
    const ByteString& Image() const { return image_; }

    // Empty for a mute card.
    ByteString Atr() const;
    // True for a card that speaks T=1 (answersAtOnce), false for T=0.
    bool SpeaksT1() const { return script_.answersAtOnce; }

    void PowerOn();
    void PowerOff();
    // A warm reset: the applet is no longer selected and waiting data is dropped.
    void Reset();

    // The card's answer, data followed by the status word; nothing once the card has left
    // the reader (its script removed it).
    std::optional<ByteString> Transmit(const ByteString& command);
    // The script has taken the card out of the reader.
    bool Removed() const { return removed_; }

    const std::vector<ApduExchange>& Trace() const { return trace_; }

private:
    ByteString Answer(const ByteString& command);
    ByteString Select(const ByteString& command);
    ByteString ReadBinary(const ByteString& command);
    ByteString GetResponse(const ByteString& command);
    ByteString OfferData(ByteString data);

    ByteString image_;
    ThaiIdCardScript script_;
    bool selected_ = false;
    ByteString waiting_;
    bool hasWaiting_ = false;
    bool removed_ = false;
    std::vector<ApduExchange> trace_;
};

// The ATRs the model gives: a T=0 card, one starting 3B 67, a T=1 card (with its TCK).
ByteString ThaiIdCardAtr();
ByteString ThaiIdCardAtr3B67();
ByteString ThaiIdCardAtrT1();

// Bytes written as hexadecimal pairs with optional spaces: "00 A4 04 00".
ByteString HexBytes(const char* hex);
// "00 A4 04 00": upper-case pairs separated by single spaces.
std::string SpacedHex(const ByteString& bytes);

}  // namespace mirun::test

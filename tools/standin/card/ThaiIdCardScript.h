#pragma once

#include <chrono>
#include <cstdint>

#include "ApplicationSupport/text/ByteString.h"

namespace mirun::test {

// How a virtual Thai ID card departs from a good card. The default is a good T=0 card.
struct ThaiIdCardScript {
    // The card leaves the reader right after answering this many commands (GET RESPONSE
    // included); 0 keeps it in.
    int removeAfterApdus = 0;
    // A card without the Thai ID applet: its SELECT answers 6A 82.
    bool notThaiIdCard = false;
    // An ATR starting 3B 67; such a card takes GET RESPONSE with P2 01 as well as 00.
    bool atr3B67 = false;
    // A T=1 card: every answer carries its data with 90 00 at once, never 61xx.
    bool answersAtOnce = false;
    // GET RESPONSE never delivers: it answers 61xx again, forever.
    bool endlessMoreData = false;
    // The first status byte a read answers with when its data waits for GET RESPONSE;
    // some cards say 6C where 61 is meant.
    std::uint8_t moreDataSw1 = 0x61;
    // Replaces the answer to the applet's SELECT when not empty.
    ByteString selectAnswer;
    // A card that gives no ATR: the reader reports it mute and nothing connects to it.
    bool mute = false;
    // Every command (GET RESPONSE included) is answered this much late.
    std::chrono::milliseconds answerDelay{0};
    // Command number slowCommand (1-based, counted over the card's time in the reader) is
    // answered slowCommandDelay late; 0 makes none slow.
    int slowCommand = 0;
    std::chrono::milliseconds slowCommandDelay{0};
};

}  // namespace mirun::test

#pragma once

#include <cstdint>
#include <string>

#include "ApplicationSupport/text/ByteString.h"
#include "capture/card/pcsc/PCSCConnectorTypes.h"

namespace mirun {

// English texts of the card log. Multi-line texts are joined by a bare carriage return.

// The command's name by its instruction byte, padded to 15 characters.
std::string GetCommandName(const ByteString& Apdu);
// "GSM SIM (2)" and the like.
std::string CardClassToText(TCardClass Value);
// The meaning of a card status word (SW1 high byte, SW2 low byte).
std::string DecodeResponseCode(std::uint16_t Code);
// The symbolic name and meaning of a PC/SC result code.
std::string DecodeSCardReturnCode(std::uint32_t Code);

}  // namespace mirun

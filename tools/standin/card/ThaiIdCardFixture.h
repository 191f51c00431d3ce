#pragma once

#include <string>

#include "ApplicationSupport/text/ByteString.h"

namespace mirun::test {

// The person a virtual Thai ID card carries, as the card stores it. Texts are UTF-8 here and
// go onto the card as code page 874; names and address keep the card's "#" separators.
struct ThaiIdCardFixture {
    std::string cardVersion;  // four characters at the start of the applet's data
    std::string citizenId;
    std::string thaiName;     // title#first#middle#last
    std::string englishName;  // title#first#middle#last
    std::string birthDate;    // YYYYMMDD, Buddhist era
    std::string sex;          // "1" male, "2" female
    std::string issuer;       // the issuing office
    std::string issueDate;    // YYYYMMDD, Buddhist era
    std::string expireDate;   // YYYYMMDD, Buddhist era
    std::string address;      // house#moo#lane#road#sub-district#district#province
    ByteString photo;         // a JPEG file; the card zero-pads it to its photo area
};

// A man from Samut Prakan with a valid citizen ID, a "##" (empty middle name) in both names,
// a Moo field and an empty lane and road, and a photo that fills the card's photo area exactly.
ThaiIdCardFixture DefaultThaiIdCardFixture();

// A small valid JPEG portrait of exactly the card's photo area (5118 bytes), padded with a
// comment segment. Its block 1 starts with the byte 0x61, as real photos may: a reader must
// not take a photo block for a "more data" status word.
const ByteString& FixturePhotoJpeg();

// The applet's data as the card holds it (kThaiIdCardImageSize bytes). Throws
// std::invalid_argument when a field does not fit its place on the card.
ByteString ThaiIdCardImage(const ThaiIdCardFixture& fixture);

// The photo area's bytes as a full photo read returns them: the JPEG and its zero padding.
ByteString ThaiIdCardPhotoArea(const ThaiIdCardFixture& fixture);

}  // namespace mirun::test

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ApplicationSupport/text/ByteString.h"

namespace mirun {

// Byte-string tools of the card layers: hex both ways, big-endian integers, safe byte access,
// the PIN digit filter and the tag-length-value split of card answers. No code page applies.

struct TTlvObject {
    std::uint16_t Tag = 0;
    ByteString Value;  // the value bytes
    ByteString Tlv;    // the whole object, tag and length included
};

using TTlvObjects = std::vector<TTlvObject>;

class TTlvContainer {
public:
    TTlvContainer();

    int Count() const { return FNextFree; }
    void Clear();
    void Add(const TTlvObject& New);
    // An object made from a whole TLV: tag, length, then the value (fewer bytes when short).
    void Add(const ByteString& New);
    // Puts From's objects at InsertAt, moving the later ones up; InsertAt = Count appends.
    void Insert(int InsertAt, const TTlvContainer& From);
    ByteString AllObjects() const;
    // An empty object (tag 0) for an index outside the content.
    TTlvObject GetObject(int Index) const;

private:
    void GrowWhenFull();

    TTlvObjects FTlvArray;
    int FNextFree = 0;
};

// Keeps the characters of "-0123456789", in order.
std::string KeepNumericChars(std::string_view Data);
// Ignores every character that is not a hex digit; an odd last digit stands for its own value;
// fewer than two digits give nothing.
ByteString HexTextToBytes(std::string_view Hex);
// Two bytes, high byte first.
ByteString WordToBytes(std::uint16_t Value);
// Spaced: two digits and a space for every byte, the last byte included.
std::string BytesToHexText(const ByteString& Data, bool Spaced = true, bool UpperCase = true);
// Two upper-case digits a byte, no separator.
std::string BytesToHex(const ByteString& Data);
// The byte at 1-based Pos; 0 outside the data.
std::uint8_t ByteAt(const ByteString& Data, int Pos);
// Big-endian value of the first four bytes at most.
std::uint32_t BytesToInteger(const ByteString& Data);
// Appends the objects of Data (one-byte tags and lengths, 0xFF filler between) to Container.
void ParseTlvString(const ByteString& Data, TTlvContainer& Container);

}  // namespace mirun

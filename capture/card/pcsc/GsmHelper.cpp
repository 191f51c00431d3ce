/*
 * Implements the byte-string helpers and the tag-length-value container. ParseTlvString walks a
 * card answer by 1-based ByteAt positions and adds each object it finds to a TTlvContainer. The
 * container's array holds its objects in the first Count slots and always keeps spare slots after
 * them. GetObject and AllObjects read only those first slots, and Clear empties them without
 * shrinking the array.
 */
#include "capture/card/pcsc/GsmHelper.h"

#include <algorithm>

#include "ApplicationSupport/text/HexDigits.h"

namespace mirun {
namespace {

// The array starts with 19 slots and grows to the content plus 10 whenever only one empty slot is
// left: after the 18th Add it holds 28.
constexpr int kInitialSlots = 19;
constexpr int kGrowth = 10;

// The tlv is read as tag, length, value. For bytes 05 02 AA BB CC the tag is 5, Value is AA BB,
// and Tlv keeps all five bytes; two bytes or fewer give an empty Value.
TTlvObject ObjectFromTlv(const ByteString& tlv) {
    TTlvObject object;
    object.Tag = ByteAt(tlv, 1);
    if (tlv.size() > 2) {
        object.Value = tlv.substr(2, ByteAt(tlv, 2));
    }
    object.Tlv = tlv;
    return object;
}

}  // namespace

TTlvContainer::TTlvContainer() : FTlvArray(kInitialSlots) {}

void TTlvContainer::Clear() {
    // Every slot is reset, not only the used ones, and the array keeps its size.
    std::fill(FTlvArray.begin(), FTlvArray.end(), TTlvObject{});
    FNextFree = 0;
}

// Keeps at least one empty slot after the content, as the array always has.
void TTlvContainer::GrowWhenFull() {
    if (FNextFree >= static_cast<int>(FTlvArray.size()) - 1) {
        FTlvArray.resize(FNextFree + kGrowth);
    }
}

void TTlvContainer::Add(const TTlvObject& New) {
    // The slot at FNextFree always exists, because GrowWhenFull leaves a free one after every
    // change.
    FTlvArray[FNextFree] = New;
    ++FNextFree;
    GrowWhenFull();
}

void TTlvContainer::Add(const ByteString& New) {
    Add(ObjectFromTlv(New));
}

void TTlvContainer::Insert(int InsertAt, const TTlvContainer& From) {
    // Copy first: From may be this container.
    const TTlvObjects inserted(From.FTlvArray.begin(), From.FTlvArray.begin() + From.FNextFree);
    // Positions out of range are clamped: -3 inserts at the front and anything past Count appends.
    // The array grows to hold the content, the new objects and one spare slot, then the tail moves
    // up by the inserted count: A B with X at 1 gives A X B.
    const int at = std::clamp(InsertAt, 0, FNextFree);
    const int moved = static_cast<int>(inserted.size());
    FTlvArray.resize(std::max<std::size_t>(FTlvArray.size(), FNextFree + moved + 1));
    std::move_backward(FTlvArray.begin() + at, FTlvArray.begin() + FNextFree,
                       FTlvArray.begin() + FNextFree + moved);
    std::copy(inserted.begin(), inserted.end(), FTlvArray.begin() + at);
    FNextFree += moved;
    GrowWhenFull();
}

ByteString TTlvContainer::AllObjects() const {
    ByteString all;
    for (int i = 0; i < FNextFree; ++i) {
        all += FTlvArray[i].Tlv;
    }
    return all;
}

TTlvObject TTlvContainer::GetObject(int Index) const {
    if (Index < 0 || Index >= FNextFree) {
        return {};
    }
    return FTlvArray[Index];
}

std::string KeepNumericChars(std::string_view Data) {
    std::string kept;
    std::copy_if(Data.begin(), Data.end(), std::back_inserter(kept),
                 [](char c) { return c == '-' || (c >= '0' && c <= '9'); });
    return kept;
}

ByteString HexTextToBytes(std::string_view Hex) {
    std::vector<int> digits;
    for (char c : Hex) {
        if (int value = HexDigitValue(c); value >= 0) {
            digits.push_back(value);
        }
    }
    ByteString bytes;
    if (digits.size() < 2) {
        return bytes;
    }
    // Digits are paired in order; "A0 C" gives the digits A, 0, C and so the bytes A0 then 0C.
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int value = i + 1 < digits.size() ? digits[i] * 16 + digits[i + 1] : digits[i];
        bytes.push_back(static_cast<char>(value));
    }
    return bytes;
}

ByteString WordToBytes(std::uint16_t Value) {
    return ByteString{static_cast<char>(Value >> 8), static_cast<char>(Value & 0xFF)};
}

std::string BytesToHexText(const ByteString& Data, bool Spaced, bool UpperCase) {
    std::string text;
    text.reserve(Data.size() * 3);
    for (unsigned char byte : Data) {
        AppendHexByte(text, byte, UpperCase);
        if (Spaced) {
            text.push_back(' ');
        }
    }
    return text;
}

std::string BytesToHex(const ByteString& Data) {
    return BytesToHexText(Data, false, true);
}

std::uint8_t ByteAt(const ByteString& Data, int Pos) {
    if (Pos <= 0 || Pos > static_cast<int>(Data.size())) {
        return 0;
    }
    return static_cast<std::uint8_t>(Data[Pos - 1]);
}

std::uint32_t BytesToInteger(const ByteString& Data) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < Data.size() && i < 4; ++i) {
        // Each byte shifts the earlier ones up: 01 02 gives 0x0102, and of 01 02 03 04 05 the
        // fifth byte is ignored.
        value = (value << 8) | static_cast<std::uint8_t>(Data[i]);
    }
    return value;
}

void ParseTlvString(const ByteString& Data, TTlvContainer& Container) {
    const int length = static_cast<int>(Data.size());
    int from = 1;
    // from is the 1-based position of a tag. For FF 01 02 AA BB the filler is skipped, then tag 1,
    // length 2 and value AA BB are read, and from moves to 6, past the end. A length that runs
    // past the data gives a shorter Value and Tlv.
    while (from < length) {
        if (ByteAt(Data, from) == 0xFF) {
            ++from;
            continue;
        }
        const int valueLength = ByteAt(Data, from + 1);
        TTlvObject object;
        object.Tag = ByteAt(Data, from);
        if (from + 1 < length) {
            object.Value = Data.substr(from + 1, valueLength);
        }
        object.Tlv = Data.substr(from - 1, valueLength + 2);
        Container.Add(object);
        from += valueLength + 2;
    }
}

}  // namespace mirun

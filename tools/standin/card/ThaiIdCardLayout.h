#pragma once

#include <cstddef>
#include <string_view>

namespace mirun::test {

// Where the Thai ID card applet keeps its fields: byte offsets into the applet's data and the
// lengths the card reserves for them. Text fields are code page 874, "#"-separated and padded
// with spaces; dates are eight Buddhist-era digits YYYYMMDD.
struct ThaiIdCardField {
    std::size_t offset;
    std::size_t length;
};

inline constexpr ThaiIdCardField kCardVersionField{0x0000, 4};
inline constexpr ThaiIdCardField kCitizenIdField{0x0004, 13};
inline constexpr ThaiIdCardField kThaiNameField{0x0011, 100};
inline constexpr ThaiIdCardField kEnglishNameField{0x0075, 100};
inline constexpr ThaiIdCardField kBirthDateField{0x00D9, 8};
inline constexpr ThaiIdCardField kSexField{0x00E1, 1};
inline constexpr ThaiIdCardField kIssuerField{0x00F6, 100};
inline constexpr ThaiIdCardField kIssueDateField{0x0167, 8};
inline constexpr ThaiIdCardField kExpireDateField{0x016F, 8};
inline constexpr ThaiIdCardField kPhotoField{0x017B, 5118};
inline constexpr ThaiIdCardField kAddressField{0x1579, 100};

// The applet's data ends with the address.
inline constexpr std::size_t kThaiIdCardImageSize = kAddressField.offset + kAddressField.length;

// The photo is read in 21 blocks of 254 bytes, the last one 38.
inline constexpr std::size_t kPhotoBlockSize = 254;
inline constexpr std::size_t kPhotoBlockCount = 21;

inline constexpr std::string_view kThaiIdAppletAid{"\xA0\x00\x00\x00\x54\x48\x00\x01", 8};

}  // namespace mirun::test

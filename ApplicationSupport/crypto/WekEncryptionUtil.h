#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "ApplicationSupport/text/ByteString.h"

namespace mirun {

// Hashes, ciphers, hex, base64 and random codes. Hex output is upper case, two digits a byte.
// Text that is hashed or enciphered is first converted to code page 874.

std::string HmacSha256Hex(const ByteString& message, const ByteString& key);
std::string DigestToHex(const std::array<std::uint8_t, 32>& digest);
std::string StrToHex(const ByteString& bytes);
std::string EncryptPasswordText(const ByteString& plain, const ByteString& passPhrase);
// Without toHex, decodes as HexToStr does and throws as it does.
ByteString ConvertHex(const ByteString& text, bool toHex);
// Throws std::invalid_argument for an odd length or a character that is not a hex digit.
ByteString HexToStr(std::string_view hex);
// Throws std::system_error when the file cannot be opened.
std::string FileMD5Hex(const std::string& fileName);
std::string StringMD5Hex(const std::string& text);
std::string StreamToBase64(const ByteString& bytes);
// The URL-safe alphabet ("-" and "_") without padding, as JSON Web Tokens carry their parts.
// Throws std::invalid_argument for any other character or a length no encoding can have.
ByteString DecodeBase64Url(std::string_view text);
// Drawn from a cryptographic source, every character equally likely; empty for a count of 0
// or less. Throws std::runtime_error when the system's random source fails.
std::string MakeRandomLetters(int count);
std::string MakeRandomDigits(int count);
std::string MakeRandomCode(int letterCount, int digitCount);
// Throws std::invalid_argument on bad base64, a wrong length or bad padding.
std::string AesCfbDecryptBase64(const std::string& text, const ByteString& key);

}  // namespace mirun

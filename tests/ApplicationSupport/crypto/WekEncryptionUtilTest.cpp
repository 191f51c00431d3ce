/*
 * Tests the helpers of WekEncryptionUtil: an IDEA block, the password cipher, HMAC-SHA256, MD5 of
 * strings and files, base64, hex conversion, AES-CFB decryption and random codes. Expected values
 * come from fixed known vectors or from a second computation inside the test with OpenSSL or
 * libgcrypt. So the code is checked against another implementation rather than against its own
 * earlier output. TempDir supplies the files for the file-hashing cases.
 */
#include "ApplicationSupport/crypto/WekEncryptionUtil.h"

#include <gcrypt.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <system_error>

#include "ApplicationSupport/crypto/IdeaCipher.h"
#include "tools/standin/TempDir.h"

namespace mirun {
namespace {

ByteString Repeat(char byte, std::size_t count) {
    return ByteString(count, byte);
}

// Byte i is (i*7+3) mod 256, giving 3, 10, 17 and so on. Since 7 is odd, the first 256 bytes hold
// every byte value exactly once, which the hex round trip relies on.
ByteString Counting(std::size_t count) {
    ByteString bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<char>(i * 7 + 3);
    }
    return bytes;
}

TEST(WekEncryptionUtilIdea, PublishedSingleBlockVector) {
    const IdeaCipher cipher({0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8});
    const IdeaCipher::Block cipherText = cipher.EncryptBlock({0, 0, 0, 1, 0, 2, 0, 3});
    EXPECT_EQ(StrToHex(ByteString(cipherText.begin(), cipherText.end())), "11FBED2B01986DE5");
}

// A 32-byte key block gives 64 hex characters, then one byte of cipher text per plain byte with no
// padding. For example, 5 bytes give 74 characters, all upper-case hex.
TEST(WekEncryptionUtilPassword, LengthIsTheKeyBlockPlusThePlainText) {
    for (const std::size_t length : {0u, 5u, 8u, 8200u}) {
        const std::string hex = EncryptPasswordText(Counting(length), "secret");
        EXPECT_EQ(hex.size(), 64 + 2 * length) << length;
        EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << length;
    }
}

// The output has no random part, so equal inputs give equal output. The first 64 characters, the
// encrypted key block, change only with the pass phrase, and the rest changes with the text.
TEST(WekEncryptionUtilPassword, IsReproducibleAndItsHeadDependsOnThePassPhraseAlone) {
    const std::string first = EncryptPasswordText("password1", "phrase");
    EXPECT_EQ(EncryptPasswordText("password1", "phrase"), first);
    EXPECT_EQ(EncryptPasswordText("other text", "phrase").substr(0, 64), first.substr(0, 64));
    EXPECT_NE(EncryptPasswordText("password1", "phrase2").substr(0, 64), first.substr(0, 64));
    EXPECT_NE(EncryptPasswordText("password2", "phrase").substr(64), first.substr(64));
}

// The same cipher computed through libgcrypt's own CBC and CFB modes: the key block and every
// full block in CBC from the vector, a final partial block as one CFB step.
std::string ReferencePasswordCipher(const ByteString& plain, const ByteString& passPhrase) {
    // The key block is 32 bytes of 0xFF with the 20-byte SHA-1 of the pass phrase over its start.
    // Only its first 16 bytes become the IDEA key.
    ByteString keyBlock = Repeat('\xFF', 32);
    unsigned char sha1[EVP_MAX_MD_SIZE];
    unsigned int sha1Size = 0;
    EVP_Digest(passPhrase.data(), passPhrase.size(), sha1, &sha1Size, EVP_sha1(), nullptr);
    std::copy_n(sha1, sha1Size, keyBlock.begin());

    // Each call opens a fresh handle, so every mode starts from the vector it is given. data is
    // taken by value and encrypted in place.
    const auto run = [&](int mode, const ByteString& vector, ByteString data) {
        gcry_cipher_hd_t handle = nullptr;
        EXPECT_EQ(gcry_cipher_open(&handle, GCRY_CIPHER_IDEA, mode, 0), 0u);
        gcry_cipher_setkey(handle, keyBlock.data(), 16);
        if (!vector.empty()) {
            gcry_cipher_setiv(handle, vector.data(), vector.size());
        }
        gcry_cipher_encrypt(handle, data.data(), data.size(), nullptr, 0);
        gcry_cipher_close(handle);
        return data;
    };
    // The chaining vector is eight 0xFF bytes, ECB-encrypted under the same key.
    const ByteString vector = run(GCRY_CIPHER_MODE_ECB, {}, Repeat('\xFF', 8));
    // Counts only whole 8-byte blocks. For example, 13 bytes give full = 8, and the remaining 5 go
    // through CFB.
    const std::size_t full = plain.size() / 8 * 8;
    // The key block and the body are chained separately, and both start from the same vector.
    const ByteString head = run(GCRY_CIPHER_MODE_CBC, vector, keyBlock);
    const ByteString body = run(GCRY_CIPHER_MODE_CBC, vector, plain.substr(0, full));
    // The partial block chains from the body's last cipher block; for 13 bytes that is body[0..8).
    // With no full block it chains from the vector, and for a multiple of 8 the tail is empty.
    const ByteString lastChain = full == 0 ? vector : body.substr(full - 8);
    const ByteString tail = run(GCRY_CIPHER_MODE_CFB, lastChain, plain.substr(full));
    return StrToHex(head + body + tail);
}

TEST(WekEncryptionUtilPassword, MatchesTheReferenceChaining) {
    // 13: one full block and a partial one; 8197: a second 8192-byte piece of five bytes.
    for (const std::size_t length : {0u, 13u, 8192u, 8197u}) {
        const ByteString plain = Counting(length);
        EXPECT_EQ(EncryptPasswordText(plain, "\xA1\xB9pass"),
                  ReferencePasswordCipher(plain, "\xA1\xB9pass"))
            << length;
    }
}

// HmacSha256Hex takes the message first and the key second. In the fourth case the 131-byte key is
// longer than SHA-256's 64-byte block.
TEST(WekEncryptionUtilHmac, Rfc4231Vectors) {
    struct Case {
        ByteString key;
        ByteString message;
        std::string hex;
    };
    const Case cases[] = {
        {Repeat('\x0B', 20), "Hi There",
         "B0344C61D8DB38535CA8AFCEAF0BF12B881DC200C9833DA726E9376C2E32CFF7"},
        {"Jefe", "what do ya want for nothing?",
         "5BDCC146BF60754E6A042426089575C75A003F089D2739839DEC58B964EC3843"},
        {Repeat('\xAA', 20), Repeat('\xDD', 50),
         "773EA91E36800E46854DB8EBD09181A72959098B3EF8C122D9635514CED565FE"},
        {Repeat('\xAA', 131), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60E431591EE0B67F0D8A26AACBF5B77F8E0BC6213728C5140546040F0EE37F54"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HmacSha256Hex(c.message, c.key), c.hex);
    }
}

// Each string's digest must equal the digest of a file holding the same bytes, including the empty
// file.
TEST(WekEncryptionUtilMd5, KnownStringsAndTheSameBytesInAFile) {
    struct Case {
        std::string text;
        std::string hex;
    };
    const Case cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"The quick brown fox jumps over the lazy dog", "9E107D9D372BB6826BD81D3542A419D6"},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        EXPECT_EQ(StringMD5Hex(c.text), c.hex);
        test::WriteFileBytes(dir / "file.bin", c.text);
        EXPECT_EQ(FileMD5Hex((dir / "file.bin").string()), c.hex);
    }
}

TEST(WekEncryptionUtilMd5, ThaiTextIsHashedAsItsCodePage874Bytes) {
    // "ก" is the single byte 0xA1 in code page 874.
    EXPECT_EQ(StringMD5Hex("ก"), "7387F8D447A00CFD548CF2F75738A660");
}

// 200000 bytes, hashed by OpenSSL in a single call, give the reference for the file read in
// pieces.
TEST(WekEncryptionUtilMd5, FileLargerThanOneReadBuffer) {
    test::TempDir dir;
    const ByteString content = Counting(200000);
    test::WriteFileBytes(dir / "big.bin", content);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(content.data(), content.size(), digest, &size, EVP_md5(), nullptr);
    EXPECT_EQ(FileMD5Hex((dir / "big.bin").string()),
              StrToHex(ByteString(reinterpret_cast<const char*>(digest), size)));
}

// Both a missing file and a directory must raise std::system_error and not give a digest.
TEST(WekEncryptionUtilMd5, FileThatCannotBeReadRaises) {
    test::TempDir dir;
    EXPECT_THROW(FileMD5Hex((dir / "missing.bin").string()), std::system_error);
    EXPECT_THROW(FileMD5Hex(dir.Path().string()), std::system_error);
}

// The case "\xFB\xFF\xBF" forces the '+' and '/' characters. 300 bytes give exactly 400
// characters, 300/3*4, with no padding and no newlines.
TEST(WekEncryptionUtilBase64, StandardAlphabetWithPaddingAndNoLineBreaks) {
    EXPECT_EQ(StreamToBase64(""), "");
    EXPECT_EQ(StreamToBase64("f"), "Zg==");
    EXPECT_EQ(StreamToBase64("fo"), "Zm8=");
    EXPECT_EQ(StreamToBase64("foo"), "Zm9v");
    EXPECT_EQ(StreamToBase64("\xFB\xFF\xBF"), "+/+/");
    const std::string longText = StreamToBase64(Counting(300));
    EXPECT_EQ(longText.size(), 400u);
    EXPECT_EQ(longText.find('\n'), std::string::npos);
}

// ConvertHex with true encodes like StrToHex, and with false it decodes. HexToStr accepts lower
// case. DigestToHex turns 32 bytes into 64 characters.
TEST(WekEncryptionUtilHex, RoundTripsInUpperCase) {
    const ByteString all = Counting(256);
    EXPECT_EQ(StrToHex(ByteString("\x00\x7F\xAB\xFF", 4)), "007FABFF");
    EXPECT_EQ(StrToHex(""), "");
    EXPECT_EQ(ConvertHex("", false), "");
    EXPECT_EQ(ConvertHex(all, true), StrToHex(all));
    EXPECT_EQ(ConvertHex(ConvertHex(all, true), false), all);
    EXPECT_EQ(HexToStr("00ab7fFF"), ByteString("\x00\xAB\x7F\xFF", 4));
    std::array<std::uint8_t, 32> digest{};
    digest[0] = 0xDE;
    digest[31] = 0x01;
    EXPECT_EQ(DigestToHex(digest), "DE" + std::string(60, '0') + "01");
}

// Only the odd-length case checks the exact message. "12\0003" is four characters with an embedded
// NUL: it passes the even-length check and fails on the character.
TEST(WekEncryptionUtilHex, RefusesOddLengthAndNonHexCharacters) {
    try {
        HexToStr("ABC");
        FAIL() << "odd length accepted";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "HexToStr input length must be an even number");
    }
    using namespace std::string_view_literals;
    for (const std::string_view bad : {"0G"sv, "zz"sv, " 1"sv, "1-"sv, "12\0003"sv}) {
        EXPECT_THROW(HexToStr(bad), std::invalid_argument) << bad;
    }
    // ConvertHex's decoding applies the same checks: "A" has odd length and "0x" has a non-hex
    // character.
    EXPECT_THROW(ConvertHex("A", false), std::invalid_argument);
    EXPECT_THROW(ConvertHex("0x", false), std::invalid_argument);
}

// Made once with: openssl enc -aes-256-cfb -nopad -K <SHA-256 of the key> -iv 000102...0F
// over PKCS#7-padded plain text, the vector put in front, then base64.
constexpr const char* kAesKey = "station-key-01";
constexpr const char* kAesGolden =
    "AAECAwQFBgcICQoLDA0OD0TfZFpclAvxepUAhxuRlvkRlWuqdCOVhPAHMegZnKIU";
// Plain "0123456789abc" 01 03 02: the last byte is a valid count, the one before it is not.
constexpr const char* kAesInnerPaddingWrong = "AAECAwQFBgcICQoLDA0OD5RW/InQBt1+80zZT5goARs=";
// Plain "0123456789abcdef": a last byte far above 16.
constexpr const char* kAesNoPadding = "AAECAwQFBgcICQoLDA0OD5RW/InQBt1+80zZT5hNZ38=";

TEST(WekEncryptionUtilAes, DecryptsAValueMadeByAnotherTool) {
    EXPECT_EQ(AesCfbDecryptBase64(kAesGolden, kAesKey), "สวัสดี eKYC");
}

TEST(WekEncryptionUtilAes, RefusesDamagedInput) {
    const std::string golden = kAesGolden;
    // Each case must raise std::invalid_argument: wrong padding, empty input, a vector with no
    // cipher text, data that is not whole blocks, base64 cut short, a foreign character, a line
    // break, or padding in the middle.
    const std::string cases[] = {
        kAesInnerPaddingWrong,
        kAesNoPadding,
        "",
        "AAECAwQFBgcICQoLDA0ODw==",           // the vector alone
        StreamToBase64(ByteString(40, 'x')),  // not whole blocks
        golden.substr(0, golden.size() - 1),  // base64 cut short
        golden.substr(0, 20) + "*" + golden.substr(21),
        golden.substr(0, 20) + "\n" + golden.substr(20, 43),
        golden.substr(0, 60) + "A=AA",
    };
    for (const auto& text : cases) {
        EXPECT_THROW(AesCfbDecryptBase64(text, kAesKey), std::invalid_argument) << text;
    }
    // A wrong key gives wrong padding, or at best different text.
    try {
        EXPECT_NE(AesCfbDecryptBase64(kAesGolden, "another key"), "สวัสดี eKYC");
    } catch (const std::invalid_argument&) {
    }
}

// Zero or negative counts give empty strings. MakeRandomCode puts its letters first, then its
// digits.
TEST(WekEncryptionUtilRandom, LengthsAlphabetsAndOrder) {
    EXPECT_EQ(MakeRandomLetters(0), "");
    EXPECT_EQ(MakeRandomLetters(-3), "");
    EXPECT_EQ(MakeRandomDigits(0), "");
    EXPECT_EQ(MakeRandomDigits(-1), "");
    EXPECT_EQ(MakeRandomCode(0, 0), "");
    EXPECT_EQ(MakeRandomCode(-2, -2), "");

    const std::string code = MakeRandomCode(0, 6);
    EXPECT_EQ(code.size(), 6u);
    EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos);

    const std::string mixed = MakeRandomCode(2, 3);
    ASSERT_EQ(mixed.size(), 5u);
    EXPECT_EQ(mixed.substr(0, 2).find_first_not_of("ABCDEFGHJKLMNPQRSTUVWXYZ"), std::string::npos);
    EXPECT_EQ(mixed.substr(2).find_first_not_of("0123456789"), std::string::npos);
}

TEST(WekEncryptionUtilRandom, DrawsFromTheWholeAlphabet) {
    // 5000 letters miss one of 24 with a chance of about 1e-90.
    const std::string letters = MakeRandomLetters(5000);
    const std::string digits = MakeRandomDigits(5000);
    ASSERT_EQ(letters.size(), 5000u);
    ASSERT_EQ(digits.size(), 5000u);
    EXPECT_EQ(std::set<char>(letters.begin(), letters.end()).size(), 24u);
    EXPECT_EQ(std::set<char>(digits.begin(), digits.end()).size(), 10u);
    EXPECT_EQ(letters.find_first_of("IO"), std::string::npos);
}

}  // namespace
}  // namespace mirun

/*
 * Implements hashing, hex and base64 conversion, random codes and two ciphers on top of OpenSSL
 * and the IdeaCipher block wrapper. EncodeBase64 and DecodeBase64 back the base64 entry points;
 * DecodeBase64Url rewrites its alphabet and padding and then calls DecodeBase64.
 * EncryptPasswordText puts a key block in front of the text and enciphers both through IdeaChain.
 * AesCfbDecryptBase64 decodes the text, decrypts it with AES-256-CFB under a SHA-256 of the key
 * and strips the block padding. Bad input throws std::invalid_argument; library and system
 * failures throw std::runtime_error or std::system_error.
 */
#include "ApplicationSupport/crypto/WekEncryptionUtil.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "ApplicationSupport/crypto/IdeaCipher.h"
#include "ApplicationSupport/text/CodePage874.h"
#include "ApplicationSupport/text/HexDigits.h"

namespace mirun {
namespace {

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// No I and no O: they read as 1 and 0.
constexpr std::string_view kCodeLetters = "ABCDEFGHJKLMNPQRSTUVWXYZ";
constexpr std::string_view kCodeDigits = "0123456789";
constexpr std::size_t kPasswordPieceSize = 8192;
constexpr std::size_t kAesBlockSize = 16;

const unsigned char* Bytes(std::string_view data) {
    return reinterpret_cast<const unsigned char*>(data.data());
}

std::string HexOf(const unsigned char* data, std::size_t size) {
    std::string hex;
    hex.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        AppendHexByte(hex, data[i]);
    }
    return hex;
}

// EVP_MAX_MD_SIZE bounds every OpenSSL digest, so one stack buffer fits SHA-1, SHA-256 and MD5
// alike; size gives the real length.
ByteString Digest(const EVP_MD* type, std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &size, type, nullptr) != 1) {
        throw std::runtime_error("EVP_Digest failed");
    }
    return ByteString(reinterpret_cast<const char*>(digest), size);
}

// Bytes at or above the largest multiple of the alphabet's size are drawn again, so that every
// character is equally likely.
std::string RandomFrom(std::string_view alphabet, int count) {
    if (count <= 0) {
        return {};
    }
    const std::size_t wanted = static_cast<std::size_t>(count);
    // With 24 letters, 256 % 24 is 16, so bytes 240 to 255 are dropped; with 10 digits, bytes 250
    // to 255 are dropped.
    const unsigned limit = 256 - 256 % alphabet.size();
    std::string result;
    result.reserve(wanted);
    unsigned char buffer[64];
    while (result.size() < wanted) {
        if (RAND_bytes(buffer, sizeof buffer) != 1) {
            throw std::runtime_error("RAND_bytes failed");
        }
        for (unsigned char byte : buffer) {
            if (byte < limit && result.size() < wanted) {
                result += alphabet[byte % alphabet.size()];
            }
        }
    }
    return result;
}

std::string EncodeBase64(std::string_view data) {
    std::string text;
    // Every 3 input bytes become 4 characters; 5 bytes give one full group plus a 2-byte rest, 8
    // characters in all, ending in =.
    text.reserve((data.size() + 2) / 3 * 4);
    const unsigned char* bytes = Bytes(data);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const unsigned triple = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        text += kBase64Alphabet[triple >> 18];
        text += kBase64Alphabet[(triple >> 12) & 0x3F];
        text += kBase64Alphabet[(triple >> 6) & 0x3F];
        text += kBase64Alphabet[triple & 0x3F];
    }
    if (const std::size_t rest = data.size() - i; rest > 0) {
        // A 1-byte rest yields two characters followed by ==; a 2-byte rest yields three
        // characters followed by one =.
        const unsigned triple = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
        text += kBase64Alphabet[triple >> 18];
        text += kBase64Alphabet[(triple >> 12) & 0x3F];
        text += rest == 2 ? kBase64Alphabet[(triple >> 6) & 0x3F] : '=';
        text += '=';
    }
    return text;
}

// Standard alphabet, "=" padding required, nothing else allowed (no white space).
ByteString DecodeBase64(std::string_view text) {
    const auto refuse = [] {
        throw std::invalid_argument("AesCfbDecryptBase64 : the text is not valid base64");
    };
    // Padded base64 always comes in groups of 4, so any other length is refused before decoding.
    if (text.size() % 4 != 0) {
        refuse();
    }
    std::size_t padding = 0;
    // At most two trailing = count as padding; a third one falls into the digit loop and is
    // refused as outside the alphabet.
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    ByteString bytes;
    bytes.reserve(text.size() / 4 * 3);
    unsigned accumulator = 0;
    const std::size_t digits = text.size() - padding;
    for (std::size_t i = 0; i < digits; ++i) {
        const std::size_t value = kBase64Alphabet.find(text[i]);
        if (value == std::string_view::npos) {
            refuse();
        }
        accumulator = accumulator << 6 | static_cast<unsigned>(value);
        // Every fourth digit completes 24 bits, which are emitted as three bytes.
        if (i % 4 == 3) {
            bytes += static_cast<char>(accumulator >> 16);
            bytes += static_cast<char>(accumulator >> 8);
            bytes += static_cast<char>(accumulator);
            accumulator = 0;
        }
    }
    // Two = leave 12 bits, whose top 8 form the last byte; one = leaves 18 bits, whose top 16 form
    // two bytes.
    if (padding == 2) {
        bytes += static_cast<char>(accumulator >> 4);
    } else if (padding == 1) {
        bytes += static_cast<char>(accumulator >> 10);
        bytes += static_cast<char>(accumulator >> 2);
    }
    return bytes;
}

// IDEA in the chaining mode of the password cipher: full blocks in CBC; a final partial block
// is XORed with the enciphered chaining value, so the output is as long as the input.
class IdeaChain {
public:
    IdeaChain(const IdeaCipher& cipher, const IdeaCipher::Block& vector)
        : cipher_(cipher), chain_(vector) {}

    // Each full 8-byte block is XORed into the chain and enciphered; the result is both the output
    // block and the next chain value, as in CBC.
    void EncryptInPlace(char* data, std::size_t size) {
        auto* bytes = reinterpret_cast<std::uint8_t*>(data);
        std::size_t offset = 0;
        for (; offset + chain_.size() <= size; offset += chain_.size()) {
            for (std::size_t i = 0; i < chain_.size(); ++i) {
                chain_[i] ^= bytes[offset + i];
            }
            chain_ = cipher_.EncryptBlock(chain_);
            std::copy(chain_.begin(), chain_.end(), bytes + offset);
        }
        // A tail shorter than a block is XORed with the enciphered chain, so 10 input bytes give
        // one CBC block plus 2 XORed bytes, 10 bytes out.
        if (offset < size) {
            chain_ = cipher_.EncryptBlock(chain_);
            for (std::size_t i = 0; offset + i < size; ++i) {
                bytes[offset + i] ^= chain_[i];
            }
        }
    }

private:
    const IdeaCipher& cipher_;
    IdeaCipher::Block chain_;
};

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// Closes the descriptor from open on every way out of FileMD5Hex, including the throws after a
// failed read.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::string HmacSha256Hex(const ByteString& message, const ByteString& key) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int size = 0;
    // The size check requires a 32-byte result, so only a full SHA-256 HMAC reaches DigestToHex.
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), Bytes(message), message.size(),
             digest.data(), &size) == nullptr ||
        size != digest.size()) {
        throw std::runtime_error("HMAC-SHA-256 failed");
    }
    return DigestToHex(digest);
}

std::string DigestToHex(const std::array<std::uint8_t, 32>& digest) {
    return HexOf(digest.data(), digest.size());
}

std::string StrToHex(const ByteString& bytes) {
    return HexOf(Bytes(bytes), bytes.size());
}

std::string EncryptPasswordText(const ByteString& plain, const ByteString& passPhrase) {
    // The 32-byte block holds the 20-byte SHA-1 of the pass phrase, followed by 12 bytes of 0xFF.
    std::array<char, 32> keyBlock;
    keyBlock.fill('\xFF');
    const ByteString sha1 = Digest(EVP_sha1(), passPhrase);
    std::copy(sha1.begin(), sha1.end(), keyBlock.begin());

    // IDEA takes 128 bits at most: the first half of the block.
    IdeaCipher::Key ideaKey;
    std::copy_n(reinterpret_cast<const std::uint8_t*>(keyBlock.data()), ideaKey.size(),
                ideaKey.begin());
    const IdeaCipher cipher(ideaKey);
    IdeaCipher::Block allOnes;
    allOnes.fill(0xFF);
    // The chaining vector is the encipherment of an all-0xFF block under the same key, so it
    // depends only on the pass phrase.
    const IdeaCipher::Block initialVector = cipher.EncryptBlock(allOnes);

    // The key block goes in front of the text and is enciphered first with a fresh chain of its
    // own; its 32 bytes are four whole blocks.
    ByteString output(keyBlock.data(), keyBlock.size());
    output += plain;
    IdeaChain(cipher, initialVector).EncryptInPlace(output.data(), keyBlock.size());

    // A second chain, started from the same vector, enciphers the text in 8192-byte pieces; since
    // 8192 is a multiple of 8, the chain carries over between pieces just as in one call. An empty
    // text, or one whose length is a multiple of 8192, ends with a zero-length piece that changes
    // nothing.
    IdeaChain chain(cipher, initialVector);
    for (std::size_t offset = keyBlock.size();; offset += kPasswordPieceSize) {
        const std::size_t piece = std::min(kPasswordPieceSize, output.size() - offset);
        chain.EncryptInPlace(output.data() + offset, piece);
        if (piece < kPasswordPieceSize) {
            break;
        }
    }
    // The result is the hex of key block plus text, so a 10-byte text gives 42 bytes and 84 hex
    // digits.
    return ConvertHex(output, true);
}

ByteString ConvertHex(const ByteString& text, bool toHex) {
    return toHex ? StrToHex(text) : HexToStr(text);
}

ByteString HexToStr(std::string_view hex) {
    // Each byte takes two hex digits, so an odd length cannot be decoded; 4 digits give 2 bytes.
    if (hex.size() % 2 != 0) {
        throw std::invalid_argument("HexToStr input length must be an even number");
    }
    ByteString bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexDigitValue(hex[i]);
        const int low = HexDigitValue(hex[i + 1]);
        // HexDigitValue reports a character that is not a hex digit as a negative value.
        if (high < 0 || low < 0) {
            throw std::invalid_argument(
                "HexToStr input contains a character that is not a hex digit");
        }
        bytes += static_cast<char>(high << 4 | low);
    }
    return bytes;
}

std::string FileMD5Hex(const std::string& fileName) {
    // errno is read when the exception is built, right after the open or read that failed.
    const auto fail = [&](const char* step) {
        throw std::system_error(errno, std::generic_category(),
                                std::string("FileMD5Hex : cannot ") + step + " " + fileName);
    };
    const FileDescriptor file(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.Get() < 0) {
        fail("open");
    }
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                          &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) {
        throw std::runtime_error("FileMD5Hex : MD5 unavailable");
    }
    char buffer[65536];
    // Reads 64 KiB at a time, retrying reads that a signal interrupted, until read returns 0 at
    // end of file.
    for (;;) {
        const ssize_t got = ::read(file.Get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("read");
        }
        if (got == 0) {
            break;
        }
        EVP_DigestUpdate(context.get(), buffer, static_cast<std::size_t>(got));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(context.get(), digest, &size);
    return HexOf(digest, size);
}

std::string StringMD5Hex(const std::string& text) {
    // The text is converted from UTF-8 to code page 874 before hashing, so the digest is that of
    // the code-page bytes, not of the UTF-8 ones.
    return StrToHex(Digest(EVP_md5(), Utf8ToCp874(text)));
}

std::string StreamToBase64(const ByteString& bytes) {
    return EncodeBase64(bytes);
}

ByteString DecodeBase64Url(std::string_view text) {
    std::string standard(text);
    // The URL-safe - and _ become + and /; a literal + or /, an = or any other character outside
    // the alphabet is refused.
    for (char& c : standard) {
        if (c == '-') {
            c = '+';
        } else if (c == '_') {
            c = '/';
        } else if (c == '+' || c == '/' || kBase64Alphabet.find(c) == std::string_view::npos) {
            throw std::invalid_argument("DecodeBase64Url : the text is not valid base64url");
        }
    }
    // A length of 1 modulo 4 would leave only 6 bits, less than one byte, so no encoding can
    // produce it.
    if (standard.size() % 4 == 1) {
        throw std::invalid_argument("DecodeBase64Url : the text is not valid base64url");
    }
    // Padding is restored to a multiple of 4: 6 characters gain ==, 7 gain one =, and 8 gain
    // nothing.
    standard.append((4 - standard.size() % 4) % 4, '=');
    return DecodeBase64(standard);
}

std::string MakeRandomLetters(int count) {
    return RandomFrom(kCodeLetters, count);
}

std::string MakeRandomDigits(int count) {
    return RandomFrom(kCodeDigits, count);
}

// Letters come first, then digits; counts of 3 and 4 give seven characters.
std::string MakeRandomCode(int letterCount, int digitCount) {
    return MakeRandomLetters(letterCount) + MakeRandomDigits(digitCount);
}

std::string AesCfbDecryptBase64(const std::string& text, const ByteString& key) {
    const ByteString data = DecodeBase64(text);
    // The initial vector, then whole blocks: padding always adds at least one byte.
    if (data.size() < 2 * kAesBlockSize || data.size() % kAesBlockSize != 0) {
        throw std::invalid_argument("AesCfbDecryptBase64 : wrong length");
    }
    // The AES-256 key is the SHA-256 digest of the given key, which is exactly 32 bytes.
    const ByteString aesKey = Digest(EVP_sha256(), key);
    const std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    // The first 16 bytes are the initial vector and the rest is ciphertext; CFB yields plaintext
    // of the same length.
    ByteString plain(data.size() - kAesBlockSize, '\0');
    int written = 0;
    int finalWritten = 0;
    if (!context ||
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_cfb128(), nullptr, Bytes(aesKey),
                           Bytes(data)) != 1 ||
        EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(plain.data()), &written,
                          Bytes(data) + kAesBlockSize, static_cast<int>(plain.size())) != 1 ||
        EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(plain.data()) + written,
                            &finalWritten) != 1 ||
        static_cast<std::size_t>(written + finalWritten) != plain.size()) {
        throw std::runtime_error("AesCfbDecryptBase64 : AES-256-CFB failed");
    }
    // The last byte gives the padding length, from 1 to 16, and each padding byte must hold that
    // value: 32 plain bytes ending in five bytes of 5 leave 27 bytes.
    const auto padding = static_cast<unsigned char>(plain.back());
    if (padding == 0 || padding > kAesBlockSize ||
        !std::all_of(plain.end() - padding, plain.end(),
                     [padding](char c) { return static_cast<unsigned char>(c) == padding; })) {
        throw std::invalid_argument("AesCfbDecryptBase64 : bad padding");
    }
    plain.resize(plain.size() - padding);
    return plain;
}

}  // namespace mirun

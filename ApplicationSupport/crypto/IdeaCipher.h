#pragma once

#include <array>
#include <cstdint>

struct gcry_cipher_handle;

namespace mirun {

// IDEA (128-bit key, 64-bit block), one block at a time: callers do their own chaining.
class IdeaCipher {
public:
    using Key = std::array<std::uint8_t, 16>;
    using Block = std::array<std::uint8_t, 8>;

    // Throws std::runtime_error when the cipher library refuses the key.
    explicit IdeaCipher(const Key& key);
    ~IdeaCipher();
    IdeaCipher(const IdeaCipher&) = delete;
    IdeaCipher& operator=(const IdeaCipher&) = delete;

    Block EncryptBlock(const Block& plain) const;

private:
    gcry_cipher_handle* handle_ = nullptr;
};

}  // namespace mirun

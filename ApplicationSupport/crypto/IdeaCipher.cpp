/*
 * Wraps a libgcrypt IDEA handle in ECB mode, so each EncryptBlock call enciphers exactly one
 * 8-byte block and keeps no chaining state. The library is initialised once per process before the
 * first handle opens, and each failing call becomes a std::runtime_error.
 */
#include "ApplicationSupport/crypto/IdeaCipher.h"

#include <gcrypt.h>

#include <mutex>
#include <stdexcept>
#include <string>

namespace mirun {
namespace {

// libgcrypt must be initialised once before any other call; another library in the process
// may have done it already.
void InitialiseGcrypt() {
    static std::once_flag once;
    std::call_once(once, [] {
        // If another part of the process has already finished initialisation, its settings are
        // left as they are.
        if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P) == 0) {
            gcry_check_version(nullptr);
            gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
            gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        }
    });
}

void Check(gcry_error_t error, const char* step) {
    if (error != 0) {
        throw std::runtime_error(std::string("IdeaCipher : ") + step + " : " +
                                 gcry_strerror(error));
    }
}

}  // namespace

IdeaCipher::IdeaCipher(const Key& key) {
    InitialiseGcrypt();
    Check(gcry_cipher_open(&handle_, GCRY_CIPHER_IDEA, GCRY_CIPHER_MODE_ECB, 0), "open");
    const gcry_error_t error = gcry_cipher_setkey(handle_, key.data(), key.size());
    if (error != 0) {
        // The handle is closed here because the destructor never runs for a constructor that
        // throws.
        gcry_cipher_close(handle_);
        Check(error, "setkey");
    }
}

IdeaCipher::~IdeaCipher() {
    gcry_cipher_close(handle_);
}

IdeaCipher::Block IdeaCipher::EncryptBlock(const Block& plain) const {
    Block out{};
    Check(gcry_cipher_encrypt(handle_, out.data(), out.size(), plain.data(), plain.size()),
          "encrypt");
    return out;
}

}  // namespace mirun

/*
 * Builds compact JWS tokens for tests. Each token base64url-encodes a header and a payload, joins
 * them with ".", then appends a signature over that text. RSA and EC keys are made with OpenSSL's
 * EVP key generation and share one signing path; EC signatures, which OpenSSL yields as DER, are
 * repacked as fixed-width R||S unless the caller asks for DER. HS256 and alg "none" tokens need no
 * key pair. Copies of a TestSigningKey share one EVP_PKEY through shared_ptr, and Key's destructor
 * frees it once.
 */
#include "tools/standin/http/JwsTestTokens.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>

#include <stdexcept>

#include "ApplicationSupport/crypto/WekEncryptionUtil.h"

namespace mirun::test {

// coordinateSize stays 0 for RSA keys, which is how SignWithHeader tells an EC key from an RSA
// one.
struct TestSigningKey::Key {
    EVP_PKEY* pkey = nullptr;
    std::size_t coordinateSize = 0;  // EC only
    ~Key() { EVP_PKEY_free(pkey); }
};

namespace {

void Check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test key: ") + what);
    }
}

// Only 256, 384 and 512 map to a SHA-2 digest; any other size throws invalid_argument.
const EVP_MD* DigestOf(int bits) {
    switch (bits) {
        case 256:
            return EVP_sha256();
        case 384:
            return EVP_sha384();
        case 512:
            return EVP_sha512();
    }
    throw std::invalid_argument("digest bits");
}

std::string PublicPem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    Check(bio != nullptr && PEM_write_bio_PUBKEY(bio, key) == 1, "PEM");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return pem;
}

// Splits the DER ECDSA signature into r and s and left-pads each with zeros to coordinateSize
// bytes. For P-256 that gives 32 + 32 = 64 bytes whatever the DER length was.
std::string DerToRaw(const std::string& der, std::size_t coordinateSize) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
    ECDSA_SIG* signature = d2i_ECDSA_SIG(nullptr, &bytes, static_cast<long>(der.size()));
    Check(signature != nullptr, "ECDSA DER");
    std::string raw(2 * coordinateSize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(raw.data());
    const bool ok =
        BN_bn2binpad(ECDSA_SIG_get0_r(signature), out, coordinateSize) > 0 &&
        BN_bn2binpad(ECDSA_SIG_get0_s(signature), out + coordinateSize, coordinateSize) > 0;
    ECDSA_SIG_free(signature);
    Check(ok, "ECDSA raw");
    return raw;
}

}  // namespace

// Standard base64 is turned into base64url: trailing "=" padding is dropped, "+" becomes "-" and
// "/" becomes "_". For example, the byte "a" encodes as "YQ==" and comes back as "YQ".
std::string Base64Url(std::string_view bytes) {
    std::string text = StreamToBase64(std::string(bytes));
    while (!text.empty() && text.back() == '=') {
        text.pop_back();
    }
    for (char& c : text) {
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    }
    return text;
}

TestSigningKey TestSigningKey::Rsa(int bits) {
    TestSigningKey key;
    key.key_ = std::make_shared<Key>();
    key.key_->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(bits));
    Check(key.key_->pkey != nullptr, "RSA keygen");
    key.publicKeyPem_ = PublicPem(key.key_->pkey);
    return key;
}

TestSigningKey TestSigningKey::Ec(const std::string& curve) {
    TestSigningKey key;
    key.key_ = std::make_shared<Key>();
    key.key_->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve.c_str());
    Check(key.key_->pkey != nullptr, "EC keygen");
    // Key bits are rounded up to whole bytes: P-521 gives (521 + 7) / 8 = 66 bytes per coordinate.
    key.key_->coordinateSize =
        (static_cast<std::size_t>(EVP_PKEY_get_bits(key.key_->pkey)) + 7) / 8;
    key.publicKeyPem_ = PublicPem(key.key_->pkey);
    return key;
}

// The digest size is read from the alg after its first two characters, so "RS256" gives 256 and
// "ES384" gives 384. An alg without a number there makes stoi throw.
std::string TestSigningKey::Sign(const std::string& alg, const std::string& payloadJson) const {
    return SignWithHeader(R"({"alg":")" + alg + R"(","typ":"JWT"})", payloadJson,
                          std::stoi(alg.substr(2)));
}

std::string TestSigningKey::SignWithHeader(const std::string& headerJson,
                                           const std::string& payloadJson, int digestBits,
                                           bool derSignature) const {
    const std::string input = Base64Url(headerJson) + "." + Base64Url(payloadJson);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // EVP_DigestSign runs twice. The first call, with a null buffer, only reports the largest
    // signature size; the second writes the signature and sets size to the actual length.
    std::size_t size = 0;
    Check(
        context != nullptr &&
            EVP_DigestSignInit(context, nullptr, DigestOf(digestBits), nullptr, key_->pkey) == 1 &&
            EVP_DigestSign(context, nullptr, &size,
                           reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1,
        "sign");
    std::string signature(size, '\0');
    Check(EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &size,
                         reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1,
          "sign");
    EVP_MD_CTX_free(context);
    // The actual length can be shorter than the reported maximum, because DER ECDSA signatures
    // vary in length.
    signature.resize(size);
    // Only EC keys are converted, and only when raw output is wanted; RSA signatures pass through
    // unchanged.
    if (key_->coordinateSize != 0 && !derSignature) {
        signature = DerToRaw(signature, key_->coordinateSize);
    }
    return input + "." + Base64Url(signature);
}

// HMAC-SHA256 over the signing input, keyed with the secret's bytes. The 32-byte MAC becomes 43
// base64url characters.
std::string ForgeHs256(const std::string& secret, const std::string& payloadJson) {
    const std::string input =
        Base64Url(R"({"alg":"HS256","typ":"JWT"})") + "." + Base64Url(payloadJson);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &size);
    return input + "." + Base64Url(std::string(reinterpret_cast<const char*>(mac), size));
}

// The signature part is appended as given, not encoded; with the empty default the token ends in
// ".".
std::string UnsecuredToken(const std::string& payloadJson, const std::string& signature) {
    return Base64Url(R"({"alg":"none","typ":"JWT"})") + "." + Base64Url(payloadJson) + "." +
           signature;
}

}  // namespace mirun::test

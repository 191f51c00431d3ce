/*
 * Checks a compact JWS against a PEM public key and gives back the payload bytes only when the
 * signature holds. Verify splits the token at exactly two dots and decodes and parses the header.
 * It picks the algorithm from "alg" through the kAlgorithms table, reads the key and checks that
 * its type and curve or size fit that entry. It then turns an ES signature from raw R||S into DER
 * and lets OpenSSL check it over the text before the second dot. VerifyCompactJws turns any
 * exception into no payload and empties the thread's OpenSSL error queue after every call.
 */
#include "services/accountcentre/JwsVerification.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <array>
#include <memory>
#include <string>

#include "ApplicationSupport/crypto/WekEncryptionUtil.h"
#include "ApplicationSupport/text/JsonText.h"

namespace mirun {
namespace {

// Chooses which check KeyFits runs and whether the signature needs the R||S to DER step.
enum class KeyType { Rsa, Ec };

// One accepted "alg" value: its exact name, the key kind it requires and the digest factory handed
// to EVP_DigestVerifyInit.
struct Algorithm {
    std::string_view name;
    KeyType keyType;
    const EVP_MD* (*digest)();
    // ES only: the curve's name as OpenSSL gives it, and the size of R and of S.
    std::string_view curve;
    // P-521 needs 521 bits, which round up to 66 bytes, so an ES512 raw signature is 132 bytes.
    std::size_t coordinateSize;
};

// Names are matched case-sensitively, and any name not listed here, HMAC names and "none"
// included, finds no entry and is refused.
const std::array<Algorithm, 6> kAlgorithms{{
    {"RS256", KeyType::Rsa, &EVP_sha256, "", 0},
    {"RS384", KeyType::Rsa, &EVP_sha384, "", 0},
    {"RS512", KeyType::Rsa, &EVP_sha512, "", 0},
    {"ES256", KeyType::Ec, &EVP_sha256, "prime256v1", 32},
    {"ES384", KeyType::Ec, &EVP_sha384, "secp384r1", 48},
    {"ES512", KeyType::Ec, &EVP_sha512, "secp521r1", 66},
}};

// Deleters that let unique_ptr release each OpenSSL object on every return path.
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct SignatureFree {
    void operator()(ECDSA_SIG* signature) const { ECDSA_SIG_free(signature); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// The returned pointer refers into kAlgorithms, so it stays valid for the program's life; null
// means "alg" is absent, not a string or unknown.
const Algorithm* FindAlgorithm(const OrderedJson& header) {
    const auto alg = header.find("alg");
    if (alg == header.end() || !alg->is_string()) {
        return nullptr;
    }
    for (const Algorithm& algorithm : kAlgorithms) {
        if (alg->get_ref<const std::string&>() == algorithm.name) {
            return &algorithm;
        }
    }
    return nullptr;
}

Key ReadPublicKey(std::string_view pem) {
    // An empty key or one over 1 MiB is refused before OpenSSL sees it, and the bound keeps the
    // size within the int that BIO_new_mem_buf takes.
    if (pem.empty() || pem.size() > 1 << 20) {
        return nullptr;
    }
    const std::unique_ptr<BIO, BioFree> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) {
        return nullptr;
    }
    return Key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
}

bool KeyFits(EVP_PKEY* key, const Algorithm& algorithm) {
    if (algorithm.keyType == KeyType::Rsa) {
        // Only plain RSA keys (an RSA-PSS key would change the padding), and none that can be
        // factored within reach.
        return EVP_PKEY_is_a(key, "RSA") == 1 && EVP_PKEY_get_bits(key) >= kMinimumRsaKeyBits;
    }
    if (EVP_PKEY_is_a(key, "EC") != 1) {
        return false;
    }
    // length receives the name's size, so the comparison below does not rely on a terminator.
    char curve[64] = {};
    std::size_t length = 0;
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, curve, sizeof curve,
                                       &length) != 1) {
        return false;
    }
    // ES256 with a P-384 key, for example, compares "secp384r1" with "prime256v1" and is refused.
    return std::string_view(curve, length) == algorithm.curve;
}

// JWS carries R and S as two fixed-size big-endian numbers; OpenSSL verifies the DER form.
std::optional<ByteString> EcSignatureToDer(const ByteString& raw, std::size_t coordinateSize) {
    // For ES256 the raw signature must be exactly 64 bytes: the first 32 are R and the last 32 are
    // S, each big-endian.
    if (raw.size() != 2 * coordinateSize) {
        return std::nullopt;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
    std::unique_ptr<ECDSA_SIG, SignatureFree> signature(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(bytes, static_cast<int>(coordinateSize), nullptr);
    BIGNUM* s = BN_bin2bn(bytes + coordinateSize, static_cast<int>(coordinateSize), nullptr);
    if (!signature || r == nullptr || s == nullptr || ECDSA_SIG_set0(signature.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return std::nullopt;
    }
    unsigned char* der = nullptr;
    // With der starting null, i2d_ECDSA_SIG allocates the buffer itself, which is freed once it
    // has been copied.
    const int size = i2d_ECDSA_SIG(signature.get(), &der);
    if (size <= 0) {
        return std::nullopt;
    }
    ByteString result(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
    OPENSSL_free(der);
    return result;
}

// Hashes signingInput with the entry's digest and checks the signature in one EVP_DigestVerify
// call; only a result of 1 counts as verified.
bool SignatureVerifies(EVP_PKEY* key, const Algorithm& algorithm, std::string_view signingInput,
                       const ByteString& signature) {
    const std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    if (!context ||
        EVP_DigestVerifyInit(context.get(), nullptr, algorithm.digest(), nullptr, key) != 1) {
        return false;
    }
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(),
                            reinterpret_cast<const unsigned char*>(signingInput.data()),
                            signingInput.size()) == 1;
}

std::optional<ByteString> Verify(std::string_view publicKeyPem, std::string_view token) {
    // With no first dot, the second search starts at 0 and also fails, so "a.b.c" passes while
    // "a.b" and "a.b.c.d" are refused.
    const auto firstDot = token.find('.');
    const auto secondDot = token.find('.', firstDot == std::string_view::npos ? 0 : firstDot + 1);
    if (firstDot == std::string_view::npos || secondDot == std::string_view::npos ||
        token.find('.', secondDot + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    const OrderedJson header = ParseJsonOrNull(DecodeBase64Url(token.substr(0, firstDot)));
    if (!header.is_object() || header.contains("crit")) {
        return std::nullopt;
    }
    const Algorithm* algorithm = FindAlgorithm(header);
    if (algorithm == nullptr) {
        return std::nullopt;
    }
    const Key key = ReadPublicKey(publicKeyPem);
    if (!key || !KeyFits(key.get(), *algorithm)) {
        return std::nullopt;
    }
    // The signature is everything after the second dot; any exception from decoding reaches the
    // catch in VerifyCompactJws.
    ByteString signature = DecodeBase64Url(token.substr(secondDot + 1));
    if (algorithm->keyType == KeyType::Ec) {
        auto der = EcSignatureToDer(signature, algorithm->coordinateSize);
        if (!der) {
            return std::nullopt;
        }
        signature = std::move(*der);
    }
    // The signed text is the header and payload exactly as the token carries them, including the
    // dot between them.
    if (!SignatureVerifies(key.get(), *algorithm, token.substr(0, secondDot), signature)) {
        return std::nullopt;
    }
    // The payload is decoded only after the signature holds, and its bytes are returned unparsed.
    return DecodeBase64Url(token.substr(firstDot + 1, secondDot - firstDot - 1));
}

}  // namespace

std::optional<ByteString> VerifyCompactJws(std::string_view publicKeyPem, std::string_view token) {
    std::optional<ByteString> payload;
    try {
        payload = Verify(publicKeyPem, token);
    } catch (...) {
        // Bad base64url or an allocation failure: the token does not verify.
    }
    // A refused token leaves OpenSSL errors queued on this thread; the TLS layer of the next
    // call on it must not find them.
    ERR_clear_error();
    return payload;
}

}  // namespace mirun

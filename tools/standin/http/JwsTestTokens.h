#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace mirun::test {

// base64url without padding, as the parts of a compact JWS.
std::string Base64Url(std::string_view bytes);

// A key pair made at test time that signs compact JWS tokens the way an account centre would.
class TestSigningKey {
public:
    static TestSigningKey Rsa(int bits = 2048);
    // curve: "P-256", "P-384" or "P-521".
    static TestSigningKey Ec(const std::string& curve);

    // SubjectPublicKeyInfo PEM: what the public-key request returns.
    const std::string& PublicKeyPem() const { return publicKeyPem_; }

    // A token with the header {"alg":alg,"typ":"JWT"}; the digest follows the alg's number.
    std::string Sign(const std::string& alg, const std::string& payloadJson) const;
    // Any header, signed with SHA-<digestBits>. ES signatures come as raw R||S unless derSignature.
    std::string SignWithHeader(const std::string& headerJson, const std::string& payloadJson,
                               int digestBits, bool derSignature = false) const;

private:
    struct Key;
    std::shared_ptr<Key> key_;
    std::string publicKeyPem_;
};

// HS256 keyed with a text, e.g. the public key's PEM: the classic forgery.
std::string ForgeHs256(const std::string& secret, const std::string& payloadJson);
// {"alg":"none"} with the given signature part.
std::string UnsecuredToken(const std::string& payloadJson, const std::string& signature = "");

}  // namespace mirun::test

#include "services/accountcentre/JwsVerification.h"

#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "ApplicationSupport/crypto/WekEncryptionUtil.h"
#include "tools/standin/http/JwsTestTokens.h"

namespace mirun {
namespace {

using test::Base64Url;
using test::TestSigningKey;

constexpr char kPayload[] = R"({"exp":4102444800,"client":{"scope":[{"code":"A"}]}})";

// The ES256 example of RFC 7515 (appendix A.3): a signature made by someone else's code, so a
// fault shared by our signing helper and the verification cannot hide.
constexpr char kRfcEs256PublicKey[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEf83OJ3D2xF1Bg8vub9tLe1gHMzV7\n"
    "6e8Tus9uPHvRVEXH8UTNG72bfocs3+257rn0s2ldbqkLJK2KRiMohYjlrQ==\n"
    "-----END PUBLIC KEY-----\n";
constexpr char kRfcEs256Token[] =
    "eyJhbGciOiJFUzI1NiJ9"
    ".eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0cnVlf"
    "Q"
    ".DtEhU3ljbEg8L38VWAfUAqOyKAM6-Xx-F4GawxaepmXFCgfTjDxw5djxLa8ISlSApmWQxfKTUJqPP3-Kg6NU1Q";

TEST(JwsVerificationTest, VerifiesEveryAcceptedAlgorithmAndGivesThePayloadBytes) {
    const TestSigningKey rsa = TestSigningKey::Rsa();
    const struct {
        std::string alg;
        TestSigningKey key;
    } cases[] = {
        {"RS256", rsa},
        {"RS384", rsa},
        {"RS512", rsa},
        {"ES256", TestSigningKey::Ec("P-256")},
        {"ES384", TestSigningKey::Ec("P-384")},
        {"ES512", TestSigningKey::Ec("P-521")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alg);
        EXPECT_EQ(VerifyCompactJws(c.key.PublicKeyPem(), c.key.Sign(c.alg, kPayload)), kPayload);
    }
}

TEST(JwsVerificationTest, VerifiesThePublishedEs256Example) {
    EXPECT_EQ(VerifyCompactJws(kRfcEs256PublicKey, kRfcEs256Token),
              "{\"iss\":\"joe\",\r\n \"exp\":1300819380,\r\n \"http://example.com/is_root\":true}");

    std::string altered = kRfcEs256Token;
    altered[altered.size() - 5] = altered[altered.size() - 5] == 'U' ? 'V' : 'U';
    EXPECT_EQ(VerifyCompactJws(kRfcEs256PublicKey, altered), std::nullopt);
}

TEST(JwsVerificationTest, RefusesForgedMalformedAndMismatchedTokens) {
    const TestSigningKey rsa = TestSigningKey::Rsa();
    const TestSigningKey ec = TestSigningKey::Ec("P-256");
    const TestSigningKey stranger = TestSigningKey::Rsa();
    const TestSigningKey rsa1024 = TestSigningKey::Rsa(1024);
    const TestSigningKey rsa2047 = TestSigningKey::Rsa(2047);
    const std::string good = rsa.Sign("RS256", kPayload);
    const std::string goodParts = good.substr(0, good.rfind('.'));
    const std::string otherPayload = R"({"exp":4102444800,"admin":true})";

    const struct {
        std::string name;
        std::string key;
        std::string token;
    } cases[] = {
        {"HS256 keyed with the public key text", rsa.PublicKeyPem(),
         test::ForgeHs256(rsa.PublicKeyPem(), kPayload)},
        {"HS256 keyed with an EC public key", ec.PublicKeyPem(),
         test::ForgeHs256(ec.PublicKeyPem(), kPayload)},
        {"none without a signature", rsa.PublicKeyPem(), test::UnsecuredToken(kPayload)},
        {"none with a signature", rsa.PublicKeyPem(),
         test::UnsecuredToken(kPayload, good.substr(good.rfind('.') + 1))},
        {"signed by another key", rsa.PublicKeyPem(), stranger.Sign("RS256", kPayload)},
        {"payload swapped after signing", rsa.PublicKeyPem(),
         good.substr(0, good.find('.') + 1) + Base64Url(otherPayload) +
             good.substr(good.rfind('.'))},
        {"alg in lower case", rsa.PublicKeyPem(),
         rsa.SignWithHeader(R"({"alg":"rs256"})", kPayload, 256)},
        {"alg missing", rsa.PublicKeyPem(), rsa.SignWithHeader(R"({"typ":"JWT"})", kPayload, 256)},
        {"PS256 is not accepted", rsa.PublicKeyPem(),
         rsa.SignWithHeader(R"({"alg":"PS256"})", kPayload, 256)},
        {"RS256 header on an EC key", ec.PublicKeyPem(),
         ec.SignWithHeader(R"({"alg":"RS256"})", kPayload, 256)},
        {"ES256 header on an RSA key", rsa.PublicKeyPem(),
         rsa.SignWithHeader(R"({"alg":"ES256"})", kPayload, 256)},
        {"ES384 header on a P-256 key", ec.PublicKeyPem(),
         ec.SignWithHeader(R"({"alg":"ES384"})", kPayload, 384)},
        {"ES256 signature in DER", ec.PublicKeyPem(),
         ec.SignWithHeader(R"({"alg":"ES256"})", kPayload, 256, true)},
        {"a critical extension", rsa.PublicKeyPem(),
         rsa.SignWithHeader(R"({"alg":"RS256","crit":["b64"],"b64":false})", kPayload, 256)},
        {"header is no object", rsa.PublicKeyPem(),
         rsa.SignWithHeader(R"("RS256")", kPayload, 256)},
        {"two parts", rsa.PublicKeyPem(), goodParts},
        {"four parts", rsa.PublicKeyPem(), good + ".x"},
        {"padded signature", rsa.PublicKeyPem(), good + "=="},
        {"line break after the token", rsa.PublicKeyPem(), good + "\n"},
        {"empty token", rsa.PublicKeyPem(), ""},
        {"empty key", "", good},
        {"key is no PEM", "not a key", good},
        {"private key PEM instead of a public one", "-----BEGIN PRIVATE KEY-----\nAAAA\n", good},
        {"RSA key of 1024 bits", rsa1024.PublicKeyPem(), rsa1024.Sign("RS256", kPayload)},
        {"RSA key of 2047 bits", rsa2047.PublicKeyPem(), rsa2047.Sign("RS256", kPayload)},
    };
    EXPECT_TRUE(VerifyCompactJws(rsa.PublicKeyPem(), good)) << "the unaltered token verifies";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VerifyCompactJws(c.key, c.token), std::nullopt);
    }
}

TEST(JwsVerificationTest, Base64UrlDecodingIsStrict) {
    const struct {
        std::string text;
        std::string bytes;
    } decoded[] = {
        {"", ""}, {"Zg", "f"}, {"Zm8", "fo"}, {"Zm9v", "foo"}, {"-_8", "\xFB\xFF"},
    };
    for (const auto& c : decoded) {
        EXPECT_EQ(DecodeBase64Url(c.text), c.bytes) << c.text;
    }
    for (const std::string refused : {"Zg==", "Z", "Zm9v+", "a/bc", "Zm 9v", "Zm9v\n"}) {
        EXPECT_THROW(DecodeBase64Url(refused), std::invalid_argument) << refused;
    }
}

}  // namespace
}  // namespace mirun

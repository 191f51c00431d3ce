#pragma once

#include <optional>
#include <string_view>

#include "ApplicationSupport/text/ByteString.h"

namespace mirun {

inline constexpr int kMinimumRsaKeyBits = 2048;

// Verifies a compact JWS ("header.payload.signature", each part base64url without padding)
// against a public key given as PEM (SubjectPublicKeyInfo, "BEGIN PUBLIC KEY"). Only RS256,
// RS384, RS512 (RSASSA-PKCS1-v1_5) and ES256, ES384, ES512 (ECDSA on P-256, P-384, P-521 with
// the signature as raw R||S) are accepted, and the key must be of the algorithm's type and
// curve: a token cannot pick HMAC with the public key as its secret, nor "none". An RSA key
// must have at least kMinimumRsaKeyBits bits. A header with "crit" is refused, as no extension
// is understood. Returns the payload's bytes when the signature verifies, nothing otherwise;
// never throws. Claims such as "exp" are not judged here.
std::optional<ByteString> VerifyCompactJws(std::string_view publicKeyPem, std::string_view token);

}  // namespace mirun

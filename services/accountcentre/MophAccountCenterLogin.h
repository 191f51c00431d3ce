#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace mirun {

// The ministry account-centre login without its form: the token request, the judging of its
// reply, the verification of a token and the silent logins the main form runs. Main thread only,
// except that MophAccessToken (WekApplicationConstUnit.h) may be read from any thread.

// The login form's class name: it begins the log lines and the remembered-login keys.
inline constexpr char kLoginFormClassName[] = "TMophAccountCenterLoginForm";

// The token's name in the token cache beside the executable.
inline constexpr char kMophAccessTokenCacheName[] = "MOPH-ACC-JWT";
// A token whose "exp" passed less than this long ago, or whose "nbf" comes within this time,
// still verifies: the station's clock and the account centre's may differ a little.
inline constexpr std::int64_t kTokenExpiryLeewaySeconds = 60;

inline constexpr char kInvalidPublicKeyText[] = "Invalid Public Key Response";

// The claims of token as compact JSON when it is a JWS that verifies against publicKey (see
// VerifyCompactJws), its numeric "exp" has not passed and its "nbf", when it has one, has come
// (both with the leeway); otherwise empty. A token without "exp" is refused. Nothing is logged.
std::string VerifyAccessTokenPayload(const std::string& publicKey, const std::string& token);
std::string VerifyAccessTokenPayload(const std::string& publicKey, const std::string& token,
                                     std::int64_t nowUnixUtc);

// The "client"."scope"[]."code" values of the claims, each in brackets, joined by ",";
// elements without a code are skipped.
std::string GetScopeCodes(const nlohmann::json& claims);

// The account centre's public key (the body of its reply, used unchanged): fetched when first
// needed and kept; a failed fetch leaves it empty and is tried again at the next need.
const std::string& MophAccountPublicKey();
// Fetches the key when it is empty; true when a key is held afterwards.
bool FetchMophAccountPublicKey();
// Drops the key, so the next need fetches it again.
void ClearMophAccountPublicKey();
// Fetches the key again; true when a key other than the one held came (and is now held). A
// failed fetch keeps the held key.
bool RefreshMophAccountPublicKey();

// HMAC-SHA-256 of the fixed service password, upper-case hex.
std::string MophAccountPasswordHash();
// {"user":...,"password_hash":...,"hospital_code":...}, compact, in this order.
std::string MophAccessTokenRequestBody();
// Posts the token request to the account centre; the reply as text, empty when it failed.
std::string PostMophAccessTokenRequest();

// Who hears about a reply that brings no token: the form shows more than the silent request.
enum class TokenReplyReport { Form, Silent };

struct TokenReplyOutcome {
    // The reply verified: MophAccessToken, its scopes and its claims now hold it.
    bool accepted = false;
    // It had an "exp" above 0, so it was handed to the token cache.
    bool hasExpiry = false;
};

// Judges a token reply: an error object (its "message" shown when it has "code" and
// "message"), a short text (shown to the form), a token that does not verify (logged; shown to
// the form), or a token, which is taken and cached. A token that does not verify with the held
// key is tried once more after the key was fetched again. An error of the token cache is logged and
// the token kept.
TokenReplyOutcome AcceptMophAccessTokenReply(const std::string& reply, TokenReplyReport report);

// Requests, verifies and stores a new token without any form. True only when the token came
// with an expiry.
bool RequestAccessTokenSilently();

// True when MophAccessToken holds a token that verifies against the public key now.
bool MophAccessTokenVerifies();

// MophAPIHost and MophAPIPath: the second API host when the setting
// "USE_MOPH_COVID_TEST_SERVER" is exactly "Y", otherwise the ministry's.
void ChooseMophApiHostFromSetting();
void ChooseMinistryMophApiHost();
// The ministry's pair when none was chosen yet. Done by the first login form rather than at
// program start: the pair's holders are constructed in another unit, in an order not known here.
void ChooseDefaultMophApiHost();

// The silent login at start-up: the cached token when none is held, a new one when the one
// held does not verify. True when a verifying token is held afterwards.
bool AutoSystemLogin();
// The same check after a registration, but a token that does not verify is replaced through
// showForm (the login form; its JWT, empty when cancelled).
bool CheckAndShowLogin(const std::function<std::string()>& showForm);

// A message box of the login.
void ShowLoginMessage(const std::string& text);

}  // namespace mirun

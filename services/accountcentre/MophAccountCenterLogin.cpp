/*
 * Runs the account-centre login without its form: fetching and holding the centre's public key,
 * posting the token request, judging the reply and verifying a held token's signature and time
 * claims. The key lives in one file-scope string. FetchMophAccountPublicKey fills it once,
 * RefreshMophAccountPublicKey replaces it when a different key comes, and every verification reads
 * it. AcceptMophAccessTokenReply is where a new token is stored with its scopes and claims, and it
 * caches the token when its expiry can be dated. AutoSystemLogin and CheckAndShowLogin each take a
 * cached token, choose the API host and fetch the key before verifying.
 */
#include "services/accountcentre/MophAccountCenterLogin.h"

#include <chrono>
#include <exception>

#include "ApplicationSupport/crypto/WekEncryptionUtil.h"
#include "ApplicationSupport/http/CurlPost.h"
#include "ApplicationSupport/log/LogSession.h"
#include "ApplicationSupport/settings/SettingsStore.h"
#include "ApplicationSupport/settings/WekApplicationConstUnit.h"
#include "ApplicationSupport/text/CodePage874.h"
#include "ApplicationSupport/text/JsonText.h"
#include "ApplicationSupport/text/ShownText.h"
#include "ApplicationSupport/time/DateTime.h"
#include "ApplicationSupport/ui/MessageBox.h"
#include "ServiceHosts.h"
#include "services/ServiceCredentials.h"
#include "services/accountcentre/JwsVerification.h"
#include "services/accountcentre/MophAccessTokenReply.h"
#include "services/callfamily/WekRTCFireBaseUnit.h"

namespace mirun {
namespace {

constexpr char kPort[] = "443";
constexpr char kPublicKeyPath[] = "/token?Action=get_public_key";
constexpr char kTokenPath[] = "/token?Action=get_moph_access_token";
constexpr char kMinistryApiPath[] = "/api";
constexpr char kCovidTestApiPath[] = "/api/moph";
constexpr char kCovidTestServerSetting[] = "USE_MOPH_COVID_TEST_SERVER";
// The same seven seconds serve as the request's own time-out and as the deadline for the whole
// exchange.
constexpr int kPublicKeyTimeOutSec = 7;
constexpr std::chrono::seconds kPublicKeyDeadline{kPublicKeyTimeOutSec};
constexpr std::uint32_t kConnectTimeout = 5000;
constexpr std::uint32_t kSendTimeout = 600000;
constexpr std::uint32_t kReceiveTimeout = 600000;
constexpr char kMessageTitle[] = "Error";

// The held public key; empty means none is held.
std::string publicKey;

// exp is in Unix seconds, and dividing by 86400 gives days added to UnixEpochDateTime; an exp of
// 86400 is stored as UnixEpochDateTime + 1.
void CacheToken(const std::string& token, const nlohmann::json& expiry) {
    try {
        SaveCachedToken(kMophAccessTokenCacheName, token,
                        expiry.get<double>() / 86400.0 + UnixEpochDateTime);
    } catch (const std::exception& error) {
        // The token in hand is good; only the next start-up will have to ask again.
        MainLog().Error(std::string(kLoginFormClassName) + " : SaveCachedToken " +
                        kMophAccessTokenCacheName + " : " + error.what());
    }
}

std::string RequestPublicKey() {
    // Asked on the UI thread: the login's own time-out bounds the whole exchange, so a server
    // trickling its reply cannot hold the station longer.
    const ExchangeBounds bounds{std::chrono::steady_clock::now() + kPublicKeyDeadline};
    // Callers treat an empty reply as a failed fetch.
    return TWekRTCFireBase::GetHttpsAPIService(service_hosts::kAccountCentreHost, kPort,
                                               kPublicKeyPath, "", kPublicKeyTimeOutSec, bounds);
}

// A token already held, whether it verifies or not, is never replaced by the cached one, and a
// cache error leaves the holder empty.
void TakeCachedTokenWhenEmpty() {
    if (!MophAccessToken.Empty()) {
        return;
    }
    try {
        MophAccessToken.Set(LoadCachedToken(kMophAccessTokenCacheName));
    } catch (const std::exception& error) {
        MainLog().Error(std::string(kLoginFormClassName) + " : LoadCachedToken " +
                        kMophAccessTokenCacheName + " : " + error.what());
    }
}

}  // namespace

std::string VerifyAccessTokenPayload(const std::string& key, const std::string& token) {
    // Reads the current clock; the three-argument form lets a test give the time.
    return VerifyAccessTokenPayload(key, token, NowUnixUtc());
}

std::string VerifyAccessTokenPayload(const std::string& key, const std::string& token,
                                     std::int64_t nowUnixUtc) {
    const auto payload = VerifyCompactJws(key, token);
    if (!payload) {
        return {};
    }
    const OrderedJson claims = ParseJsonOrNull(*payload);
    if (!claims.is_object()) {
        return {};
    }
    // Compared as doubles: any number in a claim must give an answer, never an overflow. A
    // token without an expiry would be good for ever.
    const double now = static_cast<double>(nowUnixUtc);
    const OrderedJson& exp = JsonMember(claims, "exp");
    // With exp 1000 and the 60-second leeway, now 1059 passes and 1060 is refused; an exp that is
    // missing or not a number refuses the token.
    if (!exp.is_number() || !(now < exp.get<double>() + kTokenExpiryLeewaySeconds)) {
        return {};
    }
    if (HasMember(claims, "nbf")) {
        const OrderedJson& nbf = JsonMember(claims, "nbf");
        // With nbf 1000, now 940 passes and 939 is refused; a missing nbf sets no limit, but one
        // that is present and not a number refuses the token.
        if (!nbf.is_number() || !(nbf.get<double>() - kTokenExpiryLeewaySeconds <= now)) {
            return {};
        }
    }
    // The claims are re-serialised rather than returned as the payload's own bytes, so callers
    // always get JSON text or an empty string.
    return CompactJson(claims);
}

std::string GetScopeCodes(const nlohmann::json& claims) {
    const nlohmann::json& scope = JsonMember(JsonMember(claims, "client"), "scope");
    // Claims without a "client"."scope" array give an empty string.
    if (!scope.is_array()) {
        return {};
    }
    std::string codes;
    for (const nlohmann::json& element : scope) {
        const nlohmann::json& code = JsonMember(element, "code");
        if (code.is_null()) {
            continue;
        }
        if (!codes.empty()) {
            codes += ",";
        }
        codes += "[" + JsonValueText(code) + "]";
    }
    return codes;
}

const std::string& MophAccountPublicKey() {
    return publicKey;
}

bool FetchMophAccountPublicKey() {
    // The server is asked only while no key is held, so repeated logins fetch it once.
    if (publicKey.empty()) {
        publicKey = RequestPublicKey();
    }
    return !publicKey.empty();
}

void ClearMophAccountPublicKey() {
    publicKey.clear();
}

bool RefreshMophAccountPublicKey() {
    const std::string fetched = RequestPublicKey();
    // An empty reply or the same key returns false, so the caller does not verify again with
    // nothing new.
    if (fetched.empty() || fetched == publicKey) {
        return false;
    }
    publicKey = fetched;
    return true;
}

std::string MophAccountPasswordHash() {
    // Both texts are turned into code page 874 bytes before hashing, so the HMAC covers those
    // bytes rather than the UTF-8 ones.
    return HmacSha256Hex(Utf8ToCp874(service_credentials::kAccountCentrePassword),
                         Utf8ToCp874(service_credentials::kAccountCentrePasswordHmacKey));
}

std::string MophAccessTokenRequestBody() {
    OrderedJson body = OrderedJson::object();
    body["user"] = service_credentials::kAccountCentreUser;
    body["password_hash"] = MophAccountPasswordHash();
    body["hospital_code"] = service_credentials::kAccountCentreHospitalCode;
    return CompactJson(body);
}

std::string PostMophAccessTokenRequest() {
    ByteString reply;
    CurlPost(service_hosts::kAccountCentreHost, kPort, kTokenPath, MophAccessTokenRequestBody(), "",
             "application/json", true, true, kConnectTimeout, kSendTimeout, kReceiveTimeout, reply);
    // The reply's bytes are read as code page 874 and returned as UTF-8, the form the classifier
    // and the JSON helpers are given.
    return Cp874ToUtf8(reply);
}

TokenReplyOutcome AcceptMophAccessTokenReply(const std::string& reply, TokenReplyReport report) {
    TokenReplyOutcome outcome;
    const MophAccessTokenReplyKind kind = ClassifyMophAccessTokenReply(reply);
    // An error object's message is shown whatever the report, since only the short-text and
    // failed-verification messages depend on it.
    if (kind.kind == MophAccessTokenReplyKind::Kind::ErrorObject) {
        if (kind.errorMessage) {
            ShowLoginMessage(*kind.errorMessage);
        }
        return outcome;
    }
    if (kind.kind == MophAccessTokenReplyKind::Kind::ShortText) {
        if (report == TokenReplyReport::Form) {
            ShowLoginMessage("Error get access token : " + reply);
        }
        return outcome;
    }
    std::string claimsText = VerifyAccessTokenPayload(publicKey, reply);
    // The account centre may have changed its key since it was fetched.
    if (!IsWellFormedJson(claimsText) && RefreshMophAccountPublicKey()) {
        claimsText = VerifyAccessTokenPayload(publicKey, reply);
    }
    if (!IsWellFormedJson(claimsText)) {
        MainLog().Error("Invalid Payload Validation");
        if (report == TokenReplyReport::Form) {
            ShowLoginMessage("Error get access token ! : \r\n" + reply);
        }
        return outcome;
    }
    MainLog().Message("Payload : " + claimsText);
    nlohmann::json claims = nlohmann::json::parse(claimsText);
    // The whole reply is stored as the token, and only after its claims verified.
    MophAccessToken.Set(reply);
    MophAccessTokenScopes.Set(GetScopeCodes(claims));
    MophAccessTokenPayload = claims;
    outcome.accepted = true;

    const nlohmann::json& exp = JsonMember(claims, "exp");
    // An expiry past the year 9999 has no date-time: such a token is held but not cached.
    constexpr double kLatestExpiry = 253402300799.0;  // 9999-12-31 23:59:59
    // An exp of zero or less, or one above the limit, leaves the token held but uncached, with
    // hasExpiry false.
    if (exp.is_number() && exp.get<double>() > 0 && exp.get<double>() <= kLatestExpiry) {
        CacheToken(reply, exp);
        outcome.hasExpiry = true;
    }
    return outcome;
}

bool RequestAccessTokenSilently() {
    // Returns hasExpiry rather than accepted, so a token that verified but could not be cached
    // counts as false here although it is now held.
    return AcceptMophAccessTokenReply(PostMophAccessTokenRequest(), TokenReplyReport::Silent)
        .hasExpiry;
}

bool MophAccessTokenVerifies() {
    const std::string token = MophAccessToken.Get();
    // With no key held, the empty PEM is refused by the JWS check, so this is false.
    return !token.empty() && IsWellFormedJson(VerifyAccessTokenPayload(publicKey, token));
}

void ChooseMophApiHostFromSetting() {
    // Only the exact value "Y" chooses the second host.
    if (GetHosVariable(kCovidTestServerSetting) == "Y") {
        MophAPIHost.Set(service_hosts::kCovidTestApiHost);
        MophAPIPath.Set(kCovidTestApiPath);
    } else {
        ChooseMinistryMophApiHost();
    }
}

void ChooseDefaultMophApiHost() {
    if (MophAPIHost.Empty()) {
        ChooseMinistryMophApiHost();
    }
}

void ChooseMinistryMophApiHost() {
    MophAPIHost.Set(service_hosts::kAccountCentreHost);
    MophAPIPath.Set(kMinistryApiPath);
}

bool AutoSystemLogin() {
    TakeCachedTokenWhenEmpty();
    ChooseMophApiHostFromSetting();
    // A failed key fetch shows a message and returns false without trying the token.
    if (!FetchMophAccountPublicKey()) {
        ShowLoginMessage(kInvalidPublicKeyText);
        return false;
    }
    if (!MophAccessTokenVerifies()) {
        // Its result is ignored, because the verification below decides.
        RequestAccessTokenSilently();
    }
    return MophAccessTokenVerifies();
}

bool CheckAndShowLogin(const std::function<std::string()>& showForm) {
    TakeCachedTokenWhenEmpty();
    ChooseMophApiHostFromSetting();
    // Without a key the form is shown anyway: its OK button tries the key again.
    FetchMophAccountPublicKey();
    bool result = false;
    if (!MophAccessTokenVerifies()) {
        // The form runs only when the held token does not verify, and a non-empty JWT from it sets
        // the result.
        result = !showForm().empty();
    }
    // Whenever a token is held, from the form or from before, the answer is whether it verifies
    // now, overriding the form's result.
    if (!MophAccessToken.Empty()) {
        result = MophAccessTokenVerifies();
    }
    return result;
}

void ShowLoginMessage(const std::string& text) {
    ShowMessageBox(kMessageTitle, BoundShownText(text));
}

}  // namespace mirun

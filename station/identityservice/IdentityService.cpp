/*
 * Builds the identity service's request bodies and paths, sends them through SendWorkflowRequest
 * and turns the replies into texts for the result form. Kiosk registration is two POSTs in a fixed
 * order. First comes the session request. Only when JudgeSessionReply finds a token in its reply
 * is the registration sent, with that token as bearer. The reset is a single PUT whose path
 * carries a hash of the citizen ID and whose credentials go as header lines, because a PUT through
 * the sender may carry neither body nor bearer token.
 */
#include "station/identityservice/IdentityService.h"

#include <openssl/evp.h>

#include "ApplicationSupport/log/LogMasking.h"
#include "ApplicationSupport/log/LogSession.h"
#include "ApplicationSupport/text/CodePage874.h"
#include "ApplicationSupport/text/JsonText.h"
#include "ServiceHosts.h"
#include "services/ServiceCredentials.h"
#include "station/identityapi/WorkflowRequest.h"

namespace mirun {

const std::vector<std::string> kIdentityServiceSecrets = {"password", "token_key_code", "data"};

namespace {

constexpr char kInvalidResponse[] = "Invalid response : ";

// Every POST here goes through this: the method stays the default POST, an empty bearer (the
// session request) adds no Authorization header, and kIdentityServiceSecrets masks the code and
// session token in the URL, payload and reply log lines.
ByteString PostToIdentityService(const std::string& path, const std::string& body,
                                 const std::string& bearer) {
    WorkflowRequest request;
    request.host = service_hosts::kIdentityServiceHost;
    request.path = path;
    request.body = body;
    request.bearerToken = bearer;
    request.secretKeys = kIdentityServiceSecrets;
    return SendWorkflowRequest(request);
}

}  // namespace

std::string SessionRequestBody() {
    OrderedJson session;
    session["secret_key"] = service_credentials::kIdentityServiceSecretKey;
    session["client_id"] = service_credentials::kIdentityServiceClientId;
    return CompactJson(session);
}

std::string KioskRegisterRequestBody(const std::string& cid, const std::string& code) {
    OrderedJson kiosk;
    kiosk["cid"] = cid;
    kiosk["password"] = code;
    kiosk["token_key_code"] = code;
    return CompactJson(kiosk);
}

SessionVerdict JudgeSessionReply(const ByteString& reply) {
    SessionVerdict verdict;
    const OrderedJson json = ParseJsonOrNull(reply);
    if (!IsWellFormedJson(reply)) {
        return verdict;
    }
    verdict.wellFormed = true;
    // A well-formed reply without "message" gives neither text nor token, so RegisterKioskCode
    // shows nothing and does not register.
    if (!HasMember(json, "message")) {
        return verdict;
    }
    const std::string message = JsonMemberText(json, "message");
    // Any message other than exactly "OK" is shown and stops here, so no token is taken even when
    // "data" is present.
    if (message != "OK") {
        verdict.message = message;
        return verdict;
    }
    if (const OrderedJson& data = JsonMember(json, "data"); data.is_string()) {
        verdict.sessionToken = data.get_ref<const std::string&>();
    }
    return verdict;
}

std::string IalResetPath(const std::string& cid) {
    // Hashed as its single-byte code page 874 text, so an ID of 13 ASCII digits hashes as the same
    // 13 bytes it has in UTF-8.
    const ByteString bytes = Utf8ToCp874(cid);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    // Each digest byte gives two lower-case hex digits, high nibble first: 0xA7 gives "a7", so
    // SHA-256's 32 bytes make 64 characters after the prefix.
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0F];
    }
    return kIalResetPathPrefix + hex;
}

std::string IalResetHeaders() {
    // CR LF separates the two lines with none after the last; the sender's HeaderLines splits on
    // it and drops empty lines.
    return std::string("Client-Id: ") + service_credentials::kIdentityServiceClientId + "\r\n" +
           "Secret-Key: " + service_credentials::kIdentityServiceSecretKey;
}

std::optional<std::string> JudgeIalResetReply(const ByteString& reply) {
    if (!IsWellFormedJson(reply)) {
        // The officer sees the reply, but no secret of it and not megabytes of it.
        return kInvalidResponse + CapLogLine(MaskSecretsForLog(reply, kIdentityServiceSecrets));
    }
    const OrderedJson json = ParseJsonOrNull(reply);
    // Both members must be present; "status" is checked only for presence, so its value does not
    // decide whether "message" is shown. JSON lacking either gives nothing, and no box appears.
    if (HasMember(json, "status") && HasMember(json, "message")) {
        return JsonMemberText(json, "message");
    }
    return std::nullopt;
}

std::optional<std::string> RegisterKioskCode(const std::string& cid, const std::string& code) {
    // The session request carries the service's client credentials in its body and no bearer.
    const ByteString reply = PostToIdentityService(kIdentitySessionPath, SessionRequestBody(), {});
    const SessionVerdict verdict = JudgeSessionReply(reply);
    // The reply itself was already logged, masked, by the sender's reply line; this line only
    // records that it parsed.
    if (verdict.wellFormed) {
        MainLog().Message("Response JSON : " + ParsedReplyForLog(reply));
    }
    // No token means no registration: a failed exchange, a non-"OK" message or a "data" that is
    // not a text all stop here.
    if (verdict.sessionToken) {
        PostToIdentityService(kKioskRegisterPath, KioskRegisterRequestBody(cid, code),
                              *verdict.sessionToken);
    }
    // The registration's reply is not judged here; only the session's non-"OK" message goes back
    // to the form.
    return verdict.message;
}

std::optional<std::string> ResetIalLevel(const std::string& cid) {
    WorkflowRequest request;
    request.host = service_hosts::kIdentityServiceHost;
    request.path = IalResetPath(cid);
    // Credentials go as header lines with no body or bearer token; setting either would make
    // SendWorkflowRequest refuse the request.
    request.method = "PUT";
    request.headers = IalResetHeaders();
    // The reset logs only the PUT routine's own lines.
    request.log = {"", "", ""};
    // The reply is judged whatever its HTTP status, since the sender returns the body regardless
    // of it.
    return JudgeIalResetReply(SendWorkflowRequest(request));
}

}  // namespace mirun

#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ApplicationSupport/text/ByteString.h"

namespace mirun {

// The ministry identity service's requests of the result form: the session, the kiosk
// registration of a person's one-time code and the reset of the person's identity assurance
// level. No widgets: the form calls these and shows what they give back.

inline constexpr char kIdentitySessionPath[] = "/api/v1/sessions";
inline constexpr char kKioskRegisterPath[] = "/api/v1/kiosk-register";
inline constexpr char kIalResetPathPrefix[] = "/api/v1/ial/level/?hash_cid=";

// Names that are secret in these requests and replies beyond the usual ones: the one-time code
// goes as the kiosk's password and token key, the session token as "data".
extern const std::vector<std::string> kIdentityServiceSecrets;

// {"secret_key": ..., "client_id": ...}, compact.
std::string SessionRequestBody();

// {"cid": cid, "password": code, "token_key_code": code}, compact.
std::string KioskRegisterRequestBody(const std::string& cid, const std::string& code);

struct SessionVerdict {
    // The reply was well-formed JSON.
    bool wellFormed = false;
    // A "message" other than "OK": shown to the officer.
    std::optional<std::string> message;
    // "message" "OK" with a text "data": the bearer of the kiosk registration.
    std::optional<std::string> sessionToken;
};

// Not JSON, or no "message": nothing. A "data" that is not a text is no token.
SessionVerdict JudgeSessionReply(const ByteString& reply);

// The path with the lower-case hex SHA-256 of the citizen ID's single-byte text.
std::string IalResetPath(const std::string& cid);

// "Client-Id: ..." CR LF "Secret-Key: ...".
std::string IalResetHeaders();

// What the reset's reply shows in a message box: "Invalid response : " and the reply (secrets
// masked, cut as a log line) when it is not JSON, "message" when the JSON has "status" and
// "message", else nothing.
std::optional<std::string> JudgeIalResetReply(const ByteString& reply);

// The session and, when it brings a token, the kiosk registration, each logged with "URL : ",
// "Payload : " and "Receive Response : ". Gives the text for the form's message label, if any.
std::optional<std::string> RegisterKioskCode(const std::string& cid, const std::string& code);

// The PUT of the reset; gives the text for a message box, if any.
std::optional<std::string> ResetIalLevel(const std::string& cid);

}  // namespace mirun

#pragma once

#include <optional>
#include <string>

namespace mirun {

// What a reply of the account centre's token request is, before any key is looked at.
struct MophAccessTokenReplyKind {
    enum class Kind { ErrorObject, ShortText, TokenCandidate };
    Kind kind = Kind::TokenCandidate;
    // An error object's "message", when it has "code" and "message".
    std::optional<std::string> errorMessage;
};

// JSON is an error object; text of at most 100 characters (code page 874) an error text of
// the service; anything longer a token to verify.
MophAccessTokenReplyKind ClassifyMophAccessTokenReply(const std::string& reply);

}  // namespace mirun

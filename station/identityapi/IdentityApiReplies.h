#pragma once

#include <optional>
#include <string>

#include "ApplicationSupport/text/JsonText.h"

namespace mirun {

// How the station judges the identity API's replies to its token and eKYC-status requests.
// Replies share one envelope: "MessageCode" (200 is success; a numeric text counts as the
// number), "Message" and "result"; names compare without regard to case. A reply that is not
// well-formed JSON is ignored.

inline constexpr char kEKYCStatusText[] = "มีข้อมูลการทำ eKYC แล้ว : ";

struct TokenReplyVerdict {
    // For the error box.
    std::optional<std::string> errorMessage;
    // The token the reply brought.
    std::optional<std::string> accessToken;
};

// Only a reply with "result" counts: its "Message" is shown when "MessageCode" is present and
// not 200, and "result"."access_token" is taken whatever the code when it is a non-empty text.
TokenReplyVerdict JudgeTokenReply(const std::string& reply);

struct EKYCStatusVerdict {
    std::optional<std::string> errorMessage;
    // The number of earlier eKYC runs; shown only when above 0.
    long long count = 0;
};

// Code not 200: its "Message", when present. Code 200: "result" as an integer (0 when it is
// not one). No code: the whole reply goes to the error box.
EKYCStatusVerdict JudgeEKYCStatusReply(const std::string& reply);

// "MessageCode" as a number: a JSON number or a numeric text; nothing when missing. A code that
// is neither counts as a code other than 200 (-1).
std::optional<long long> MessageCodeOf(const OrderedJson& reply);

// A value read as a whole number the way the station converts texts: an integer JSON number,
// or a text that is one whole decimal integer; nothing otherwise.
std::optional<long long> WholeNumberOf(const OrderedJson& value);

}  // namespace mirun

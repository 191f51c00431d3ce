#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mirun {

// How the registration judges the identity API's replies to the image processing and the
// registration itself.

// "image_quality" of the image-processing reply as a number, 0 when it is no number; nothing
// when the reply is no JSON or has no "image_quality" (such a reply stops no registration).
std::optional<double> ImageQualityOf(std::string_view reply);

struct RegistrationReply {
    bool wellFormed = false;
    // For the error box.
    std::optional<std::string> errorMessage;
    // "result" and "token_key_code" were both present, each a text or a number.
    bool tokenIssued = false;
    std::string result;
    std::string tokenKeyCode;
    // "smartcard_similarity" when it is a number (a numeric text counts).
    std::optional<double> similarity;
};
RegistrationReply JudgeRegistrationReply(std::string_view reply);

}  // namespace mirun

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ApplicationSupport/text/ByteString.h"
#include "ApplicationSupport/text/JsonText.h"
#include "ApplicationSupport/text/TrimControls.h"
#include "ApplicationSupport/time/DateTime.h"

namespace mirun {

inline constexpr char kCardStatusPath[] = "/api/v1/verify/card-status";

// The characters "0" to "9" of text, in their order.
std::string KeepDigits(std::string_view text);

// A laser code as typed, without "-" and " ", trimmed, letters in upper case.
std::string NormaliseLaserCode(std::string_view text);

// The birth date as the card-status service takes it: "yyyy-mm-dd", or with "-00" for the day
// (and the month) the card does not give.
std::string CardStatusBirthDate(TDateTime birthDate, bool noValidBirthDate, bool noValidBirthMonth);
// The second pass's date: the year and "-00-00".
std::string YearOnlyBirthDate(TDateTime birthDate);

// What one laser check asks, fixed when the check starts.
struct CardStatusQuery {
    std::string idCard;
    std::string laserCode;
    std::string firstName;
    std::string lastName;
    std::string birthDate;
    std::string rawBirthDate;
    bool noValidBirthDate = false;
    bool noValidBirthMonth = false;
};

// The compact request body, keys in the service's order.
std::string CardStatusRequestBody(const CardStatusQuery& query);

// What one pass of the laser check makes of the service's reply.
struct CardStatusPass {
    // The check's result after this pass; nothing keeps the result of the pass before.
    std::optional<bool> result;
    // Text for LaserStatusLabel, when the reply gives one.
    std::optional<std::string> label;
    // The reply is no JSON: show it to the officer (when not empty).
    bool invalidResponse = false;
    // The failure report to send, when there is one.
    std::optional<std::string> report;
    // Ask again with the year alone.
    bool retry = false;
};

// parsed is the reply as ParseJson gives it: the reply is read as JSON once on its way.
CardStatusPass JudgeCardStatusReply(const ByteString& reply,
                                    const std::optional<OrderedJson>& parsed,
                                    const CardStatusQuery& query, int pass);
// The same, parsing the reply itself.
CardStatusPass JudgeCardStatusReply(const ByteString& reply, const CardStatusQuery& query,
                                    int pass);

}  // namespace mirun

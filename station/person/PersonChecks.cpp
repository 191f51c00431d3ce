/*
 * Builds the card-status request for the laser-code check and judges the service's reply. The
 * query's person fields go into the request body, after the client credentials, and into any
 * failure report, in the same key order. JudgeCardStatusReply turns one reply into a
 * CardStatusPass with a result, a label, a report and a retry flag. When retry is set, the caller
 * runs a second pass with the year-only birth date.
 */
#include "station/person/PersonChecks.h"

#include <cctype>

#include "ApplicationSupport/text/JsonText.h"
#include "ApplicationSupport/time/IsoDate.h"
#include "services/ServiceCredentials.h"

namespace mirun {
namespace {

constexpr char kInvalidResponse[] = "Invalid response";

// The person as the request and the failure report both name them, in the service's order.
void AddPersonFields(OrderedJson& json, const CardStatusQuery& query) {
    json["id_card"] = query.idCard;
    json["laser_code"] = query.laserCode;
    json["first_name"] = query.firstName;
    json["last_name"] = query.lastName;
    json["birth_date"] = query.birthDate;
}

// The report leads with the error text and the birth date as the card gave it, before the person
// fields.
OrderedJson ReportHead(const std::string& err, const CardStatusQuery& query) {
    OrderedJson report;
    report["err"] = err;
    report["raw"] = query.rawBirthDate;
    AddPersonFields(report, query);
    return report;
}

}  // namespace

// Keeps ASCII digits only: "081-234 5678" gives "0812345678".
std::string KeepDigits(std::string_view text) {
    std::string digits;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            digits += c;
        }
    }
    return digits;
}

// Removes dashes and spaces and upper-cases the rest, so "ab1 -234" gives "AB1234". The cast
// through unsigned char keeps negative char values, such as UTF-8 bytes, valid for toupper.
std::string NormaliseLaserCode(std::string_view text) {
    std::string kept;
    for (const char c : text) {
        if (c != '-' && c != ' ') {
            kept += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    return TrimControls(kept);
}

std::string CardStatusBirthDate(TDateTime birthDate, bool noValidBirthDate,
                                bool noValidBirthMonth) {
    // A card with no valid day is sent at month precision, or at year precision when the month is
    // invalid too.
    if (!noValidBirthDate) {
        return IsoDate(birthDate);
    }
    return IsoDate(birthDate, noValidBirthMonth ? IsoDatePrecision::Year : IsoDatePrecision::Month);
}

std::string YearOnlyBirthDate(TDateTime birthDate) {
    return IsoDate(birthDate, IsoDatePrecision::Year);
}

std::string CardStatusRequestBody(const CardStatusQuery& query) {
    OrderedJson body;
    body["secret_key"] = service_credentials::kIdentityServiceSecretKey;
    body["client_id"] = service_credentials::kIdentityServiceClientId;
    AddPersonFields(body, query);
    return CompactJson(body);
}

CardStatusPass JudgeCardStatusReply(const ByteString& reply, const CardStatusQuery& query,
                                    int pass) {
    return JudgeCardStatusReply(reply, ParseJson(reply), query, pass);
}

CardStatusPass JudgeCardStatusReply(const ByteString& reply,
                                    const std::optional<OrderedJson>& parsed,
                                    const CardStatusQuery& query, int pass) {
    // The verdict starts with no result, so each early return below leaves the check undecided.
    CardStatusPass verdict;
    if (!parsed) {
        verdict.label = kInvalidResponse;
        verdict.invalidResponse = true;
        // A network failure (no reply at all) never passes; a reply the service sent that is
        // no JSON passes for a card without a full birth date.
        if (query.noValidBirthDate && !reply.empty()) {
            verdict.result = true;
        }
        return verdict;
    }
    const OrderedJson& json = *parsed;
    if (!HasMember(json, "status")) {
        return verdict;
    }
    const OrderedJson& status = JsonMember(json, "status");
    // Only the exact string "success" reads the data object. Any other status goes to the message
    // branch below.
    if (status.is_string() && status.get_ref<const std::string&>() == "success") {
        const OrderedJson& data = JsonMember(json, "data");
        if (!HasMember(data, "status") || !HasMember(data, "desc")) {
            return verdict;
        }
        const OrderedJson& matched = JsonMember(data, "status");
        verdict.label = JsonMemberText(data, "desc");
        if (matched.is_boolean() && matched.get<bool>()) {
            verdict.result = true;
            return verdict;
        }
        verdict.result = false;
        // The report carries the top-level message, and the whole reply under "vr".
        OrderedJson report = ReportHead(JsonMemberText(json, "message"), query);
        report["vr"] = json;
        verdict.report = CompactJson(report);
        // Only the first pass asks again, and only when the day is unknown but the month is known.
        // The second pass then uses the year alone.
        verdict.retry = query.noValidBirthDate && !query.noValidBirthMonth && pass == 1;
        return verdict;
    }
    // On a non-success status, the message becomes both the label and the report's error, and the
    // result stays empty.
    if (HasMember(json, "message")) {
        verdict.label = JsonMemberText(json, "message");
        verdict.report = CompactJson(ReportHead(*verdict.label, query));
    }
    return verdict;
}

}  // namespace mirun

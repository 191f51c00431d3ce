#include "tools/demo/DemoServices.h"

#include <algorithm>
#include <ctime>
#include <regex>

#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/opencv.h>
#include <QByteArray>
#include <opencv2/imgcodecs.hpp>

#include "ApplicationSupport/crypto/WekEncryptionUtil.h"
#include "ApplicationSupport/dataset/ClientDataSet.h"
#include "ApplicationSupport/text/JsonText.h"
#include "ApplicationSupport/time/DateTime.h"
#include "ServiceHosts.h"
#include "tools/demo/DemoCards.h"
#include "tools/standin/http/UpdateGatewayDatasets.h"

namespace mirun::demo {
namespace {

using test::RecordedRequest;
using test::Route;
using test::ScriptedReply;
namespace hosts = service_hosts;

// Removes every dash and space and keeps all other characters, so "1-23 4" becomes "1234"; both
// laser codes pass through it before they are compared.
std::string Digitless(std::string text) {
    std::erase_if(text, [](char c) { return c == '-' || c == ' '; });
    return text;
}

// A JPEG in base64 holds a face when the frontal face detector finds at least one.
bool PictureHoldsFace(const std::string& base64) {
    // Bad base64, an empty string or bytes that are no image all end in an empty Mat below, so
    // each of them counts as no face.
    const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(base64));
    const std::vector<unsigned char> buffer(bytes.begin(), bytes.end());
    const cv::Mat picture = cv::imdecode(buffer, cv::IMREAD_COLOR);
    if (picture.empty()) {
        return false;
    }
    // Each thread builds its own detector on first use and keeps it, so handlers running on
    // different threads never share one.
    thread_local dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
    const dlib::cv_image<dlib::bgr_pixel> image(picture);
    return !detector(image).empty();
}

// Member names in order; nested objects in braces.
std::string KeyOutline(const OrderedJson& value) {
    // A body that failed to parse comes back as null and gives an empty outline, which JournalLine
    // then leaves out.
    if (!value.is_object()) {
        return {};
    }
    std::string outline;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (!outline.empty()) {
            outline += ',';
        }
        outline += it.key();
        if (it.value().is_object()) {
            // Recurses into nested objects. For
            // {"cid":"1","hospital":{"code":"x"},"items":[{"a":1}]} the outline is
            // "cid,hospital{code},items[{a}]"; only the first element of an array is outlined, and
            // only when it is an object.
            outline += "{" + KeyOutline(it.value()) + "}";
        } else if (it.value().is_array() && !it.value().empty() && it.value()[0].is_object()) {
            outline += "[{" + KeyOutline(it.value()[0]) + "}]";
        }
    }
    return outline;
}

// Returns the first card whose citizen ID matches, skipping the card keyed "officer"; returns null
// when no other card matches.
const DemoCard* PersonWithCitizenId(const std::string& cid) {
    for (const DemoCard& card : DemoCards()) {
        if (card.key != "officer" && card.card.citizenId == cid) {
            return &card;
        }
    }
    return nullptr;
}

}  // namespace

// Holds the reply logic for every route together with the state the routes share, all guarded by
// mutex_.
class DemoServices::Handlers {
public:
    explicit Handlers(const test::TestSigningKey& key) : key_(key) {}

    void Install(test::HttpsStandIn& standIn) {
        // The outer lambda runs only during Install. The route lambda keeps this and the member
        // pointer by value, so it stays valid after Install returns for as long as this Handlers
        // object exists.
        auto on = [&](std::string method, std::string path, std::string host,
                      ScriptedReply (Handlers::*handler)(const RecordedRequest&, std::string&)) {
            standIn.Reply(Route{method, path, host},
                          [this, handler](const RecordedRequest& request) {
                              std::string outcome;
                              ScriptedReply reply = (this->*handler)(request, outcome);
                              // Recording runs after the handler so the journal gets the outcome
                              // the handler wrote; it runs even when the handler refused the
                              // request.
                              Record(request, outcome);
                              return reply;
                          });
        };
        on("GET", "/token", hosts::kAccountCentreHost, &Handlers::PublicKey);
        on("POST", "/token", hosts::kAccountCentreHost, &Handlers::AccountToken);
        on("POST", "/idp/api/token", hosts::kIdentityApiHost, &Handlers::IdentityToken);
        on("POST", "/idp/api/check_ekyc", hosts::kIdentityApiHost, &Handlers::EkycStatus);
        on("POST", "/api/process_images", hosts::kIdentityApiHost, &Handlers::ProcessImages);
        on("POST", "/idp/api/register_identity", hosts::kIdentityApiHost, &Handlers::Register);
        on("POST", "/api/v1/verify/card-status", hosts::kCardStatusHost, &Handlers::CardStatus);
        on("POST", "/api/v1/sessions", hosts::kIdentityServiceHost, &Handlers::Session);
        on("POST", "/api/v1/kiosk-register", hosts::kIdentityServiceHost, &Handlers::Kiosk);
        on("PUT", "/api/v1/ial/level/", hosts::kIdentityServiceHost, &Handlers::IalReset);
        on("POST", "/api/SendImmunizationTarget", hosts::kImmunizationHost,
           &Handlers::Immunization);
        on("GET", "/mophvc/Token/CreateMophToken", hosts::kMessagingHost,
           &Handlers::MessagingToken);
        on("POST", "/mophvc/Msg/PushMessage", hosts::kMessagingHost, &Handlers::PushMessage);
        on("POST", "/api/external-webhook/send-message", hosts::kMessagingWebhookHost,
           &Handlers::Webhook);
        on("POST", "/api/v1/push-notify", hosts::kPushNotifyHost, &Handlers::PushNotify);
        // Both gateway hosts get the same two routes and share the same state.
        for (const char* gateway :
             {hosts::kWekCloudGatewayFirstHost, hosts::kWekCloudGatewaySecondHost}) {
            on("POST", "/wek1/getcds", gateway, &Handlers::GatewayQuery);
            on("POST", "/wek1/updatecds", gateway, &Handlers::GatewayUpdate);
        }
    }

    std::vector<JournalEntry> Journal() const {
        // Each getter copies under the lock, so a caller can read while requests keep arriving.
        std::lock_guard lock(mutex_);
        return journal_;
    }
    std::vector<std::string> OneTimeCodes() const {
        std::lock_guard lock(mutex_);
        return oneTimeCodes_;
    }
    std::vector<std::string> Results() const {
        std::lock_guard lock(mutex_);
        return results_;
    }
    std::vector<std::string> Secrets() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> secrets = secrets_;
        // One-time codes and the officer's PIN are appended to the copy without checking for
        // duplicates, so the same value can appear twice.
        secrets.insert(secrets.end(), oneTimeCodes_.begin(), oneTimeCodes_.end());
        secrets.push_back(DemoOfficer().pin);
        return secrets;
    }

private:
    void Record(const RecordedRequest& request, const std::string& outcome) {
        // The body is parsed before the lock is taken. Values of secret_key, password_hash and
        // pin_code and the bearer token are remembered, but only the body's member names go into
        // the journal.
        const OrderedJson body = ParseJsonOrNull(request.body);
        std::lock_guard lock(mutex_);
        for (const char* secret : {"secret_key", "password_hash", "pin_code"}) {
            if (const std::string value = JsonMemberText(body, secret); !value.empty()) {
                Remember(value);
            }
        }
        if (const auto bearer = request.Header("Authorization");
            bearer && bearer->starts_with("Bearer ")) {
            // Seven is the length of "Bearer ", so only the token after the prefix is kept.
            Remember(bearer->substr(7));
        }
        journal_.push_back({std::chrono::system_clock::now(), request.method, request.Host(),
                            request.Path(), KeyOutline(ParseJsonOrNull(request.body)), outcome});
    }

    static ScriptedReply Json(const OrderedJson& body) {
        return ScriptedReply::Json(CompactJson(body));
    }
    static OrderedJson Body(const RecordedRequest& request) {
        return ParseJsonOrNull(request.body);
    }
    static bool HasBearer(const RecordedRequest& request) {
        const auto header = request.Header("Authorization");
        // Requires at least one character after "Bearer ", so a bare prefix counts as no token.
        return header && header->starts_with("Bearer ") && header->size() > 7;
    }

    ScriptedReply PublicKey(const RecordedRequest&, std::string& outcome) {
        outcome = "public key";
        return ScriptedReply::Text(key_.PublicKeyPem());
    }

    ScriptedReply AccountToken(const RecordedRequest&, std::string& outcome) {
        // The token is valid from 60 seconds before it is issued until 8 × 3600 = 28800 seconds
        // after; it is signed with key_, whose public key GET /token serves.
        const std::int64_t now = NowUnixUtc();
        OrderedJson claims;
        claims["iss"] = "moph-account-center";
        claims["iat"] = now;
        claims["nbf"] = now - 60;
        claims["exp"] = now + 8 * 3600;
        claims["client"] = {{"name", "wek_ekyc"}, {"scope", {{{"code", "EKYC"}}}}};
        outcome = "signed token, valid 8 hours";
        const std::string token = key_.Sign("RS256", CompactJson(claims));
        Issued(token);
        return ScriptedReply::Text(token);
    }

    ScriptedReply IdentityToken(const RecordedRequest& request, std::string& outcome) {
        const OrderedJson body = Body(request);
        OrderedJson reply;
        // The bearer check comes first, so even a request with a correct officer PIN is refused
        // when it carries no token.
        if (!HasBearer(request)) {
            reply = {{"MessageCode", 401},
                     {"Message", "Unauthorized"},
                     {"result", OrderedJson::object()}};
            outcome = "refused: no bearer token";
            return Json(reply);
        }
        // Matches anywhere in the request target, path or query, to tell the provider-token call
        // apart from the device-token call on the same route.
        if (request.target.find("GetProviderAccessToken") != std::string::npos) {
            const DemoCard& officer = DemoOfficer();
            if (JsonMemberText(body, "cid") == officer.card.citizenId &&
                JsonMemberText(body, "pin_code") == officer.pin) {
                std::lock_guard lock(mutex_);
                // Each successful call replaces the stored token, so Register accepts only the
                // newest one, and a token issued earlier is refused from then on.
                providerToken_ = "provider-" + MakeRandomCode(8, 8);
                Remember(providerToken_);
                reply = {{"MessageCode", 200},
                         {"Message", "success"},
                         {"result", {{"access_token", providerToken_}}}};
                outcome = "provider token issued";
            } else {
                reply = {{"MessageCode", 401},
                         {"Message", "ไม่พบข้อมูลเจ้าหน้าที่พิสูจน์ตัวตน หรือ PIN ไม่ถูกต้อง"},
                         {"result", OrderedJson::object()}};
                outcome = "provider token refused: not the demo officer or wrong PIN";
            }
            return Json(reply);
        }
        // Any non-empty idp_device_token gets a token; its value is never checked.
        if (!JsonMemberText(body, "idp_device_token").empty()) {
            const std::string token = "device-" + MakeRandomCode(8, 8);
            Issued(token);
            reply = {{"MessageCode", 200},
                     {"Message", "success"},
                     {"result", {{"access_token", token}}}};
            outcome = "device token issued";
        } else {
            reply = {{"MessageCode", 404},
                     {"Message", "Device not registered"},
                     {"result", OrderedJson::object()}};
            outcome = "device token refused: no device ID";
        }
        return Json(reply);
    }

    ScriptedReply EkycStatus(const RecordedRequest& request, std::string& outcome) {
        const std::string cid = JsonMemberText(Body(request), "cid");
        std::lock_guard lock(mutex_);
        // Counts every earlier registration of this ID, duplicates included. It is 0 before the
        // person's first registration and 1 after it; a missing cid is counted against
        // registrations stored with an empty cid.
        const auto count = std::count(registeredCids_.begin(), registeredCids_.end(), cid);
        outcome = "earlier registrations: " + std::to_string(count);
        return Json({{"MessageCode", 200}, {"Message", "success"}, {"result", count}});
    }

    ScriptedReply ProcessImages(const RecordedRequest& request, std::string& outcome) {
        const bool face = PictureHoldsFace(JsonMemberText(Body(request), "image2"));
        outcome = face ? "webcam picture holds a face: quality 85.5"
                       : "no face found in the webcam picture: quality 4.0";
        // Only these two fixed qualities are ever returned, chosen by whether the detector found a
        // face in image2.
        return Json({{"image_quality", face ? 85.5 : 4.0}});
    }

    ScriptedReply Register(const RecordedRequest& request, std::string& outcome) {
        const OrderedJson body = Body(request);
        {
            // The token check holds the lock, which is released before face detection so other
            // handlers are not blocked while the detector runs; a second lock stores the outcome.
            std::lock_guard lock(mutex_);
            if (!HasBearer(request) || providerToken_.empty() ||
                JsonMemberText(body, "provider_token") != providerToken_) {
                outcome = "refused: provider token not issued here";
                return Json({{"MessageCode", 401}, {"Message", "provider token ไม่ถูกต้อง"}});
            }
        }
        const bool face = PictureHoldsFace(JsonMemberText(body, "person_image_jpg_base64"));
        const double similarity =
            face ? DemoServices::kSimilarityWithFace : DemoServices::kSimilarityWithoutFace;
        // The citizen ID is read from the nested person_smartcard object, not from the top level
        // of the body.
        const std::string cid = JsonMemberText(JsonMember(body, "person_smartcard"), "cid");
        const std::string result = "AAL-" + MakeRandomCode(12, 12);
        const std::string code = MakeRandomDigits(6);
        {
            std::lock_guard lock(mutex_);
            // The six-digit code is remembered as a secret so that it can be looked for in the
            // station's log.
            Remember(code);
            registeredCids_.push_back(cid);
            results_.push_back(result);
        }
        outcome = std::string("registered; ") +
                  (face ? "a face was found, so similarity 0.93 (no comparison is made)"
                        : "no face found, so similarity 0.12");
        return Json({{"MessageCode", 200},
                     {"Message", "success"},
                     {"result", result},
                     {"token_key_code", code},
                     {"smartcard_similarity", similarity}});
    }

    ScriptedReply CardStatus(const RecordedRequest& request, std::string& outcome) {
        const OrderedJson body = Body(request);
        const DemoCard* person = PersonWithCitizenId(JsonMemberText(body, "id_card"));
        if (person == nullptr) {
            outcome = "unknown card";
            return Json({{"status", "fail"}, {"message", "ไม่พบข้อมูลบัตรประชาชน"}});
        }
        // With a known card the reply always carries "status":"success"; a match or mismatch shows
        // only in data.status and data.desc.
        const bool match =
            Digitless(JsonMemberText(body, "laser_code")) == Digitless(person->laserCode);
        outcome = match ? "laser code matches" : "laser code does not match";
        return Json(
            {{"status", "success"},
             {"data",
              {{"status", match},
               {"desc", match ? "ข้อมูลบัตรประชาชนถูกต้อง" : "เลข Laser Code ไม่ตรงกับบัตรประชาชน"}}}});
    }

    ScriptedReply Session(const RecordedRequest&, std::string& outcome) {
        outcome = "session opened";
        // Every call opens a new session token, and each token is remembered as a secret.
        const std::string token = "session-" + MakeRandomCode(10, 10);
        Issued(token);
        return Json({{"message", "OK"}, {"data", token}});
    }
    ScriptedReply Kiosk(const RecordedRequest&, std::string& outcome) {
        outcome = "kiosk registration stored";
        return Json({{"message", "OK"}});
    }
    ScriptedReply IalReset(const RecordedRequest&, std::string& outcome) {
        outcome = "IAL reset";
        return Json({{"status", "success"}, {"message", "Reset Mirun eKYC เรียบร้อย"}});
    }
    ScriptedReply Immunization(const RecordedRequest&, std::string& outcome) {
        outcome = "immunisation target stored";
        return Json({{"MessageCode", 200}, {"Message", "OK"}});
    }
    ScriptedReply MessagingToken(const RecordedRequest&, std::string& outcome) {
        outcome = "messaging token issued";
        const std::string token = "messaging-" + MakeRandomCode(10, 10);
        Issued(token);
        return ScriptedReply::Text(token);
    }
    ScriptedReply PushMessage(const RecordedRequest&, std::string& outcome) {
        outcome = "message pushed";
        return Json({{"status", "OK"}});
    }
    // The webhook carries every message: the one-time code is taken from here.
    ScriptedReply Webhook(const RecordedRequest& request, std::string& outcome) {
        // Built once and shared by all calls. Only the first match is taken: in "KYC OTP Code :
        // 123456" the captured group is "123456".
        static const std::regex codePattern(R"(KYC OTP Code : ([0-9]+))");
        std::smatch match;
        const std::string text = JsonMemberText(Body(request), "message_text");
        if (std::regex_search(text, match, codePattern)) {
            std::lock_guard lock(mutex_);
            // Codes are appended in arrival order, which gives OneTimeCodes its oldest-first
            // order.
            oneTimeCodes_.push_back(match[1]);
            outcome = "one-time code sent to the officer's app";
        } else {
            outcome = "message sent";
        }
        return Json({{"status", "OK"}});
    }
    ScriptedReply PushNotify(const RecordedRequest&, std::string& outcome) {
        outcome = "failure report received";
        return Json({{"status", 200}, {"message", "ok"}});
    }
    ScriptedReply GatewayQuery(const RecordedRequest& request, std::string& outcome) {
        const std::string sql = JsonMemberText(Body(request), "sql");
        // The serial-number test comes before the time test, so a query that contains both gets
        // the serial-number reply.
        if (sql.find("get_serialnumber") != std::string::npos) {
            outcome = "serial number";
            return ScriptedReply::Json(test::GatewayResultReply(
                test::OneValueDataset(FieldType::Integer, std::int64_t{1})));
        }
        if (sql.find("now()") != std::string::npos) {
            outcome = "server time";
            return ScriptedReply::Json(
                test::GatewayResultReply(test::OneValueDataset(FieldType::DateTime, NowLocal())));
        }
        // The status and catalogue tables, both empty: no newer version is ever offered.
        outcome = "no newer version";
        // Any other SQL counts as either the status table (zero rows) or the catalogue (empty),
        // chosen by whether the text names wek_application_status.
        return ScriptedReply::Json(test::GatewayResultReply(
            sql.find("wek_application_status") != std::string::npos ? test::ApplicationStatusRows(0)
                                                                    : test::CatalogueRows({}, {})));
    }
    ScriptedReply GatewayUpdate(const RecordedRequest&, std::string& outcome) {
        outcome = "status row stored";
        return Json({{"MessageCode", 200}, {"Message", "ok"}});
    }

    // Under mutex_.
    void Remember(const std::string& secret) {
        // A linear search keeps each secret once, in the order it was first seen.
        if (std::find(secrets_.begin(), secrets_.end(), secret) == secrets_.end()) {
            secrets_.push_back(secret);
        }
    }
    // Takes mutex_ itself, so it must not be called while the lock is held: std::mutex is not
    // recursive and the thread would deadlock.
    void Issued(const std::string& secret) {
        std::lock_guard lock(mutex_);
        Remember(secret);
    }

    // A reference to the key DemoServices owns. accountKey_ is declared before handlers_, so it is
    // built first and destroyed last.
    const test::TestSigningKey& key_;
    mutable std::mutex mutex_;
    std::vector<std::string> secrets_;
    std::vector<JournalEntry> journal_;
    std::vector<std::string> oneTimeCodes_;
    std::vector<std::string> results_;
    std::vector<std::string> registeredCids_;
    std::string providerToken_;
};

DemoServices::DemoServices()
    : accountKey_(std::make_unique<test::TestSigningKey>(test::TestSigningKey::Rsa())),
      standIn_(std::make_unique<test::HttpsStandIn>()),
      handlers_(std::make_unique<Handlers>(*accountKey_)) {
    handlers_->Install(*standIn_);
}

DemoServices::~DemoServices() {
    standIn_->Stop();
}

std::vector<JournalEntry> DemoServices::Journal() const {
    return handlers_->Journal();
}

std::vector<std::string> DemoServices::OneTimeCodes() const {
    return handlers_->OneTimeCodes();
}

std::vector<std::string> DemoServices::RegistrationResults() const {
    return handlers_->Results();
}

std::vector<std::string> DemoServices::Secrets() const {
    return handlers_->Secrets();
}

// Reads the clock in local time. For a session request it gives "14:02:07  POST " followed by the
// host and path, written together with no space between, then "  session opened".
std::string JournalLine(const JournalEntry& entry) {
    const std::time_t time = std::chrono::system_clock::to_time_t(entry.time);
    std::tm local{};
    localtime_r(&time, &local);
    char clock[16];
    // "HH:MM:SS" needs nine bytes with its terminator, so the 16-byte buffer is enough.
    std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
    std::string line = std::string(clock) + "  " + entry.method + " " + entry.host + entry.path +
                       "  " + entry.outcome;
    // The bracketed key outline is added only when the body was a JSON object with members.
    if (!entry.bodyKeys.empty()) {
        line += "  [" + entry.bodyKeys + "]";
    }
    return line;
}

}  // namespace mirun::demo

/*
 * Sends the calls to the realtime database, cloud messaging, text-to-speech and health-service
 * endpoints. Each call logs its step, refuses a project name that is not one host label and any
 * target or token that holds a line break, and then passes host, port, method, target and named
 * values (data, content-type, key, tokens) to SendEventRequest. Each reply is logged through a
 * masking helper and returned unchanged. Calls that find bad input return an empty text without
 * sending anything. GetHttpsAPIServiceNoSSL instead drives its own RtcHttpClient over plain HTTP
 * and posts again after a failed connection until its deadline.
 */
#include <algorithm>
#include <random>
#include <thread>

#include "ApplicationSupport/crypto/WekEncryptionUtil.h"
#include "ApplicationSupport/log/LogMasking.h"
#include "ApplicationSupport/log/LogSession.h"
#include "ApplicationSupport/text/JsonText.h"
#include "ServiceHosts.h"
#include "services/callfamily/WekRTCFireBaseUnit.h"

namespace mirun {
namespace {

using namespace std::chrono_literals;

// The start of every log line written here, followed by the member's name.
constexpr char kPrefix[] = "TWekRTCFireBase.";
constexpr char kFormContent[] = "application/x-www-form-urlencoded";
constexpr char kJsonContent[] = "application/json";

// The text-to-speech account's API key and its fixed OAuth access token.
constexpr char kTextToSpeechApiKey[] = "TextToSpeechPlaceholderApiKey0000000002";
constexpr char kTextToSpeechAccessToken[] =
    "TextToSpeechPlaceholderAccessToken.0000000000000000000000000000000000000000000000000000000"
    "00000000000000000000000000000000000000000000000000000000000000000000000000000003";

// A failed connection of the plain-HTTP GET is asked again after this pause.
constexpr auto kReconnectPause = 1000ms;

// The arguments are logged as given, so callers pass only parts they can show, such as the path
// without the token, or masked data.
void LogStep(const std::string& member, const std::string& arguments) {
    MainLog().Message(kPrefix + member + " : " + arguments);
}

// Only the logged copy is masked; the caller receives the reply unchanged.
std::string LogReply(const std::string& member, std::string reply) {
    MainLog().Message(kPrefix + member + ">" + MaskSecretsForLog(reply));
    return reply;
}

// For replies that are a token as a whole.
std::string LogSecretReply(const std::string& member, std::string reply) {
    // The reply goes back to the caller unmasked; only its log line passes through
    // SecretReplyForLog.
    MainLog().Message(kPrefix + member + ">" + SecretReplyForLog(reply));
    return reply;
}

// A realtime database project becomes the first label of the host name; anything else could
// send the token to another host.
bool IsHostLabel(const std::string& name) {
    // A host label is at most 63 characters and cannot start or end with a hyphen. For example,
    // "my-proj" passes, while "a.b" fails because the dot would add a label.
    if (name.empty() || name.size() > 63 || name.front() == '-' || name.back() == '-') {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-';
    });
}

// Each thread seeds its own engine once. The range 0 to 999999 is inclusive at both ends.
int RandomBelowMillion() {
    thread_local std::mt19937 engine{std::random_device{}()};
    return std::uniform_int_distribution<int>(0, 999999)(engine);
}

// This does no checking of its own; every caller checks IsHostLabel before building the host.
std::string RealtimeDatabaseHost(const std::string& projectName) {
    return projectName + "." + service_hosts::kRealtimeDatabaseDomain;
}

}  // namespace

// The three-character string_view is needed because a plain literal would end at the NUL and never
// test for it. The first offending text logs a single error and stops the scan.
bool TWekRTCFireBase::HoldsLineBreak(const std::string& routine,
                                     std::initializer_list<std::string_view> texts) {
    for (const std::string_view text : texts) {
        if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
            MainLog().Error(routine + " : a path, token or key holds a line break; nothing sent");
            return true;
        }
    }
    return false;
}

std::string TWekRTCFireBase::GetData(const std::string& token, const std::string& projectName,
                                     const std::string& path) {
    LogStep("GetData", projectName + " : " + path);
    // This is checked before the target is built, so the token is never sent to a host outside the
    // database domain.
    if (!IsHostLabel(projectName)) {
        MainLog().Error(kPrefix + std::string("GetData : not a project name : ") + projectName);
        return {};
    }
    // A fresh number on every request keeps caches on the way from answering it.
    const std::string target =
        path + ".json?auth=" + token + "&random=" + std::to_string(RandomBelowMillion());
    // The whole target, path and token together, is checked, so a line break in either one stops
    // the request.
    if (HoldsLineBreak(kPrefix + std::string("GetData"), {target})) {
        return {};
    }
    return LogReply(
        "GetData",
        SendEventRequest({RealtimeDatabaseHost(projectName), "443", true, "GET", target, {}}));
}

void TWekRTCFireBase::PutData(const std::string& token, const std::string& projectName,
                              const std::string& path, const std::string& data) {
    LogStep("PutData", projectName + " : " + path);
    if (!IsHostLabel(projectName)) {
        MainLog().Error(kPrefix + std::string("PutData : not a project name : ") + projectName);
        return;
    }
    // Unlike GetData, the PUT target carries no random number.
    const std::string target = path + ".json?auth=" + token;
    if (HoldsLineBreak(kPrefix + std::string("PutData"), {target})) {
        return;
    }
    // PutData returns nothing, so its reply and any failure are seen only in the log.
    LogReply(
        "PutData",
        SendEventRequest(
            {RealtimeDatabaseHost(projectName), "443", true, "PUT", target, {{"data", data}}}));
}

// Only the key is checked for line breaks; the target is fixed and the JSON travels in the body.
void TWekRTCFireBase::SendFCMMessage(const std::string& key, const std::string& jsonData) {
    LogStep("SendFCMMessage", MaskSecretsForLog(jsonData));
    if (HoldsLineBreak(kPrefix + std::string("SendFCMMessage"), {key})) {
        return;
    }
    LogReply("SendFCMMessage",
             SendEventRequest(
                 {service_hosts::kCloudMessagingHost,
                  "443",
                  true,
                  "POST",
                  "/fcm/send",
                  {{"data", jsonData}, {"content-type", kJsonContent}, {"key", "key=" + key}}}));
}

// The second argument is ignored. The voice, language and MP3 encoding are fixed whatever the
// text.
std::string TWekRTCFireBase::GetGoogleCloudTTS(const std::string& text, const std::string&) {
    LogStep("GetGoogleCloudTTS", text);
    OrderedJson body;
    body["input"]["text"] = text;
    body["voice"]["languageCode"] = "th-TH";
    body["voice"]["name"] = "th-TH-Standard-A";
    body["voice"]["ssmlGender"] = "FEMALE";
    body["audioConfig"]["audioEncoding"] = "MP3";
    // The API key goes in the query, while the access token goes in the `jwt-token-authorize`
    // value.
    return LogReply("GetGoogleCloudTTS",
                    SendEventRequest({service_hosts::kTextToSpeechHost,
                                      "443",
                                      true,
                                      "POST",
                                      std::string("/v1/text:synthesize?key=") + kTextToSpeechApiKey,
                                      {{"data", CompactJson(body)},
                                       {"content-type", kJsonContent},
                                       {"jwt-token-authorize", kTextToSpeechAccessToken}}}));
}

std::string TWekRTCFireBase::GetMophSmartHealthToken(const std::string& user,
                                                     const std::string& password) {
    // Only the user name is logged, never the password.
    LogStep("GetMophSmartHealthToken", user);
    OrderedJson body;
    body["username"] = user;
    body["password"] = password;
    return LogSecretReply("GetMophSmartHealthToken",
                          SendEventRequest({service_hosts::kSmartHealthHost,
                                            "443",
                                            true,
                                            "POST",
                                            "/phps/public/api/v3/gettoken",
                                            {{"data", CompactJson(body)},
                                             {"content-type", kJsonContent},
                                             {kSecretReplyValue, "Y"}}}));
}

std::string TWekRTCFireBase::GetMophSmartHealthService(const std::string& server,
                                                       const std::string& path,
                                                       const std::string& jwtToken) {
    LogStep("GetMophSmartHealthService", server + " : " + UrlForLog(path));
    // Only the path and the token are checked; the server is used as given.
    if (HoldsLineBreak(kPrefix + std::string("GetMophSmartHealthService"), {path, jwtToken})) {
        return {};
    }
    return LogReply(
        "GetMophSmartHealthService",
        SendEventRequest({server, "443", true, "GET", path, {{"jwt-token", jwtToken}}}));
}

std::string TWekRTCFireBase::PostMophSmartHealthService(const std::string& server,
                                                        const std::string& path,
                                                        const std::string& jwtToken,
                                                        const std::string& data) {
    LogStep("PostMophSmartHealthService", server + " : " + UrlForLog(path));
    if (HoldsLineBreak(kPrefix + std::string("PostMophSmartHealthService"), {path, jwtToken})) {
        return {};
    }
    return LogReply(
        "PostMophSmartHealthService",
        SendEventRequest(
            {server,
             "443",
             true,
             "POST",
             path,
             {{"data", data}, {"content-type", kFormContent}, {"jwt-token", jwtToken}}}));
}

std::string TWekRTCFireBase::GetThaiCloudCareToken(const std::string& user,
                                                   const std::string& password) {
    LogStep("GetThaiCloudCareToken", user);
    // "key" is sent as the whole Authorization value.
    const std::string authorization = "Basic " + StreamToBase64(user + ":" + password);
    // The user and password are joined with a colon before Base64 encoding, so "ann" and "pw"
    // encode "ann:pw".
    return LogSecretReply("GetThaiCloudCareToken",
                          SendEventRequest({service_hosts::kCareCloudHost,
                                            "443",
                                            true,
                                            "GET",
                                            "/user",
                                            {{"key", authorization}, {kSecretReplyValue, "Y"}}}));
}

std::string TWekRTCFireBase::GetThaiCloudCareConfig(const std::string& token) {
    LogStep("GetThaiCloudCareConfig", "");
    // The token travels in the query, so the whole target is checked.
    const std::string target = "/buffe-config?token=" + token;
    if (HoldsLineBreak(kPrefix + std::string("GetThaiCloudCareConfig"), {target})) {
        return {};
    }
    return LogReply(
        "GetThaiCloudCareConfig",
        SendEventRequest({service_hosts::kCareCloudHost, "443", true, "GET", target, {}}));
}

std::string TWekRTCFireBase::PostThaiCloudCareData(const std::string& serviceUrl,
                                                   const std::string& token,
                                                   const std::string& jsonData) {
    LogStep("PostThaiCloudCareData", serviceUrl + " : " + MaskSecretsForLog(jsonData));
    // The service expects backslashes here; the target goes out exactly as written.
    const std::string target = "\\buffe-transfer\\nsync?token=" + token;
    if (HoldsLineBreak(kPrefix + std::string("PostThaiCloudCareData"), {target})) {
        return {};
    }
    // The caller chooses the host, but the port and SSL are fixed.
    return LogReply("PostThaiCloudCareData",
                    SendEventRequest({serviceUrl,
                                      "443",
                                      true,
                                      "POST",
                                      target,
                                      {{"data", jsonData}, {"content-type", kFormContent}}}));
}

// Unlike the other calls, the port and the use of SSL come from the caller, and the token is sent
// as the key value.
std::string TWekRTCFireBase::PostMantisBugReport(const std::string& server, const std::string& port,
                                                 const std::string& path, const std::string& token,
                                                 const std::string& data, bool useSsl) {
    LogStep("PostMantisBugReport",
            server + " : " + port + " : " + UrlForLog(path) + " : " + MaskSecretsForLog(data));
    if (HoldsLineBreak(kPrefix + std::string("PostMantisBugReport"), {path, token})) {
        return {};
    }
    return LogReply(
        "PostMantisBugReport",
        SendEventRequest({server,
                          port,
                          useSsl,
                          "POST",
                          path,
                          {{"data", data}, {"content-type", kJsonContent}, {"key", token}}}));
}

// SSL is always used here, whatever port is given.
std::string TWekRTCFireBase::PostMOPHImmunizationDataRTC(const std::string& server,
                                                         const std::string& port,
                                                         const std::string& path,
                                                         const std::string& json,
                                                         const std::string& jwtToken) {
    LogStep("PostMOPHImmunizationDataRTC",
            server + " : " + port + " : " + UrlForLog(path) + " : " + MaskSecretsForLog(json));
    if (HoldsLineBreak(kPrefix + std::string("PostMOPHImmunizationDataRTC"), {path, jwtToken})) {
        return {};
    }
    // SendEventRequest ends what still runs and closes the connection before it returns.
    return LogReply(
        "PostMOPHImmunizationDataRTC",
        SendEventRequest(
            {server,
             port,
             true,
             "POST",
             path,
             {{"data", json}, {"content-type", kFormContent}, {"jwt-token-authorize", jwtToken}}}));
}

std::string TWekRTCFireBase::GetHttpsAPIServiceNoSSL(const std::string& server,
                                                     const std::string& port,
                                                     const std::string& path,
                                                     const std::string& jwtToken, int timeOutSec) {
    LogStep("GetHttpsAPIServiceNoSSL",
            server + " : " + port + " : " + UrlForLog(path) + " : " + std::to_string(timeOutSec));
    if (HoldsLineBreak(kPrefix + std::string("GetHttpsAPIServiceNoSSL"), {path, jwtToken})) {
        return {};
    }
    // A negative timeout counts as zero; 5 seconds gives 5000 ms. With zero, the first wait
    // returns at once, usually with the outcome still Pending, which ends the loop.
    const auto wait = std::chrono::milliseconds(std::max(timeOutSec, 0) * 1000LL);
    const auto deadline = std::chrono::steady_clock::now() + wait;

    // The client lives on this stack frame. Its handlers are TWekRTCFireBase's members, and they
    // write the reply into the client's `result` value.
    RtcHttpClient client(server, port, false,
                         {&TWekRTCFireBase::onConnect, &TWekRTCFireBase::onConnectError,
                          &TWekRTCFireBase::onConnectFail});
    const auto post = [&] {
        RtcDataRequest data;
        data.method = "GET";
        data.fileName = path;
        // Without a token no `jwt-token-authorize` value is set, and the begin-request handler
        // finds none to send.
        if (!jwtToken.empty()) {
            data.info["jwt-token-authorize"] = jwtToken;
        }
        data.onBeginRequest = &TWekRTCFireBase::RTCDataRequestOnBeginRequest;
        data.onDataReceived = &TWekRTCFireBase::RtcDataRequestDataReceived;
        client.Post(std::move(data));
    };
    // The value is clamped at zero and rounded up, so a remainder under one millisecond still
    // waits 1 ms instead of 0.
    const auto remaining = [&] {
        return std::chrono::ceil<std::chrono::milliseconds>(
            std::max(deadline - std::chrono::steady_clock::now(),
                     std::chrono::steady_clock::duration::zero()));
    };

    post();
    while (true) {
        // The client's own outcome, not the Tag a reply's status passes through: a complete
        // reply, whatever its status, is never taken for a failed connection. A reply too large
        // to keep is a failure of its own, not one to fetch again.
        const RtcOutcome outcome = client.WaitForOutcome(remaining());
        if (outcome == RtcOutcome::TooLarge) {
            client.Cancel();
            return LogReply("GetHttpsAPIServiceNoSSL", "");
        }
        // A Complete outcome, a wait that timed out while Pending, and a failure with no time left
        // all end the loop.
        if (outcome != RtcOutcome::Failed || remaining().count() == 0) {
            break;
        }
        // The connection failed with time left: connect again after a pause, from scratch.
        std::this_thread::sleep_for(
            std::min<std::chrono::milliseconds>(kReconnectPause, remaining()));
        // Time is checked again because the pause may have used up the rest of it.
        if (remaining().count() == 0) {
            break;
        }
        // Tag, outcome and result are reset before posting again. Otherwise the next wait would
        // return the old Failed at once, and the new reply would be appended to the old text.
        client.SetTag(0);
        client.ResetOutcome();
        client.Info().SetText("result", "");
        post();
    }
    // Cancelling first joins the worker, so no handler writes `result` while it is being read.
    client.Cancel();
    return LogReply("GetHttpsAPIServiceNoSSL", client.Info().Text("result"));
}

}  // namespace mirun

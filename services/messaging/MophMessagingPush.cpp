/*
 * Builds one message document for one citizen id and posts it to the messaging service when a
 * token can be had, then posts it to the webhook. Success is judged by the webhook's reply alone.
 * PushMophMessageInBackground copies its arguments into a job for a single-sender pool that is
 * never destroyed, so the push runs later under the pool's bounds.
 */
#include "services/messaging/MophMessagingPush.h"

#include "ApplicationSupport/text/CodePage874.h"
#include "ApplicationSupport/text/JsonText.h"
#include "ServiceHosts.h"
#include "services/ServiceCredentials.h"
#include "services/messaging/MophMessagingRequests.h"
#include "services/messaging/MophMessagingToken.h"

namespace mirun {
namespace {

constexpr char kPushMessagePath[] = "/mophvc/Msg/PushMessage";
constexpr char kWebhookPath[] = "/api/external-webhook/send-message";
constexpr char kJsonContentType[] = "application/json";
constexpr char kOk[] = "OK";

OrderedJson MessageDocument(const std::string& cid, const std::string& title,
                            const std::string& messageText, const std::string& messageHtml) {
    OrderedJson document = OrderedJson::object();
    document["hospital_code"] = "00000";
    document["hospital_name"] = "MOPH-PHR";
    document["message_id"] = 999;
    document["message_title"] = title;
    document["message_html"] = messageHtml;
    document["message_text"] = messageText;
    document["message_confirm_url"] = "";
    document["target_cid"] = OrderedJson::array({cid});
    return document;
}

// Only a failure the webhook states itself counts; a "status" that is no string is no "OK".
std::string JudgeWebhookReply(const ByteString& reply) {
    const OrderedJson document = ParseJsonOrNull(Cp874ToUtf8(reply));
    // A reply that does not parse to a JSON object, arrays and plain values included, counts as
    // OK.
    if (!document.is_object()) {
        return kOk;
    }
    // As JsonMember, but a member that is there with null is told apart from none.
    const OrderedJson* status = nullptr;
    // An exact "status" key ends the search at once; until then the first case-insensitive match
    // is kept, so {"Status":"x","status":"OK"} gives "OK".
    for (auto it = document.begin(); it != document.end(); ++it) {
        if (it.key() == "status") {
            status = &it.value();
            break;
        }
        if (status == nullptr && SameKeyIgnoringCase(it.key(), "status")) {
            status = &it.value();
        }
    }
    if (status == nullptr ||
        (status->is_string() && status->get_ref<const std::string&>() == kOk)) {
        return kOk;
    }
    // Any other status, a null or a number included, returns the whole reply document as compact
    // JSON.
    return CompactJson(document);
}

}  // namespace

std::string PushMophMessage(const std::string& cid, const std::string& title,
                            const std::string& messageText, const std::string& messageHtml,
                            const ExchangeBounds& bounds) {
    const std::string body = CompactJson(MessageDocument(cid, title, messageText, messageHtml));
    // A silent token service must leave the webhook, which delivers on its own, its time.
    const ExchangeBounds beforePosts = bounds.Reserving(2 * kPHRCurlPostTimeout);
    if (const std::string token = GetMophMessagingToken(beforePosts); !token.empty()) {
        // This post's reply is ignored; the token goes out in code page 874 as a Bearer header,
        // and one post's time is still held back for the webhook.
        PHRCurlPost(service_hosts::kMessagingHost, "", kPushMessagePath, body, Utf8ToCp874(token),
                    kJsonContentType, true, false, bounds.Reserving(kPHRCurlPostTimeout));
    }
    // The webhook post runs whether or not the token fetch or the first post succeeded, with the
    // caller's full bounds.
    const ByteString reply = PHRCurlPost(service_hosts::kMessagingWebhookHost, "443", kWebhookPath,
                                         body, service_credentials::kMessagingWebhookKey,
                                         kJsonContentType, true, false, bounds);
    return JudgeWebhookReply(reply);
}

bool PushMophMessageInBackground(const std::string& cid, const std::string& title,
                                 const std::string& messageText, const std::string& messageHtml) {
    return MophMessagePushers().Submit(
        [cid, title, messageText, messageHtml](const ExchangeBounds& bounds) {
            PushMophMessage(cid, title, messageText, messageHtml, bounds);
        });
}

SenderPool& MophMessagePushers() {
    // Never destroyed: a push may still run while the process ends.
    static auto* const pool =
        new SenderPool("PushMophMessage",
                       {kMophMessagePushers, kMophMessagePushesQueued, kMophMessagePushDeadline});
    return *pool;
}

}  // namespace mirun

#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "ApplicationSupport/text/ByteString.h"

namespace mirun {

// One request of the proofing workflow to the identity API, the card-status, immunisation or
// identity service, with its log lines. Every routine of the workflow sends through here, so
// what holds for one holds for all: one HTTPS exchange on the calling thread and on a
// connection of its own, so the request reaches the server once; connection within 5 s, the
// whole exchange within 600 s; redirects followed only to the same scheme, host and port (at
// most 3; any other fails the call); server certificate verified; a reply longer than the JSON
// reader takes refused as it arrives; whatever is logged is masked.
struct WorkflowRequest {
    // The texts that start the routine's log lines; an empty one leaves its line out.
    struct LogLines {
        // + "https://" host ":443" path, before the request.
        std::string url = "URL : ";
        // + the body, masked.
        std::string payload = "Payload : ";
        // + the reply, masked.
        std::string reply = "Receive Response : ";
    };

    std::string host;
    std::string path;
    // "POST" (body and bearer token), or "PUT" (header lines only, an empty body). A request
    // that sets a field its method does not send is refused, never sent without it.
    std::string method = "POST";
    // POST only.
    ByteString body;
    // POST only: "Authorization: Bearer <token>" when not empty.
    ByteString bearerToken;
    // PUT only: header lines, separated by CR LF (the identity service's client credentials).
    ByteString headers;
    // The reply as text in code page 874 (characters it lacks become "?"), else as it came.
    bool decodeUtf8 = true;
    LogLines log;
    // Member names that hold secrets in this routine's body or reply only (a registration's
    // "result"), masked beside the ones every log line masks.
    std::vector<std::string> secretKeys;
    // The reply line keeps at most this many characters of the masked reply; 0: what the log
    // line keeps.
    std::size_t loggedReplyCharacters = 0;
};

// Sends the request on the calling thread and gives the reply body whatever its HTTP status,
// empty when the exchange failed (logged as an error) or the reply was too large. A request
// with a field its method does not send, or another method, is not sent: one error line says
// why, and the reply is empty. Never throws.
// Its log lines, in order: the request's URL and payload lines; then, under the name
// "PostCurlWithContentType" (a PUT: "PutCurlWithContentType"), name + " : " + host + " : " +
// path and name + " > " + the reply's size; then the request's reply line.
ByteString SendWorkflowRequest(const WorkflowRequest& request);

struct WorkflowTimeouts {
    std::chrono::milliseconds connect;
    std::chrono::milliseconds total;
};

// Replaces the bounds of every later request (tests shorten them); gives the ones before.
WorkflowTimeouts SetWorkflowTimeouts(WorkflowTimeouts timeouts);

// "<N bytes>": how a workflow request's own line gives a reply.
std::string ReplySizeForLog(const ByteString& reply);
// The "Response JSON : " line's text: the reply was logged whole above, this says it parsed.
std::string ParsedReplyForLog(const ByteString& reply);

// The identity API's base path of its token requests.
std::string GetIDPApiPath();

// The port every service of the workflow listens on.
inline constexpr char kWorkflowServicePort[] = "443";

// "https://" host ":443" path: where a workflow request goes, as the workflow logs it.
std::string WorkflowRequestUrl(const std::string& host, const std::string& path);

}  // namespace mirun

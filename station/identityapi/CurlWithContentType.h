#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "ApplicationSupport/text/ByteString.h"

namespace mirun {

// The proofing workflow's HTTPS requests to the identity API, the card-status, immunisation
// and identity services (SendWorkflowRequest sends every one of them through here). One
// exchange each, on the calling thread and on a connection of its own, so the request reaches
// the server once: connection within 5 s, the whole exchange within 600 s, redirects followed
// only to the same scheme, host and port (at most 3, as the curl core does for every request
// with a body; any other fails the call), server certificate verified, a reply longer than the
// JSON reader takes refused. The reply body is
// returned whatever the HTTP status; with decodeUtf8 it is text restricted to code page 874
// (characters it lacks become "?"), otherwise the bytes as they came. A failed exchange is
// logged as an error and gives an empty reply; nothing is thrown. Two log lines follow every
// call: "<routine> : host : path", then "<routine> > " and the reply's size (every caller logs
// the reply itself, masked, once).

// POST of body; "Authorization: Bearer <token>" only when bearerToken is not empty.
void PostCurlWithContentType(const std::string& host, const std::string& port,
                             const std::string& path, const ByteString& body,
                             const ByteString& bearerToken, const ByteString& contentType,
                             bool useSsl, bool decodeUtf8, ByteString& reply);

// PUT with an empty body; customHeader holds extra header lines separated by CR LF.
void PutCurlWithContentType(const std::string& host, const std::string& port,
                            const std::string& path, const ByteString& customHeader,
                            const ByteString& contentType, bool useSsl, bool decodeUtf8,
                            ByteString& reply);

struct WorkflowTimeouts {
    std::chrono::milliseconds connect;
    std::chrono::milliseconds total;
};

// Replaces the bounds of every later request (tests shorten them); gives the ones before.
WorkflowTimeouts SetWorkflowTimeouts(WorkflowTimeouts timeouts);

// "<N bytes>": how the routine's own line gives a reply.
std::string ReplySizeForLog(const ByteString& reply);
// The "Response JSON : " line's text: the reply was logged whole above, this says it parsed.
std::string ParsedReplyForLog(const ByteString& reply);

// The identity API's base path of its token requests.
std::string GetIDPApiPath();

// The port every service of the workflow listens on.
inline constexpr char kWorkflowServicePort[] = "443";

// "https://" host ":443" path, as the workflow logs the URL of a request before sending it.
std::string WorkflowRequestUrl(const std::string& host, const std::string& path);

}  // namespace mirun

#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ApplicationSupport/text/ByteString.h"

namespace mirun {

// One request of the proofing workflow to the identity API, the card-status, immunisation or
// identity service, with its log lines. Every routine of the workflow sends through here, so
// what holds for one holds for all: the request goes out once (PostCurlWithContentType), a
// reply too large to read as JSON is refused as it arrives, and whatever is logged is masked.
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
    // "POST" (body and bearer token), or "PUT" (header lines only). A request that sets a field
    // its method does not send is refused, never sent without it.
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

// Sends the request on the calling thread and gives the reply, empty when the exchange failed
// (logged as an error) or the reply was too large. A request with a field its method does not
// send, or another method, is not sent: one error line says why, and the reply is empty. Never
// throws.
ByteString SendWorkflowRequest(const WorkflowRequest& request);

}  // namespace mirun

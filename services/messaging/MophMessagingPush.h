#pragma once

#include <string>

namespace mirun {

// Sends a message to one citizen's ministry health app: the message document goes to the
// messaging service (when a messaging token could be had) and always to the messaging webhook.
// "OK", or the webhook's reply as compact JSON text when it states a "status" other than "OK";
// an empty, non-JSON or status-less reply gives "OK". Throws what GetMophMessagingToken throws.
std::string PushMophMessage(const std::string& cid, const std::string& title,
                            const std::string& messageText, const std::string& messageHtml);

}  // namespace mirun

#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "services/senders/ExchangeBounds.h"
#include "services/senders/SenderPool.h"

namespace mirun {

// Sends a message to one citizen's ministry health app: the message document goes to the
// messaging service (when a messaging token could be had) and always to the messaging webhook.
// "OK", or the webhook's reply as compact JSON text when it states a "status" other than "OK";
// an empty, non-JSON or status-less reply gives "OK". Throws what GetMophMessagingToken throws.
// Bounds, when given, hold the whole push to their deadline, the webhook's post keeping its
// time however long the token request took.
std::string PushMophMessage(const std::string& cid, const std::string& title,
                            const std::string& messageText, const std::string& messageHtml,
                            const ExchangeBounds& bounds = {});

// PushMophMessage on a sender of its own, for a caller that does not look at the result (the
// officer's one-time code): returns at once; the push ends by kMophMessagePushDeadline, or when
// the station ends. False (and an error line) when too many pushes are under way already.
bool PushMophMessageInBackground(const std::string& cid, const std::string& title,
                                 const std::string& messageText, const std::string& messageHtml);

// One sender: pushes go out in the order of the presses, so the last message in the officer's
// app carries the last code.
inline constexpr std::size_t kMophMessagePushers = 1;
inline constexpr std::size_t kMophMessagePushesQueued = 3;
inline constexpr std::chrono::milliseconds kMophMessagePushDeadline{30000};

// The senders of PushMophMessageInBackground; tests and benches wait on them.
SenderPool& MophMessagePushers();

}  // namespace mirun

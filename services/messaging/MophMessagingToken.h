#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "services/senders/ExchangeBounds.h"

namespace mirun {

// The messaging token's cache: a relative name, so it lives in the current folder. Lines of
// key "=" value: "update_datetime" (the local date-time of the fetch as a day count) and
// "system_value" (the token).
inline constexpr char kMophMessagingTokenFile[] = "abstract-token.txt";
inline constexpr std::chrono::seconds kMophMessagingTokenLifetime{3000};

// The messaging token: the cached one while it is no older than the lifetime and not empty,
// otherwise fetched from the messaging service (the whole reply is the token, whatever it
// says) and cached. Empty when none could be had. A token that cannot go out as a header value
// (longer than kMaxMophMessagingTokenBytes, or holding a control character) is refused with
// an error line, fetched or cached alike, and never cached. A cache that cannot be written is
// ignored; one that exists but cannot be read throws std::system_error. Bounds, when given,
// limit the fetch.
std::string GetMophMessagingToken(const ExchangeBounds& bounds = {});

// Larger than any token a server sends, and than the header lines servers take.
inline constexpr std::size_t kMaxMophMessagingTokenBytes = 8192;

}  // namespace mirun

#pragma once

#include <chrono>
#include <string>

namespace mirun {

// The messaging token's cache: a relative name, so it lives in the current folder. Lines of
// key "=" value: "update_datetime" (the local date-time of the fetch as a day count) and
// "system_value" (the token).
inline constexpr char kMophMessagingTokenFile[] = "abstract-token.txt";
inline constexpr std::chrono::seconds kMophMessagingTokenLifetime{3000};

// The messaging token: the cached one while it is no older than the lifetime and not empty,
// otherwise fetched from the messaging service (the whole reply is the token, whatever it
// says) and cached. Empty when none could be had. A cache that cannot be written is ignored;
// one that exists but cannot be read throws std::system_error.
std::string GetMophMessagingToken();

}  // namespace mirun

#pragma once

// What the gateway routines share: the seams in force, one POST to the current host, the
// request bodies and the reply tests.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ApplicationSupport/text/ByteString.h"
#include "ApplicationSupport/text/JsonText.h"
#include "services/gateway/WekCloudGateway.h"

namespace mirun::gateway {

// The deadline a GatewayDeadlineScope holds the current thread's calls to.
std::optional<std::chrono::steady_clock::time_point>& ThreadDeadline();

// A copy, so a test replacing the seams never pulls them from under a running call.
WekCloudGatewaySeams Seams();

// Posts body to path on the current host and port with a fresh token; empty when the transfer
// failed (the curl core logged why). Cut to the thread's deadline; throws once it passed. The
// reply's bytes are kept as they came (UTF-8).
ByteString Post(const std::string& path, const std::string& body);

// {"sql": ...} and {"sql": ..., "cds": ...} as compact UTF-8 JSON.
std::string QueryBody(const std::string& sql);
std::string UpdateBody(const std::string& sql, const std::string& cds);

}  // namespace mirun::gateway

#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "ApplicationSupport/text/SharedText.h"

namespace mirun {

// Values that several units share and none of them owns.

// The verified account-centre access token (a compact JWT), sent after "Bearer ".
extern SharedText MophAccessToken;
// The token's verified claims. Main thread only.
extern nlohmann::json MophAccessTokenPayload;
// The token's "client"."scope"[]."code" values, each in brackets, joined by ",".
extern SharedText MophAccessTokenScopes;

// Optional handlers taking one text. Nothing assigns ErrorMessageHandler in the station;
// invocation by name calls it with its error texts when it is set.
using TextHandler = std::function<void(const std::string&)>;
extern TextHandler RemoteMessageHandler;
extern TextHandler ErrorMessageHandler;

// One face template: 1040 opaque bytes; all zero stands for no template.
using TFaceTemplateArrayData = std::array<std::uint8_t, 1040>;

}  // namespace mirun

/*
 * Defines the shared token, its claims and scopes, and the two text handlers.
 */
#include "ApplicationSupport/settings/WekApplicationConstUnit.h"

namespace mirun {

SharedText MophAccessToken;
nlohmann::json MophAccessTokenPayload;
SharedText MophAccessTokenScopes;
TextHandler RemoteMessageHandler;
TextHandler ErrorMessageHandler;

}  // namespace mirun

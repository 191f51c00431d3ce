/*
 * Defines MophAccessToken, its scopes text and two process-wide TextHandler values shared across
 * units.
 */
#include "ApplicationSupport/WekApplicationConstUnit.h"

namespace mirun {

SharedText MophAccessToken;
SharedText MophAccessTokenScopes;
TextHandler RemoteMessageHandler;
TextHandler ErrorMessageHandler;

}  // namespace mirun

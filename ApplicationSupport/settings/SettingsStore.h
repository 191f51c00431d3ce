#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ApplicationSupport/text/SharedText.h"
#include "ApplicationSupport/time/DateTime.h"

namespace mirun {

// Station settings in the INI file beside the executable ("<executable>.ini"), read and
// written through on every call. Section "hos-variable": station settings; "user-variable":
// remembered login values; "token-expire": expiry of cached tokens in Unix seconds.
std::string GetHosVariable(const std::string& key);
void SetHosVariable(const std::string& key, const std::string& value);
std::string GetUserVariable(const std::string& key);
void SetUserVariable(const std::string& key, const std::string& value);

// Removes what saves killed midway left beside the settings and the token files (their
// temporary copies, see StagedFile); gives how many went. Run at start; never raises.
int RemoveLeftoverSettingsFiles();

// Token cache: "<executable>.<name>.token" holds the token, "token-expire"/<name> its expiry.
// A name that could leave the program folder or break the settings file (empty, "/", "..",
// line breaks, NUL, "=", a leading "[") is refused with std::invalid_argument; files that
// cannot be written or read raise std::system_error.
void SaveCachedToken(const std::string& name, const std::string& token, TDateTime expiry);
// The cached token when it is still fresh, else empty.
std::string LoadCachedToken(const std::string& name);
// The same against a given current time (Unix seconds, UTC).
std::string LoadCachedToken(const std::string& name, std::int64_t nowUnixUtc);
// Fresh while more than an hour is left before the expiry; 0 means nothing was stored.
bool IsCachedTokenFresh(std::int64_t expiryUnix, std::int64_t nowUnixUtc);

// "Y" for true, "N" for false: how check-box states are stored.
std::string BoolToYN(bool value);

// A 13-digit Thai citizen ID with a correct check digit ("B" and "00" prefixes pass unchecked).
bool IsValidCitizenId(std::string_view id);

// Process-wide copies of "hospital_code" and "idp_device_id"; whoever changes the file's
// station settings reloads them.
extern SharedText HospitalCode;
extern SharedText IDPDeviceID;

}  // namespace mirun

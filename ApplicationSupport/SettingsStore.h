#pragma once

#include <string>
#include <string_view>

#include "ApplicationSupport/DateTime.h"
#include "ApplicationSupport/SharedText.h"

namespace mirun {

// Station settings in the INI file beside the executable ("<executable>.ini"), read and
// written through on every call. Section "hos-variable": station settings; "user-variable":
// remembered login values; "token-expire": expiry of cached tokens in Unix seconds.
std::string GetHosVariable(const std::string& key);
void SetHosVariable(const std::string& key, const std::string& value);
std::string GetUserVariable(const std::string& key);
void SetUserVariable(const std::string& key, const std::string& value);

// Token cache: "<executable>.<name>.token" holds the token, "token-expire"/<name> its expiry.
void SaveCachedToken(const std::string& name, const std::string& token, TDateTime expiry);
// The cached token when it is still fresh, else empty.
std::string LoadCachedToken(const std::string& name);

// "Y" for true, "N" for false: how check-box states are stored.
std::string BoolToYN(bool value);

// A 13-digit Thai citizen ID with a correct check digit ("B" and "00" prefixes pass unchecked).
bool IsValidCitizenId(std::string_view id);

// Process-wide copies of "hospital_code" and "idp_device_id"; whoever changes the file's
// station settings reloads them.
extern SharedText HospitalCode;
extern SharedText IDPDeviceID;

}  // namespace mirun

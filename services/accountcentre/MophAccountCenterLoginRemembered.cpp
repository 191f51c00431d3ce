/*
 * Builds and writes the login form's remember settings as user variables. All three keys share the
 * form's class name as their prefix, so they sit together in the settings.
 */
#include "services/accountcentre/MophAccountCenterLoginRemembered.h"

#include "ApplicationSupport/crypto/WekEncryptionUtil.h"
#include "ApplicationSupport/settings/SettingsStore.h"
#include "ApplicationSupport/text/CodePage874.h"
#include "services/ServiceCredentials.h"

namespace mirun {

std::string RememberLoginKey() {
    return std::string(kLoginFormClassName) + ":RememberLogin:CHECKED";
}

std::string RememberedLoginKey() {
    return std::string(kLoginFormClassName) + ":LOGIN";
}

std::string RememberedPasswordKey() {
    return std::string(kLoginFormClassName) + ":PASSWORD";
}

// Only a stored value of exactly "Y" counts as ticked; any other value, or none at all, counts as
// unticked.
bool RememberLoginTicked() {
    return GetUserVariable(RememberLoginKey()) == "Y";
}

void StoreRememberedLogin(bool ticked, const std::string& login, const std::string& password) {
    SetUserVariable(RememberLoginKey(), BoolToYN(ticked));
    // Unticking writes only the flag, so a login and password stored earlier stay in the settings.
    if (!ticked) {
        return;
    }
    SetUserVariable(RememberedLoginKey(), login);
    SetUserVariable(RememberedPasswordKey(),
                    EncryptPasswordText(Utf8ToCp874(password),
                                        service_credentials::kRememberedPasswordPassPhrase));
}

}  // namespace mirun

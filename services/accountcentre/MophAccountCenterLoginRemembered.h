#pragma once

#include <string>

#include "services/accountcentre/MophAccountCenterLogin.h"

namespace mirun {

// The login form's remembered values in "user-variable", under keys made of the form's class
// name. The login and the password are only ever written: the form fills in the service user.

// "<class>:RememberLogin:CHECKED", "<class>:LOGIN", "<class>:PASSWORD".
std::string RememberLoginKey();
std::string RememberedLoginKey();
std::string RememberedPasswordKey();

// The remember box as it was last stored: ticked only for exactly "Y".
bool RememberLoginTicked();

// Stores the remember box; when ticked, also the login as typed and the password enciphered
// (code page 874 text under the fixed pass phrase). Errors of the settings file pass through.
void StoreRememberedLogin(bool ticked, const std::string& login, const std::string& password);

}  // namespace mirun

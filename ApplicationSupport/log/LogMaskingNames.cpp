/*
 * Decides whether a name holds a secret by streaming its characters into NameReading. NameReading
 * splits the characters into parts and updates a few flags as each part ends: secret_ is set by a
 * secret word or ending and cleared by a kind part after it, and other flags mark an ordinary
 * first part and a routine verb. Finish must follow the last Add so that the final part is judged.
 * Beside the parts, it keeps the whole name and a copy without separators in fixed buffers. The
 * whole-name, picture and holder lists are compared against these copies, and names too long for
 * the buffers read as empty there.
 */
#include "ApplicationSupport/log/LogMaskingNames.h"

#include <algorithm>

#include "ApplicationSupport/log/LogMaskingWords.h"

namespace mirun {
namespace {

// A part that is one of these (or its plural) makes a name secret.
constexpr std::string_view kSecretParts[] = {
    "token", "secret", "password",      "passwd",     "pwd",       "pass",      "passcode",
    "pswd",  "psw",    "passphrase",    "passwort",   "kennwort",  "pin",       "otp",
    "totp",  "hotp",   "key",           "credential", "creds",     "signature", "sig",
    "hmac",  "cookie", "authorization", "auth",       "assertion", "verifier",  "bearer",
    "csrf",  "xsrf",   "sid",           "jwt",        "cvv",       "cvc",
};

// A lower-case run ending in one of these is secret (sessiontoken, clientsecret, dbpassword),
// with any start.
constexpr std::string_view kSecretEndings[] = {
    "token",      "secret",    "password", "passwd",    "pwd",     "passcode", "passphrase",
    "credential", "signature", "otp",      "sessionid", "sessid",  "cookie",   "apikey",
    "pincode",    "otpcode",   "authcode", "mfacode",   "smscode",
};

// ... and these only after a start that says whose it is: "monkey", "bypass", "oauth" are not.
struct Ending {
    std::string_view ending;
    // There is room for the longest list; shorter lists are padded with empty views, which
    // EndsWithOwned skips so that an empty start never matches.
    std::string_view starts[16];
};
constexpr Ending kOwnedEndings[] = {
    {"key",
     {"api", "private", "priv", "secret", "access", "auth", "master", "signing", "session",
      "client", "app", "encryption", "license", "subscription", "account", "shared"}},
    {"pass",
     {"db", "user", "root", "admin", "my", "ftp", "smtp", "mail", "ssh", "sql", "mysql", "pg",
      "redis", "login", "proxy"}},
    {"auth", {"basic", "http", "proxy", "digest"}},
};

// After a secret part, one of these makes the name ordinary: it counts the secret, says its
// kind, its lifetime, where it lives or how it is checked.
constexpr std::string_view kKindParts[] = {
    "type",      "types",      "kind",      "id",         "ids",       "uuid",        "count",
    "counts",    "cnt",        "total",     "totals",     "num",       "number",      "enabled",
    "enable",    "disabled",   "required",  "length",     "len",       "size",        "bits",
    "bytes",     "expiry",     "expires",   "expiration", "expire",    "expired",     "exp",
    "ttl",       "timeout",    "lifetime",  "duration",   "interval",  "period",      "age",
    "at",        "in",         "on",        "time",       "date",      "timestamp",   "ms",
    "sec",       "secs",       "seconds",   "minutes",    "hours",     "days",        "url",
    "uri",       "urls",       "uris",      "endpoint",   "endpoints", "path",        "file",
    "dir",       "name",       "names",     "label",      "prompt",    "placeholder", "hint",
    "field",     "format",     "method",    "methods",    "mode",      "scheme",      "algorithm",
    "alg",       "algorithms", "version",   "status",     "policy",    "rules",       "strength",
    "score",     "min",        "max",       "limit",      "attempts",  "retries",     "tries",
    "remaining", "left",       "supported", "verified",   "valid",     "validated",   "set",
    "present",   "changed",    "change",    "updated",    "created",   "modified",    "issued",
    "provider",  "issuer",     "location",  "host",       "server",    "servers",     "domain",
    "secure",    "index",      "idx",       "flag",       "visible",   "ref",         "refs",
    "error",     "errors",     "usage",     "use",        "ops",       "fingerprint", "thumbprint",
    "store",     "mask",       "masked",    "sent",       "consent",   "used",        "channel",
    "channels",  "edit",       "box",       "button",     "click",     "form",        "dialog",
    "panel",     "entry",      "failed",    "check",
};

// A first part that asks or tells about the secret rather than holding it.
constexpr std::string_view kOrdinaryFirstParts[] = {
    "has",    "is",     "use",     "uses",        "should",   "can",     "allow",
    "allows", "enable", "disable", "require",     "requires", "need",    "needs",
    "show",   "hide",   "public",  "publishable", "pub",      "max",     "min",
    "num",    "number", "total",   "count",       "no",       "without", "skip",
};

// A routine's name starts with what it does: "GetGoogleCloudToken", "CurlPostWithToken",
// "TWekRTCFireBase.DoPollingPass" name a step of the station, not a secret's value.
constexpr std::string_view kRoutineVerbs[] = {
    "get", "post", "put", "send", "curl", "do", "on", "load", "read", "fetch", "handle",
};

// Parts before "code" that make it a secret code (verification_code, mfaCode, 2fa_code).
constexpr std::string_view kCodeQualifiers[] = {
    "verification",   "verify",     "confirmation", "confirm", "auth",      "authorization",
    "authentication", "mfa",        "fa",           "tfa",     "twofactor", "otp",
    "totp",           "pin",        "sms",          "email",   "login",     "signin",
    "access",         "activation", "recovery",     "backup",  "reset",     "security",
    "secret",         "onetime",    "time",         "unlock",  "pass",      "passcode",
    "factor",         "your",       "ur",
    "device",  // OAuth's device flow polls with its device_code
};

// Secret as a whole, compared without separators. The laser code on the back of an ID card,
// with the card's number, names and birth date, is what the card-status check asks.
constexpr std::string_view kSecretWholeNames[] = {
    "sid", "clientid", "samlresponse", "samlrequest", "samlart", "laser",
};
// These are compared with ends_with on the squashed name, so "JSESSIONID" (squashed "jsessionid")
// is caught by "sessionid".
constexpr std::string_view kSecretWholeEndings[] = {
    "sessionid", "sessid", "lasercode", "laserid", "laserno", "lasernumber",
};

// Ordinary as a whole: a key set's public keys, map or certificate pins.
constexpr std::string_view kOrdinaryWholeNames[] = {"keys", "pins"};

// These are matched exactly against Whole, so "Person-Image-Jpg-Base64" reads as
// "person_image_jpg_base64" and matches.
constexpr std::string_view kPictureNames[] = {
    "image_jpg_base64", "person_image_jpg_base64", "image1", "image2", "picture", "photo",
};

// These are compared against Squashed, so "parameter_key" and "ParameterKey" both give
// "parameterkey".
constexpr std::string_view kNameHolders[] = {
    "key",           "name",     "param", "parameter", "parameterkey",
    "parametername", "variable", "field", "type",
};
constexpr std::string_view kValueHolders[] = {"value", "parametervalue", "val"};

// The size check keeps a lone "s" from being stripped to an empty word. For example, "tokens" is
// tried as "token".
template <std::size_t N>
bool InOrPlural(std::string_view part, const std::string_view (&words)[N]) {
    return IsOneOf(part, words) || (part.size() > 1 && part.back() == 's' &&
                                    IsOneOf(part.substr(0, part.size() - 1), words));
}

// The part must be strictly longer than the ending, and what comes before the ending must equal a
// listed start exactly. So "apikey" leaves "api" and is secret, while "monkey" leaves "mon" and is
// not.
bool EndsWithOwned(std::string_view part) {
    for (const Ending& owned : kOwnedEndings) {
        if (part.size() <= owned.ending.size() || !part.ends_with(owned.ending)) {
            continue;
        }
        const std::string_view start = part.substr(0, part.size() - owned.ending.size());
        for (const std::string_view known : owned.starts) {
            if (!known.empty() && start == known) {
                return true;
            }
        }
    }
    return false;
}

// Both the part and its singular are tried, so "sessiontokens" matches through "sessiontoken". A
// part equal to an ending also counts, because the length test is >=.
bool EndsInSecret(std::string_view part) {
    std::string_view singular = part;
    if (singular.size() > 1 && singular.back() == 's') {
        singular.remove_suffix(1);
    }
    for (const std::string_view ending : kSecretEndings) {
        if ((part.size() >= ending.size() && part.ends_with(ending)) ||
            (singular.size() >= ending.size() && singular.ends_with(ending))) {
            return true;
        }
    }
    return EndsWithOwned(part) || EndsWithOwned(singular);
}

// Only ASCII letters are lowered; bytes of other characters pass unchanged.
char LowerNameChar(char c) {
    if (c >= 'A' && c <= 'Z') {
        return static_cast<char>(c - 'A' + 'a');
    }
    return c == '-' ? '_' : c;
}

}  // namespace

// Every byte outside ASCII letters and digits, including each byte of a UTF-8 character, is a
// separator and ends the part.
NameReading::Kind NameReading::KindOf(char c) {
    if (c >= 'a' && c <= 'z') {
        return Kind::Lower;
    }
    if (c >= 'A' && c <= 'Z') {
        return Kind::Upper;
    }
    if (c >= '0' && c <= '9') {
        return Kind::Digit;
    }
    return Kind::Separator;
}

// "otpCode" splits before "C", and "2fa" splits between "2" and "f". A run of capitals never
// splits here; Add handles a capital run that is followed by a lower-case letter.
bool NameReading::Splits(Kind before, Kind now) {
    const bool letterBefore = before == Kind::Lower || before == Kind::Upper;
    const bool letterNow = now == Kind::Lower || now == Kind::Upper;
    return (before == Kind::Lower && now == Kind::Upper) || (letterBefore && now == Kind::Digit) ||
           (before == Kind::Digit && letterNow);
}

void NameReading::Add(char c) {
    const Kind kind = KindOf(c);
    if (kind == Kind::Separator) {
        EndPart();
        // The flag is set after EndPart has used the old value, so it marks the part that follows
        // this separator.
        afterDot_ = c == '.';
    } else if (partLength_ > 0 && Splits(previous_, kind)) {
        EndPart();
    } else if (previous_ == Kind::Upper && kind == Kind::Lower && partLength_ >= 2) {
        // "XAuthToken": a capital run's last letter starts the next part.
        --partLength_;
        EndPart();
        AddToPart(previousChar_);
    }
    if (kind != Kind::Separator) {
        AddToPart(c);
        // The length keeps counting past the buffer, so Squashed can tell an overflowed name and
        // return empty.
        if (squashedLength_ < squashed_.size()) {
            squashed_[squashedLength_] = LowerNameChar(c);
        }
        ++squashedLength_;
    }
    previous_ = kind;
    previousChar_ = c;
    if (wholeLength_ < whole_.size()) {
        // A blank becomes "_", so "Session ID" reads as "session_id". Other separators such as "."
        // stay as they are.
        whole_[wholeLength_] = c == ' ' ? '_' : LowerNameChar(c);
    }
    ++wholeLength_;
}

void NameReading::Finish() {
    EndPart();
}

// A name longer than 64 bytes gives an empty view, so it matches no whole-name list and no extra
// name.
std::string_view NameReading::Whole() const {
    return wholeLength_ <= whole_.size() ? std::string_view(whole_.data(), wholeLength_)
                                         : std::string_view();
}

std::string_view NameReading::Squashed() const {
    return squashedLength_ <= squashed_.size() ? std::string_view(squashed_.data(), squashedLength_)
                                               : std::string_view();
}

void NameReading::AddToPart(char c) {
    if (partLength_ < part_.size()) {
        part_[partLength_] = LowerNameChar(c);
    }
    // A part longer than the buffer is still counted, and EndPart then reads it as unknown.
    ++partLength_;
}

void NameReading::EndPart() {
    if (partLength_ == 0) {
        return;
    }
    // No name has more parts: a longer run (a token's dots) is not read as one.
    if (parts_ >= kMostParts) {
        // Past 32 parts, each further part clears secret_, so such a name is secret only through
        // the whole-name checks.
        secret_ = false;
        qualifier_ = false;
        partLength_ = 0;
        return;
    }
    const bool known = partLength_ <= part_.size();
    // An overlong part is judged as "", which matches no list. It neither makes the name secret
    // nor clears a secret, and it resets qualifier_.
    const std::string_view part = known ? std::string_view(part_.data(), partLength_) : "";
    const bool first = parts_ == 0;
    // "Class.Method": the method's name starts after the last dot.
    const bool methodStart = afterDot_;
    afterDot_ = false;
    ++parts_;
    partLength_ = 0;
    const bool code = part == "code" || part == "codes";
    // Only the first part can set ordinaryPrefix_, and nothing clears it: "has_password" stays
    // ordinary.
    if (first && IsOneOf(part, kOrdinaryFirstParts)) {
        ordinaryPrefix_ = true;
    }
    // The verb test is redone for the part after each dot. "Auth.GetToken" has routine_ true from
    // "get", so it is not secret.
    if (first || methodStart) {
        routine_ = IsOneOf(part, kRoutineVerbs);
    }
    // plural_ is set only by a part ending in "s" that is not itself a listed word. So
    // "prompt_tokens" is plural, while "creds" and "pass" are not.
    if (InOrPlural(part, kSecretParts) || (code && qualifier_) || EndsInSecret(part)) {
        secret_ = true;
        plural_ = part.back() == 's' && !IsOneOf(part, kSecretParts);
    } else if (secret_ && IsOneOf(part, kKindParts)) {
        secret_ = false;
    }
    // A qualifier counts only for the part right after it. "verification_code" and "pass_code" are
    // secret, but in "verification_x_code" the "x" clears the qualifier.
    qualifier_ = IsOneOf(part, kCodeQualifiers) || InOrPlural(part, kSecretParts);
}

// The squashed form makes "Session-Id" and "client_id" compare as "sessionid" and "clientid".
bool NameReading::WholeSecret() const {
    const std::string_view squashed = Squashed();
    if (squashed.empty()) {
        return false;
    }
    if (IsOneOf(squashed, kSecretWholeNames)) {
        return true;
    }
    return std::any_of(std::begin(kSecretWholeEndings), std::end(kSecretWholeEndings),
                       [&](std::string_view ending) { return squashed.ends_with(ending); });
}

bool NameReading::Secret() const {
    // This check comes first because "keys" would otherwise be secret as the plural of "key".
    if (IsOneOf(Whole(), kOrdinaryWholeNames)) {
        return false;
    }
    // Whole-name secrets override an ordinary prefix or a routine verb: "has_session_id" squashes
    // to "hassessionid", which ends in "sessionid", so it is secret.
    if (WholeSecret()) {
        return true;
    }
    return secret_ && !ordinaryPrefix_ && !routine_;
}

NameReading ReadNameOf(std::string_view name) {
    NameReading reading;
    for (const char c : name) {
        reading.Add(c);
    }
    reading.Finish();
    return reading;
}

// Extra names are brought to the Whole form, so "X-Api-Result" becomes "x_api_result", the form
// IsSecretName compares against. An extra name longer than 64 bytes becomes "".
std::vector<std::string> SecretNamesOf(const std::vector<std::string>& names) {
    std::vector<std::string> lower;
    lower.reserve(names.size());
    for (const std::string& name : names) {
        lower.push_back(std::string(ReadNameOf(name).Whole()));
    }
    return lower;
}

bool IsSecretName(const NameReading& name, const std::vector<std::string>& extra) {
    const std::string_view whole = name.Whole();
    // Extra names match the whole name exactly, never a part of it. The emptiness test keeps an
    // empty Whole from matching an empty extra name.
    return name.Secret() ||
           (!whole.empty() && std::find(extra.begin(), extra.end(), whole) != extra.end());
}

bool IsPictureName(const NameReading& name) {
    return IsOneOf(name.Whole(), kPictureNames);
}

bool IsNameHolder(const NameReading& name) {
    return IsOneOf(name.Squashed(), kNameHolders);
}

bool IsValueHolder(const NameReading& name) {
    return IsOneOf(name.Squashed(), kValueHolders);
}

// Case and separators are ignored here, so "Code" and "CODE" also count.
bool IsBareCodeWord(const NameReading& name) {
    return name.Squashed() == "code";
}

}  // namespace mirun

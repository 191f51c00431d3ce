#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mirun {

// Whether a name (a JSON member, a header, a form field, an XML element or attribute, a word of
// a sentence) holds a secret, decided by its parts: split where lower case turns upper, between
// letters and digits, at "_", "-", "." and blanks. Streams, so a name of any length costs its
// length.
//
// - A part that is a secret word (token, secret, password, pwd, pass, passcode, passphrase,
//   pin, otp, totp, key, credential, signature, sig, cookie, authorization, assertion, ...),
//   or a lower-case run ending in one (sessiontoken, clientsecret, dbpassword, ...), makes the
//   name secret; so does "code" after a word that says which code (verification, mfa, otp,
//   authorization, ...).
// - A part after it that counts or names a kind (type, id, count, total, enabled, length,
//   expires, url, ...) makes it ordinary again: token_type, key_id, otpEnabled, keys_total.
// - A first part that asks or tells about it (has, is, public, max, num, ...) makes it
//   ordinary: has_password, public_key, max_tokens. So does a verb that starts a routine's
//   name (get, post, do, ...; not "set": Set-Cookie), after the class's name and a dot if any:
//   GetGoogleCloudToken, TWekRTCFireBase.GetTokenID. Parts naming a control or an event (edit,
//   button, form, failed, ...) are kinds: PasswordEdit, TokenGroupBox.
// - Some names are secret as a whole (session_id, sid, JSESSIONID, SAMLResponse, client_id,
//   laser, laser_code and other names ending so) and a few are ordinary as a whole (keys of a
//   key set, pins).
class NameReading {
public:
    void Add(char c);
    void Finish();

    bool Empty() const { return wholeLength_ == 0; }
    // The whole name, lower case with "-" as "_"; empty when too long to be one we know.
    std::string_view Whole() const;
    // The whole name without separators, lower case ("sessionid" for "Session-Id").
    std::string_view Squashed() const;
    bool Secret() const;
    // Secret as a whole (session_id, SAMLResponse), whatever follows it.
    bool WholeSecret() const;
    // Secret only by a plural part (prompt_tokens): a number there is a count.
    bool SecretByPlural() const { return Secret() && plural_ && !WholeSecret(); }

private:
    enum class Kind { None, Lower, Upper, Digit, Separator };

    static Kind KindOf(char c);
    static bool Splits(Kind before, Kind now);
    void AddToPart(char c);
    void EndPart();

    static constexpr std::size_t kLongestPart = 24;
    static constexpr std::size_t kLongestName = 64;
    static constexpr std::size_t kMostParts = 32;

    std::array<char, kLongestPart> part_{};
    std::size_t partLength_ = 0;
    std::size_t parts_ = 0;
    std::array<char, kLongestName> whole_{};
    std::size_t wholeLength_ = 0;
    std::array<char, kLongestName> squashed_{};
    std::size_t squashedLength_ = 0;
    Kind previous_ = Kind::None;
    char previousChar_ = 0;
    bool secret_ = false;
    bool plural_ = false;
    bool ordinaryPrefix_ = false;
    bool qualifier_ = false;
    bool afterDot_ = false;
    bool routine_ = false;
};

// A name read whole from its text.
NameReading ReadNameOf(std::string_view name);

// A caller's own secret names, as the masking compares them.
std::vector<std::string> SecretNamesOf(const std::vector<std::string>& names);

// Secret by the rules above or among a caller's own names (as SecretNamesOf gives them).
bool IsSecretName(const NameReading& name, const std::vector<std::string>& extra);

// Names whose value is a picture in base64.
bool IsPictureName(const NameReading& name);

// Names whose value names another member's ("key", "name", "type") and the member that then
// holds the value ("value"): <add key="ApiKey" value="..."/>, {"name":"DB_PASS","value":"..."},
// <input type="password" value="...">.
bool IsNameHolder(const NameReading& name);
bool IsValueHolder(const NameReading& name);

// Words of a sentence that open a value although they are not secret names ("code" alone:
// "Use code 123456").
bool IsBareCodeWord(const NameReading& name);

}  // namespace mirun

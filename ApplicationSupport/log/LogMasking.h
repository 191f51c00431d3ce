#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mirun {

// What a log line may show of a text that can carry secrets or pictures. Secrets (PINs,
// passwords and their hashes, tokens, one-time codes, client secrets) become "***"; pictures in
// base64 become "<N base64 characters>". Log the result, never the text itself.

inline constexpr char kMaskedSecret[] = "***";

// The text with the values of secret and picture members masked, wherever they sit: in JSON,
// in JSON cut short or single-quoted, in JSON inside a JSON string, in form encoding
// (name=value) and in headers (Name: value), and after "Bearer ". A secret's whole value goes,
// whatever its type (text, number, array, object). Names compare without regard to ASCII case,
// "-" counting as "_"; extraSecretKeys adds names that are secret only for the caller (e.g. a
// registration's "result"). One linear scan, no recursion: safe on any text from outside. A
// text with nothing to mask is given back as it came.
std::string MaskSecretsForLog(std::string_view text,
                              const std::vector<std::string>& extraSecretKeys = {});

// A URL for the log: scheme, host, port and path; never the user part, the query or the
// fragment, which may carry credentials.
std::string UrlForLog(std::string_view url);

// A reply that as a whole may be a secret (a token service's answer): JSON with its secret
// members masked, any other text as "<N characters>".
std::string SecretReplyForLog(std::string_view reply);

// "<N base64 characters>": how a picture is logged.
std::string PictureForLog(std::string_view base64);

// True for member names that hold secrets in every request and reply the station knows.
bool IsSecretKey(std::string_view key);

}  // namespace mirun

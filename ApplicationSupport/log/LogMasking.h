#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mirun {

// What a log line may show of a text that can carry secrets or pictures. Secrets (PINs,
// passwords and their hashes, tokens, one-time codes, client secrets, cookies) become "***";
// pictures in base64 become "<N base64 characters>". The log session masks every line it writes
// (LogLineOf); a text that goes elsewhere (a message to the officer) is masked by its caller.

inline constexpr char kMaskedSecret[] = "***";

// The masking reads at most this much of a text: the head a log line keeps and a margin for
// what the masking shrinks to a few characters (secret values, and pictures of a few hundred
// KiB, after which a registration's other members still show).
inline constexpr std::size_t kMaskedReadBytes = 16 * 1024 + 1024 * 1024;
// It gives back at most this much masked text (plus the one masked value it ends on), which
// leaves a log line room for the caller's words before it.
inline constexpr std::size_t kMaskedKeptBytes = 15 * 1024;

// The text's head with the values of secret and picture members masked, wherever they sit: in
// JSON, in JSON cut short or single-quoted, in JSON inside a JSON string (quotes written \" or
// \u0022, at any depth), in form encoding and query strings, in headers and "name: value" or
// "name=value" lines, in XML elements and attributes (<password>x</password>,
// <add key="ApiKey" value="x"/>), in what PHP, Python, Node, Go and Ruby print, and in
// sentences ("Your OTP is 123456", "รหัสผ่าน: x"). A secret's whole value goes, whatever its type
// (text, number, array, object); in a sentence its word goes, up to a blank or the end of the
// string it stands in, so what follows stays readable.
//
// Names are decided by their parts (LogMaskingNames.h), and by a caller's extraSecretKeys
// (names secret only for the caller, e.g. a registration's "result"), compared without regard
// to ASCII case, "-" counting as "_", with \uXXXX and %XX escapes decoded. Values are also
// secret by their shape under any name: JWTs, PEM private-key blocks (to their END line), the
// password of a URL's user-info, a credential after Bearer, Basic, Digest, Token or Negotiate,
// and tokens that say what they are by their start (ghp_, sk_live_, ya29., ...).
//
// Only the head is read (kMaskedReadBytes) and kept (kMaskedKeptBytes): a longer text ends in
// " ... [N bytes left out]", N counting the original's bytes after the head, and a value that
// runs past the head is masked to its end. So is a value whose end is in doubt: a quoted one
// that meets a raw line break, an array or object whose quotes fall out of step. One linear
// scan, no recursion, and what it reads ahead is bounded: safe on any text from outside. A
// text with nothing to mask and nothing left out is given back as it came.
std::string MaskSecretsForLog(std::string_view text,
                              const std::vector<std::string>& extraSecretKeys = {});

// One masking and what it cost.
struct MaskedText {
    // The masked head, without a note of what it left out.
    std::string text;
    // The bytes of the text after the head: what a line of it says it left out.
    std::size_t leftOut = 0;
    std::size_t bytesRead = 0;
    // Characters looked at, repeats counted: the scan's work.
    std::size_t steps = 0;
};

// The masking of MaskSecretsForLog with its bounds given: reads at most readBytes of the text
// and keeps at most keptBytes of masked text; what it left out is counted, not written. The
// benchmark and the tests give larger bounds to time and count the scan over a whole text.
MaskedText MaskSecretsWithin(std::string_view text, const std::vector<std::string>& extraSecretKeys,
                             std::size_t readBytes, std::size_t keptBytes);

// A URL for the log: scheme, host, port and path; never the user part, the query or the
// fragment, which may carry credentials.
std::string UrlForLog(std::string_view url);

// A reply that as a whole may be a secret (a token service's answer): JSON with its secret
// members masked, any other text as "<N characters>".
std::string SecretReplyForLog(std::string_view reply);

// "<N base64 characters>": how a picture is logged.
std::string PictureForLog(std::string_view base64);

// True for member names that hold secrets (the rule of MaskSecretsForLog, without a caller's
// extra names).
bool IsSecretKey(std::string_view key);

}  // namespace mirun

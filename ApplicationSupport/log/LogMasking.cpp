/*
 * Entry points for masking a text before it is logged. Each one either hands the text to
 * masking::Masker with the read and kept bounds, or reduces a URL, a reply or a picture to what a
 * log line may show. MaskSecretsForLog adds the left-out note that MaskSecretsWithin only counts.
 */
#include "ApplicationSupport/log/LogMasking.h"

#include <algorithm>

#include "ApplicationSupport/log/LogMaskingNames.h"
#include "ApplicationSupport/log/LogMaskingScan.h"
#include "ApplicationSupport/log/LogSession.h"
#include "ApplicationSupport/text/JsonText.h"

namespace mirun {

// The kept head must fit under a log line's limit. The read head must be longer than a line, so
// that text masked down to a few characters can still fill the kept head.
static_assert(kMaskedKeptBytes < kMaxLogLineBytes && kMaskedReadBytes > kMaxLogLineBytes);

bool IsSecretKey(std::string_view key) {
    return IsSecretName(ReadNameOf(key), {});
}

MaskedText MaskSecretsWithin(std::string_view text, const std::vector<std::string>& extraSecretKeys,
                             std::size_t readBytes, std::size_t keptBytes) {
    return masking::Masker(text, extraSecretKeys, readBytes, keptBytes).Run();
}

std::string MaskSecretsForLog(std::string_view text,
                              const std::vector<std::string>& extraSecretKeys) {
    MaskedText masked =
        MaskSecretsWithin(text, extraSecretKeys, kMaskedReadBytes, kMaskedKeptBytes);
    if (masked.leftOut > 0) {
        masked.text += LeftOutNote(masked.leftOut);
    }
    return std::move(masked.text);
}

std::string UrlForLog(std::string_view url) {
    std::string_view rest = url;
    std::string scheme;
    if (auto pos = rest.find("://"); pos != std::string_view::npos) {
        scheme = std::string(rest.substr(0, pos + 3));
        rest.remove_prefix(pos + 3);
    }
    rest = rest.substr(0, rest.find_first_of("?#"));
    const auto authorityEnd = std::min(rest.find('/'), rest.size());
    if (auto at = rest.substr(0, authorityEnd).rfind('@'); at != std::string_view::npos) {
        rest.remove_prefix(at + 1);
    }
    return scheme + std::string(rest);
}

std::string SecretReplyForLog(std::string_view reply) {
    if (IsWellFormedJson(reply)) {
        return MaskSecretsForLog(reply);
    }
    // Text that is not JSON is never scanned; only its length is shown.
    return "<" + std::to_string(reply.size()) + " characters>";
}

std::string PictureForLog(std::string_view base64) {
    return masking::PictureSizeText(base64.size());
}

}  // namespace mirun

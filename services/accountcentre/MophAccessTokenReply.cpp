#include "services/accountcentre/MophAccessTokenReply.h"

#include "ApplicationSupport/text/CodePage874.h"
#include "ApplicationSupport/text/JsonText.h"

namespace mirun {
namespace {

// Anything this short is an error text of the service, not a token.
constexpr std::size_t kLongestErrorText = 100;

}  // namespace

MophAccessTokenReplyKind ClassifyMophAccessTokenReply(const std::string& reply) {
    MophAccessTokenReplyKind verdict;
    if (IsWellFormedJson(reply)) {
        verdict.kind = MophAccessTokenReplyKind::Kind::ErrorObject;
        const OrderedJson error = ParseJsonOrNull(reply);
        if (HasMember(error, "code") && HasMember(error, "message")) {
            verdict.errorMessage = JsonMemberText(error, "message");
        }
        return verdict;
    }
    // Each character is one byte in code page 874.
    if (Utf8ToCp874(reply).size() <= kLongestErrorText) {
        verdict.kind = MophAccessTokenReplyKind::Kind::ShortText;
    }
    return verdict;
}

}  // namespace mirun

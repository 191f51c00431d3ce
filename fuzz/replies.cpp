// Replies of the outside services: any bytes through the log masking and every reply judge
// (identity API, card status, registration, identity service, account centre). Nothing may
// crash, recurse without bound or leave a planted secret in what the log would show.
//
// Input: the reply's bytes. Each run also judges the input repeated up to about 16 KB, so a
// few bytes of "[" or "{" nest far beyond the 256 levels taken as JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ApplicationSupport/log/LogMasking.h"
#include "ApplicationSupport/log/LogSession.h"
#include "ApplicationSupport/text/JsonText.h"
#include "services/accountcentre/JwsVerification.h"
#include "services/accountcentre/MophAccessTokenReply.h"
#include "station/identityapi/IdentityApiReplies.h"
#include "station/identityservice/IdentityService.h"
#include "station/person/PersonChecks.h"
#include "station/registration/RegistrationReplies.h"

namespace {

constexpr char kPlanted[] = "PLANTEDsecret4711";

// Each is put after the input (and before it again), with a separator the input cannot glue
// a name to.
const char* const kPlantings[] = {
    R"( , "access_token":"PLANTEDsecret4711")",
    R"( , 'pin_code': 'PLANTEDsecret4711')",
    " \n&access_token=PLANTEDsecret4711&x=1",
    " \nAuthorization: Bearer PLANTEDsecret4711\n",
    " \nBearer PLANTEDsecret4711 ",
    R"( , "v":"{\"secret_key\":\"PLANTEDsecret4711\"}")",
    R"( , "client_secret":["a]",{"b":"PLANTEDsecret4711"}])",
    R"( , "idp_device_token":{"x":["PLANTEDsecret4711"]})",
    R"( , "password_hash":PLANTEDsecret4711)",
    R"( , "token":"PLANTEDsecret4711)",
};

void Judge(const std::string& reply) {
    (void)mirun::MaskSecretsForLog(reply, mirun::kIdentityServiceSecrets);
    (void)mirun::SecretReplyForLog(reply);
    (void)mirun::CapLogLine(reply);
    const mirun::OrderedJson json = mirun::ParseJsonOrNull(reply);
    (void)mirun::CompactJson(json);
    (void)mirun::JudgeTokenReply(reply);
    (void)mirun::JudgeEKYCStatusReply(reply);
    mirun::CardStatusQuery query;
    query.noValidBirthDate = true;
    for (int pass = 1; pass <= 2; ++pass) {
        (void)mirun::JudgeCardStatusReply(reply, query, pass);
    }
    (void)mirun::ImageQualityOf(reply);
    (void)mirun::JudgeRegistrationReply(reply);
    (void)mirun::JudgeSessionReply(reply);
    (void)mirun::JudgeIalResetReply(reply);
    (void)mirun::ClassifyMophAccessTokenReply(reply);
    (void)mirun::VerifyCompactJws("", reply);
}

void CheckPlanted(const std::string& input) {
    for (const char* planting : kPlantings) {
        for (const std::string& text : {input + planting, std::string(planting) + input}) {
            const std::string masked = mirun::MaskSecretsForLog(text);
            if (masked.find(kPlanted) != std::string::npos) {
                std::abort();
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string reply(reinterpret_cast<const char*>(data), size);
    Judge(reply);
    CheckPlanted(reply);
    if (size > 0 && size < 4096) {
        std::string repeated;
        while (repeated.size() < 16384) {
            repeated += reply;
        }
        Judge(repeated);
    }
    return 0;
}

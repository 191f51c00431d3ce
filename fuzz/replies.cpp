// Replies of the outside services: any bytes through the log masking and every reply judge
// (identity API, card status, registration, identity service, account centre). Nothing may
// crash, recurse without bound or leave a planted secret in what the log would show.
//
// Input: the reply's bytes. Each run also judges the input repeated up to about 16 KB, so a
// few bytes of "[" or "{" nest far beyond the 256 levels taken as JSON.
#include <algorithm>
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
    // Names of several parts, JSON in a string quoted \u0022 or nested twice, \u escapes in
    // a name, escaped blanks, header and form values that run to the line's end, Digest
    // authorization and cookies.
    R"( , "clientSecret":"PLANTEDsecret4711")",
    " \nX-Auth-Token: PLANTEDsecret4711\n",
    " \nnew_password=PLANTEDsecret4711&x=1",
    R"( , {\u0022access_token\u0022:\u0022PLANTEDsecret4711\u0022})",
    R"( , "p\u0069n_code":"PLANTEDsecret4711")",
    R"( , "v":"{\"pin\":\t\"PLANTEDsecret4711\"}")",
    R"( , "a":"{\"b\":\"{\\\"pin\\\":\\\"PLANTEDsecret4711\\\"}\"}")",
    R"( , "log":"x\npassword=PLANTEDsecret4711")",
    " \nX-API-Key: ab,PLANTEDsecret4711;x'y\"z\n",
    " \nAuthorization: Digest username=\"Mufasa\",\r\n    response=\"PLANTEDsecret4711\"\r\n",
    " \nCookie: a=b; sid=PLANTEDsecret4711\n",
    " \nSet-Cookie: id=PLANTEDsecret4711; Secure\n",
    // Names of secret words and whole names, names written oddly, values secret by their
    // shape, XML, settings that name their value, sentences and Thai labels.
    R"( , "pwd":"PLANTEDsecret4711")",
    R"( , "bearer":"PLANTEDsecret4711")",
    R"( , "mfaCode":"PLANTEDsecret4711")",
    R"( , "password ":"PLANTEDsecret4711")",
    " \nX-Authorization: PLANTEDsecret4711\n",
    " \n%70assword=PLANTEDsecret4711&x=1",
    " \ncode=PLANTEDsecret4711&state=x\n",
    " \nSAMLResponse=PLANTEDsecret4711&x=1",
    " \nDB_PASS=PLANTEDsecret4711\n",
    " \nhttps://u:PLANTEDsecret4711@h/ \n",
    " \n-----BEGIN PRIVATE KEY-----\nPLANTEDsecret4711\n-----END PRIVATE KEY-----\n",
    " \neyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.PLANTEDsecret4711 \n",
    " \n<wsse:Password Type=\"t\">PLANTEDsecret4711</wsse:Password>\n",
    " \n<add key=\"ApiKey\" value=\"PLANTEDsecret4711\"/>\n",
    " \nYour OTP is PLANTEDsecret4711 \n",
    " \nรหัสผ่าน: PLANTEDsecret4711 \n",
};

// The masking keeps a head of bounded size and never says it left out more than there was; the
// log writes it as one line of bounded size with no control character.
void CheckHead(const std::string& reply) {
    const mirun::MaskedText masked = mirun::MaskSecretsWithin(
        reply, mirun::kIdentityServiceSecrets, mirun::kMaskedReadBytes, mirun::kMaskedKeptBytes);
    if (masked.text.size() > mirun::kMaskedKeptBytes + 128 || masked.bytesRead > reply.size() ||
        masked.steps > 4 * masked.bytesRead + 16) {
        std::abort();
    }
    if (masked.leftOut > reply.size()) {
        std::abort();
    }
    const std::string line = mirun::LogLineOf("Receive Response : " + reply);
    if (line.size() > mirun::kMaxLogLineBytes + 64 ||
        std::any_of(line.begin(), line.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
        std::abort();
    }
}

void Judge(const std::string& reply) {
    CheckHead(reply);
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
    // The fuzzer learns the planted text from the comparisons: it is then no longer planted.
    if (input.find(kPlanted) != std::string::npos) {
        return;
    }
    for (const char* planting : kPlantings) {
        for (const std::string& text : {input + planting, std::string(planting) + input}) {
            const std::string masked = mirun::MaskSecretsForLog(text);
            if (masked.find(kPlanted) != std::string::npos ||
                mirun::LogLineOf(text).find(kPlanted) != std::string::npos) {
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

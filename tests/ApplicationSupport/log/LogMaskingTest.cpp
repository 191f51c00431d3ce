#include "ApplicationSupport/log/LogMasking.h"

#include <gtest/gtest.h>

namespace mirun {
namespace {

struct MaskCase {
    const char* text;
    const char* logged;
};

TEST(LogMasking, MasksSecretsAndPicturesInJsonAndLooseText) {
    const MaskCase cases[] = {
        // JSON keeps its key order; names compare without case; nested objects are walked.
        {R"({"organization_code":"12345","cid":"1101700230705","PIN_code":"1234"})",
         R"({"organization_code":"12345","cid":"1101700230705","PIN_code":"***"})"},
        {R"({"MessageCode":200,"result":{"access_token":"eyJ.x.y"}})",
         R"({"MessageCode":200,"result":{"access_token":"***"}})"},
        // The client id goes with its secret key: both are the client's credentials.
        {R"({"secret_key":"S","client_id":"C","otp":123456})",
         R"({"secret_key":"***","client_id":"***","otp":"***"})"},
        {R"({"person_smartcard":{"image_jpg_base64":"QUJDRA=="},"provider_token":"P"})",
         R"({"person_smartcard":{"image_jpg_base64":"<8 base64 characters>"},"provider_token":"***"})"},
        // Not JSON: members and bearer headers that look like them are still masked.
        {R"(<html>{"password_hash":"ABC", "pin_code": 99} </html>)",
         R"(<html>{"password_hash":"***", "pin_code": "***"} </html>)"},
        {"Authorization: Bearer abc.def-ghi", "Authorization: Bearer ***"},
        {"", ""},
        {"plain text", "plain text"},
        // Nothing to hide: JSON as it came, spacing and all.
        {R"({ "status" : "ok", "items": [ ] })", R"({ "status" : "ok", "items": [ ] })"},
        // Names other services use for tokens and keys.
        {R"({"idToken":"I","refreshToken":"R","expiresIn":"3600","apiKey":"K"})",
         R"({"idToken":"***","refreshToken":"***","expiresIn":"3600","apiKey":"***"})"},
    };
    for (const MaskCase& c : cases) {
        EXPECT_EQ(MaskSecretsForLog(c.text), c.logged) << c.text;
    }
}

TEST(LogMasking, MasksByNameWhateverTheShapeOfTheText) {
    const MaskCase cases[] = {
        // Cut off inside the token: everything after the name goes.
        {R"({"MessageCode":200,"result":{"access_token":"LEAK-A1)",
         R"({"MessageCode":200,"result":{"access_token":"***")"},
        {"{'access_token':'SQ1','pin_code':1234}", "{'access_token':'***','pin_code':\"***\"}"},
        {"access_token=F1&refresh_token=F2&state=s", "access_token=***&refresh_token=***&state=s"},
        {R"({"v":"{\"secret_key\":\"J1\"}"})", R"({"v":"{\"secret_key\":\"***\"}"})"},
        {R"({"access_token":["A1",{"b":"A2"}],"n":1})", R"({"access_token":"***","n":1})"},
        {R"({"client_secret":{"x":["O1"]},"n":1})", R"({"client_secret":"***","n":1})"},
        {R"({"token":[["a]",{"b":"A3"}])", R"({"token":"***")"},
        {R"({"idp_device_token":"IDP-9"})", R"({"idp_device_token":"***"})"},
        {"Secret-Key: K1\r\nClient-Id: C1", "Secret-Key: ***\r\nClient-Id: ***"},
        {"password=abc def", "password=***"},
        {"xBearer not-a-bearer", "xBearer not-a-bearer"},
    };
    for (const MaskCase& c : cases) {
        EXPECT_EQ(MaskSecretsForLog(c.text), c.logged) << c.text;
    }
}

// Each of these overflowed the stack before (recursion per level, std::regex per character).
TEST(LogMasking, HugeAndDeepTextsAreMaskedInOnePass) {
    const std::string nested = std::string(200000, '[') + std::string(200000, ']');
    EXPECT_EQ(MaskSecretsForLog(nested), nested);
    const std::string token(200000, 'k');
    EXPECT_EQ(MaskSecretsForLog(R"({"token":")" + token), R"({"token":"***")");
    EXPECT_EQ(MaskSecretsForLog("Bearer " + token), "Bearer ***");
    const std::string deepSecret = R"({"pin":)" + std::string(100000, '[') + "\"P\"";
    EXPECT_EQ(MaskSecretsForLog(deepSecret), R"({"pin":"***")");
}

TEST(LogMasking, CallerAddsItsOwnSecretNames) {
    EXPECT_EQ(MaskSecretsForLog(R"({"result":"R","token_key_code":"123456","Message":"ok"})",
                                {"result", "token_key_code"}),
              R"({"result":"***","token_key_code":"***","Message":"ok"})");
    EXPECT_EQ(MaskSecretsForLog(R"(x "token_key_code":"9" y)", {"token_key_code"}),
              R"(x "token_key_code":"***" y)");
}

TEST(LogMasking, ATokenReplyIsLoggedByItsLengthUnlessItIsJson) {
    EXPECT_EQ(SecretReplyForLog("eyJhbGciOiJSUzI1NiJ9.eyJleHAiOjF9.c2ln"), "<38 characters>");
    EXPECT_EQ(SecretReplyForLog(R"({"idToken":"abc","expiresIn":"3600"})"),
              R"({"idToken":"***","expiresIn":"3600"})");
    EXPECT_EQ(SecretReplyForLog(R"({"error":{"code":400}})"), R"({"error":{"code":400}})");
    EXPECT_EQ(SecretReplyForLog(""), "<0 characters>");
}

TEST(LogMasking, UrlsLoseUserQueryAndFragment) {
    EXPECT_EQ(UrlForLog("https://user:pw@host.example:8443/a/b?password=x#f"),
              "https://host.example:8443/a/b");
    EXPECT_EQ(UrlForLog("https://host/path"), "https://host/path");
    EXPECT_EQ(UrlForLog("/idp/api/token?Action=GetDeviceAccessToken"), "/idp/api/token");
    EXPECT_EQ(UrlForLog("https://host/p@th?q"), "https://host/p@th");
}

}  // namespace
}  // namespace mirun

#include "ApplicationSupport/log/LogMasking.h"

#include <cctype>
#include <cstddef>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "ApplicationSupport/log/LogSession.h"
#include "tests/ApplicationSupport/log/HostileMaskingTexts.h"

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
        // A quoted text ends at no raw line break: the quote on the next line opens another
        // text. Cut off there, the value is masked to the end.
        {"{\"access_token\":\"LEAK-A1 \nAuthorization: Digest username=\"M\",\n"
         "    response=\"S3CR3T\"\n",
         R"({"access_token":"***")"},
        // Quotes out of step in an array or object: masked to the end, as a bracket found
        // after them could end the value inside the next member's. Quotes in step: to the
        // bracket.
        {R"({"access_token":{"s"LE"K}-A , "client_secret":["a]",{"b":"S3CR3T"}]})",
         R"({"access_token":"***")"},
        {R"({"token":["a","b"],"n":"shown"})", R"({"token":"***","n":"shown"})"},
        // A header's or form's value is on its line: the next line is read on its own.
        {"token= \nAuthorization: Digest username=\"M\",\n    response=\"S3CR3T\"\nA: b",
         "token= \nAuthorization: Digest ***\nA: b"},
        {"X-Token:\r\n    S3CR3T\r\nA: b", "X-Token:\r\n    ***\r\nA: b"},
        // JSON's value may sit on a later line; a bare one there runs to that line's end,
        // unless the line is a header, a tag or a key block of its own, read as such (a
        // string open before the line break closed by it).
        {"{\"pin\":\n  1234,\n\"n\":1}", "{\"pin\":\n  \"***\"\n\"n\":1}"},
        {"\"pin\": \nAuthorization: Digest username=\"M\",\n    response=\"S3CR3T\"\nA: b",
         "\"pin\": \nAuthorization: Digest ***\nA: b"},
        {"{\"m\":\"x 'password': \nAuthorization: Digest username=\"M\",\n"
         "    response=\"S3CR3T\"\nA: b",
         "{\"m\":\"x 'password': \nAuthorization: Digest ***\nA: b"},
        {"{\"m\":\"x 'password': \n-----BEGIN PRIVATE KEY-----\nS3CR3T\n"
         "-----END PRIVATE KEY-----\nA: b",
         "{\"m\":\"x 'password': \n-----BEGIN PRIVATE KEY-----***-----END PRIVATE KEY-----\nA: b"},
        {"{\"m\":\"x 'password': \n<wsse:Password Type=\"t\">S3CR3T</wsse:Password>\nA: b",
         "{\"m\":\"x 'password': \n<wsse:Password Type=\"t\">***</wsse:Password>\nA: b"},
    };
    for (const MaskCase& c : cases) {
        EXPECT_EQ(MaskSecretsForLog(c.text), c.logged) << c.text;
    }
}

// Each of these overflowed the stack before (recursion per level, std::regex per character).
TEST(LogMasking, HugeAndDeepTextsAreMaskedInOnePass) {
    const std::string nested = std::string(200000, '[') + std::string(200000, ']');
    EXPECT_EQ(MaskSecretsForLog(nested),
              nested.substr(0, kMaskedKeptBytes) + LeftOutNote(nested.size() - kMaskedKeptBytes));
    const std::string token(200000, 'k');
    EXPECT_EQ(MaskSecretsForLog(R"({"token":")" + token), R"({"token":"***")");
    EXPECT_EQ(MaskSecretsForLog("Bearer " + token), "Bearer ***");
    const std::string deepSecret = R"({"pin":)" + std::string(100000, '[') + "\"P\"";
    EXPECT_EQ(MaskSecretsForLog(deepSecret), R"({"pin":"***")");
}

// Names and shapes servers use that went out unmasked before; S3CR3T must never survive.
TEST(LogMasking, MasksTheNamesAndShapesServersUse) {
    const MaskCase cases[] = {
        // Names of several parts: camel case, prefixes, headers.
        {R"({"clientSecret":"S3CR3T","pinCode":"S3CR3T","secretKey":"S3CR3T"})",
         R"({"clientSecret":"***","pinCode":"***","secretKey":"***"})"},
        {R"({"passwordHash":"S3CR3T","sessionToken":"S3CR3T","XAuthToken":"S3CR3T"})",
         R"({"passwordHash":"***","sessionToken":"***","XAuthToken":"***"})"},
        {"new_password=S3CR3T&oauth_token=S3CR3T&next=/home",
         "new_password=***&oauth_token=***&next=/home"},
        {"X-Auth-Token: S3CR3T\r\nX-Access-Token: S3CR3T\r\nHost: h.example",
         "X-Auth-Token: ***\r\nX-Access-Token: ***\r\nHost: h.example"},
        {R"({"tokens":["S3CR3T"],"credentials":{"user":"u","S":"S3CR3T"},"pin2":1})",
         R"({"tokens":"***","credentials":"***","pin2":"***"})"},
        // JSON inside a JSON string, its quotes written \u0022 (the default of .NET's
        // System.Text.Json); and a level deeper, where its own quotes are \\u0022.
        {R"({"message":"upstream said {\u0022access_token\u0022:\u0022S3CR3T\u0022}"})",
         R"({"message":"upstream said {\u0022access_token\u0022:\u0022***\u0022}"})"},
        {R"({"m":"{\u0022e\u0022:\u0022{\\u0022pin\\u0022:\\u0022S3CR3T\\u0022}\u0022}"})",
         R"({"m":"{\u0022e\u0022:\u0022{\\u0022pin\\u0022:\\u0022***\\u0022}\u0022}"})"},
        // \u escapes inside a name.
        {R"({"p\u0069n_code":"S3CR3T","\u0070assword":"S3CR3T"})",
         R"({"p\u0069n_code":"***","\u0070assword":"***"})"},
        // Blanks written as escapes in nested JSON, and JSON two levels deep.
        {R"({"v":"{\"pin\":\t\"S3CR3T\"}"})", R"({"v":"{\"pin\":\t\"***\"}"})"},
        {R"({"v":"{\"pin\":\n\t\"S3CR3T\"}"})", R"({"v":"{\"pin\":\n\t\"***\"}"})"},
        {R"({"a":"{\"b\":\"{\\\"pin\\\":\\\"S3CR3T\\\"}\"}"})",
         R"({"a":"{\"b\":\"{\\\"pin\\\":\\\"***\\\"}\"}"})"},
        // After an escaped new line the name still counts; so does the letter before it.
        // ... and its value ends with the string it stands in.
        {R"({"log":"line\npassword=S3CR3T"})", R"({"log":"line\npassword=***"})"},
        {R"({"log":"line\nBearer S3CR3T"})", R"({"log":"line\nBearer ***"})"},
        // A value ending in an escaped backslash closes where JSON closes it.
        {R"({"pin":"S3CR3T\\","name":"Somchai"})", R"({"pin":"***","name":"Somchai"})"},
        // Unquoted header and form values run to the line's end (or the "&").
        {"X-API-Key: ab,S3CR3T\r\nHost: h", "X-API-Key: ***\r\nHost: h"},
        {"X-API-Key: ab;S3CR3T\nX-API-Key: ab'S3CR3T\nX-API-Key: ab\"S3CR3T",
         "X-API-Key: ***\nX-API-Key: ***\nX-API-Key: ***"},
        {"password=ab;S3CR3T'\"x&user=u", "password=***&user=u"},
        {R"(redirect?state=s\u0026access_token=S3CR3T\u0026x=1)",
         R"(redirect?state=s\u0026access_token=***\u0026x=1)"},
        {"Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n", "Authorization: Basic ***\r\n"},
        {"Proxy-Authorization: S3CR3T-S3CR3T\n", "Proxy-Authorization: ***\n"},
    };
    for (const MaskCase& c : cases) {
        const std::string masked = MaskSecretsForLog(c.text);
        EXPECT_EQ(masked, c.logged) << c.text;
        EXPECT_EQ(masked.find("S3CR3T"), std::string::npos) << c.text;
    }
}

// Public samples of the shapes, as their sources print them.
TEST(LogMasking, MasksPublicSamplesOfAuthorizationAndCookies) {
    const MaskCase cases[] = {
        // RFC 7616 section 3.9.1, the MD5 example, folded over lines as the RFC prints it.
        {"Authorization: Digest username=\"Mufasa\",\r\n"
         "    realm=\"http-auth@example.org\",\r\n"
         "    uri=\"/dir/index.html\",\r\n"
         "    algorithm=MD5,\r\n"
         "    nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\",\r\n"
         "    nc=00000001,\r\n"
         "    cnonce=\"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ\",\r\n"
         "    qop=auth,\r\n"
         "    response=\"8ca523f5e9506fed4657c9700eebdbec\",\r\n"
         "    opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"\r\n"
         "Accept: */*",
         "Authorization: Digest ***\r\nAccept: */*"},
        // RFC 6265 section 3.1.
        {"Set-Cookie: SID=31d4d96e407aad42; Path=/; Secure; HttpOnly\r\n"
         "Set-Cookie: lang=en-US; Path=/; Domain=example.com\r\n",
         "Set-Cookie: ***\r\nSet-Cookie: ***\r\n"},
        {"Cookie: SID=31d4d96e407aad42; lang=en-US", "Cookie: ***"},
        {R"({"headers":{"Cookie":"SID=31d4d96e407aad42; lang=en-US"}})",
         R"({"headers":{"Cookie":"***"}})"},
        // System.Text.Json's escaping of every printable ASCII character, as quoted in
        // https://github.com/dotnet/corefx/issues/38543: nothing in it is secret.
        {R"({"msg":" !\u0022#$%\u0026\u0027()*\u002b,-.\u002f0123456789:;\u003c=\u003e?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_\u0060abcdefghijklmnopqrstuvwxyz{|}~"})",
         R"({"msg":" !\u0022#$%\u0026\u0027()*\u002b,-.\u002f0123456789:;\u003c=\u003e?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_\u0060abcdefghijklmnopqrstuvwxyz{|}~"})"},
    };
    for (const MaskCase& c : cases) {
        EXPECT_EQ(MaskSecretsForLog(c.text), c.logged) << c.text;
    }
    EXPECT_EQ(MaskSecretsForLog("Authorization: Digest username=\"Mufasa\", response=\"8ca5\""),
              "Authorization: Digest ***");
}

TEST(LogMasking, OrdinaryNamesKeepTheirValues) {
    const std::string text =
        R"({"spinner":"S","image_quality":55.5,"MessageCode":200,"pinned":true,"keyboard":"th",)"
        R"("monkey":"m","expiresIn":3600,"hospital_code":"12345","spinKey2":"",)"
        R"("Content-Type":"application/json","tokenizer":"t","passwordless":false})";
    EXPECT_EQ(MaskSecretsForLog(text),
              text.substr(0, text.find("\"spinKey2\"")) +
                  R"("spinKey2":"***",)"
                  R"("Content-Type":"application/json","tokenizer":"t","passwordless":false})");
    for (const char* name : {"spinner", "image_quality", "MessageCode", "pinned", "keyboard",
                             "monkey", "hash_cid", "cid", "message", "result"}) {
        EXPECT_FALSE(IsSecretKey(name)) << name;
    }
}

// Every name the masking knew before stays secret, written any way a server writes it.
TEST(LogMasking, NamesThatWereSecretStaySecret) {
    const char* const before[] = {
        "pin_code",       "pin",           "password",     "password_hash", "access_token",
        "provider_token", "refresh_token", "id_token",     "token",         "secret_key",
        "client_secret",  "secret",        "otp",          "otp_code",      "authorization",
        "private_key",    "api_key",       "apikey",       "idtoken",       "refreshtoken",
        "accesstoken",    "jwt",           "jwt_token",    "passwd",        "idp_device_token",
        "client_id",      "x_api_key",     "bearer_token", "device_token",  "session_token",
    };
    for (const std::string name : before) {
        std::string upperDashed = name;
        for (char& c : upperDashed) {
            c = c == '_' ? '-' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        for (const std::string& written : {name, upperDashed}) {
            EXPECT_TRUE(IsSecretKey(written)) << written;
            EXPECT_EQ(MaskSecretsForLog(R"({")" + written + R"(":"V1"})"),
                      R"({")" + written + R"(":"***"})");
        }
    }
}

// The masking reads and keeps only the head a log line shows, and says how much of the
// original it left out.
TEST(LogMasking, OnlyTheHeadIsMaskedAndItSaysWhatItLeftOut) {
    const std::string plain(100000, 'x');
    EXPECT_EQ(MaskSecretsForLog(plain),
              plain.substr(0, kMaskedKeptBytes) + LeftOutNote(plain.size() - kMaskedKeptBytes));

    // A value running past the head is masked to its end; the rest is never read.
    const std::string longToken = R"({"token":")" + std::string(2 * kMaskedReadBytes, 'k') + "\"}";
    const MaskedText cut = MaskSecretsWithin(longToken, {}, kMaskedReadBytes, kMaskedKeptBytes);
    EXPECT_EQ(cut.text, R"({"token":"***")");
    EXPECT_EQ(cut.leftOut, longToken.size() - kMaskedReadBytes);
    EXPECT_EQ(cut.bytesRead, kMaskedReadBytes);

    // A registration's picture of a few hundred KiB is logged by its size, and what follows
    // it still shows.
    const std::string picture(300 * 1024, 'A');
    EXPECT_EQ(MaskSecretsForLog(R"({"person_image_jpg_base64":")" + picture +
                                R"(","webcam_name":"cam","client_version":"v"})"),
              R"({"person_image_jpg_base64":"<307200 base64 characters>","webcam_name":"cam",)"
              R"("client_version":"v"})");

    // Masked values that grow the text fill the kept bytes; the count is the original's.
    static_assert(kMaskedKeptBytes % 8 == 0);
    const std::string form = test::Repeated("pin=1&", 60000);
    std::string expected;
    for (std::size_t i = 0; i < kMaskedKeptBytes / 8; ++i) {
        expected += "pin=***&";
    }
    EXPECT_EQ(MaskSecretsForLog(form),
              expected + LeftOutNote(form.size() - 6 * (kMaskedKeptBytes / 8)));

    // The head ends at a character's start: "ก" is three bytes.
    std::string thai = "a";
    while (thai.size() < 2 * kMaskedKeptBytes) {
        thai += "ก";
    }
    const std::size_t kept = 1 + (kMaskedKeptBytes - 1) / 3 * 3;
    EXPECT_EQ(MaskSecretsForLog(thai), thai.substr(0, kept) + LeftOutNote(thai.size() - kept));

    // A log line of a masked text keeps the masking's count, with the caller's words before it.
    EXPECT_EQ(LogLineOf("Receive Response : " + MaskSecretsForLog(plain)),
              "Receive Response : " + MaskSecretsForLog(plain));
}

// Each shape at 16 MiB: the masking of the log line reads only its head; the scan over the whole
// text looks at each character a bounded number of times.
TEST(LogMasking, HostileTextsAreMaskedInOneLinearPass) {
    constexpr std::size_t kBytes = 16 * 1024 * 1024;
    constexpr std::size_t kNoBound = std::numeric_limits<std::size_t>::max();
    for (const test::HostileMaskingText& shape : test::HostileMaskingTexts()) {
        SCOPED_TRACE(shape.name);
        const std::string text = shape.make(kBytes);
        const MaskedText logged = MaskSecretsWithin(text, {}, kMaskedReadBytes, kMaskedKeptBytes);
        EXPECT_EQ(logged.text + LeftOutNote(logged.leftOut), MaskSecretsForLog(text));
        EXPECT_LE(logged.bytesRead, kMaskedReadBytes);
        EXPECT_LE(logged.text.size(), kMaskedKeptBytes + 128);
        EXPECT_LE(logged.steps, 4 * logged.bytesRead);

        const MaskedText whole = MaskSecretsWithin(text, {}, kNoBound, kNoBound);
        EXPECT_EQ(whole.bytesRead, text.size());
        EXPECT_LE(whole.steps, 4 * text.size());
    }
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

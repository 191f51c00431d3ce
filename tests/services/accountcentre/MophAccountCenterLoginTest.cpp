#include "services/accountcentre/MophAccountCenterLogin.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ApplicationSupport/settings/SettingsStore.h"
#include "ServiceHosts.h"
#include "services/callfamily/WekRTCFireBaseUnit.h"
#include "tests/services/accountcentre/MophAccountCenterLoginFixture.h"

namespace mirun {
namespace {

using namespace std::chrono_literals;
using test::ScriptedReply;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

const std::string kHost = service_hosts::kAccountCentreHost;
// HMAC-SHA-256 with the key "&kqr%tuna!" over the message "Wm4bT7qKd2NvR8xZ" (worked out with
// the openssl program); key and message swapped give 772006BE...
constexpr char kPasswordHash[] = "F08E82E1552BC0437881AE5E30120F0B2EB72B49F296902B2F128C5D62A124CE";

class MophAccountCenterLoginTest : public test::MophAccountCenterLoginFixture {};

TEST_F(MophAccountCenterLoginTest, SendsTheTokenRequestByteForByte) {
    const std::string token = FreshToken();
    ReplyToTokenRequests(token);

    EXPECT_EQ(MophAccountPasswordHash(), kPasswordHash);
    EXPECT_EQ(PostMophAccessTokenRequest(), token);

    const std::string body = std::string(R"({"user":"wek_ekyc","password_hash":")") +
                             kPasswordHash + R"(","hospital_code":"00000"})";
    const auto posts = Requests("POST");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].raw,
              "POST /token?Action=get_moph_access_token HTTP/1.1\r\n"
              "Host: " +
                  kHost +
                  "\r\n"
                  "Accept: */*\r\n"
                  "Content-Type: application/json\r\n"
                  "Content-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(posts[0].Header("Authorization"), std::nullopt);
}

TEST_F(MophAccountCenterLoginTest,
       FetchesThePublicKeyWithoutAuthorizationOnceAndAgainAfterAFailure) {
    standIn.ReplyOnce({"GET", "/token"}, ScriptedReply::CloseWithoutAnswer());

    EXPECT_FALSE(FetchMophAccountPublicKey());
    EXPECT_EQ(MophAccountPublicKey(), "");
    EXPECT_TRUE(FetchMophAccountPublicKey());
    EXPECT_TRUE(FetchMophAccountPublicKey());

    EXPECT_EQ(MophAccountPublicKey(), Key().PublicKeyPem());
    const auto gets = Requests("GET");
    ASSERT_EQ(gets.size(), 2u);
    EXPECT_EQ(gets[1].target, "/token?Action=get_public_key");
    EXPECT_EQ(gets[1].Host(), kHost);
    EXPECT_EQ(gets[1].Header("Authorization"), std::nullopt);
}

TEST_F(MophAccountCenterLoginTest, JudgesTokenRepliesForTheFormAndTheSilentRequest) {
    const std::int64_t now = NowUnixUtc();
    const std::string good = FreshToken();
    const std::string pastLeeway = TokenExpiringAt(now - 120);
    const std::string withinLeeway = TokenExpiringAt(now - 30);
    const std::string noExp =
        Key().Sign("RS256", R"({"iss":"moph-account-center","client":{"scope":[{"code":"A"}]}})");
    const std::string stranger = test::TestSigningKey::Rsa().Sign(
        "RS256", test::MophAccountCenterLoginFixture::Claims(now + 7200));
    const std::string forged = test::ForgeHs256(Key().PublicKeyPem(), Claims(now + 7200));
    const std::string unsecured = test::UnsecuredToken(Claims(now + 7200));
    const std::string hundred(100, 'x');
    std::string hundredThai;
    for (int i = 0; i < 100; ++i) {
        hundredThai += "ก";
    }
    const std::string invalid = "Invalid Payload Validation";
    const std::string longError = "Error get access token ! : \r\n";

    enum Verdict { Refused, Kept, KeptWithExpiry };
    const struct {
        std::string name;
        std::string reply;
        Verdict verdict;
        std::vector<std::string> silentShows;
        std::vector<std::string> formShows;
        bool loggedInvalid;
    } cases[] = {
        {"token as a JSON string", "\"" + good + "\"", Refused, {}, {}, false},
        {"error object",
         R"({"code":401,"message":"รหัสผ่านไม่ถูกต้อง"})",
         Refused,
         {"รหัสผ่านไม่ถูกต้อง"},
         {"รหัสผ่านไม่ถูกต้อง"},
         false},
        {"error object, keys in other case",
         R"({"Code":"E1","MESSAGE":"denied"})",
         Refused,
         {"denied"},
         {"denied"},
         false},
        {"error object without a message",
         R"({"code":401,"error":"denied"})",
         Refused,
         {},
         {},
         false},
        {"empty reply", "", Refused, {}, {"Error get access token : "}, false},
        {"exactly 100 characters",
         hundred,
         Refused,
         {},
         {"Error get access token : " + hundred},
         false},
        {"100 Thai characters",
         hundredThai,
         Refused,
         {},
         {"Error get access token : " + hundredThai},
         false},
        {"101 characters", hundred + "x", Refused, {}, {longError + hundred + "x"}, true},
        {"signed with another key", stranger, Refused, {}, {longError + stranger}, true},
        {"HS256 keyed with the public key", forged, Refused, {}, {longError + forged}, true},
        {"alg none", unsecured, Refused, {}, {longError + unsecured}, true},
        {"expired beyond the leeway", pastLeeway, Refused, {}, {longError + pastLeeway}, true},
        {"expired within the leeway", withinLeeway, KeptWithExpiry, {}, {}, false},
        {"no exp", noExp, Refused, {}, {longError + noExp}, true},
        {"good token", good, KeptWithExpiry, {}, {}, false},
    };
    ASSERT_TRUE(FetchMophAccountPublicKey());
    for (const auto& c : cases) {
        for (const auto report : {TokenReplyReport::Silent, TokenReplyReport::Form}) {
            SCOPED_TRACE(c.name + (report == TokenReplyReport::Form ? " (form)" : " (silent)"));
            MophAccessToken.Set({});
            shown.clear();
            test::CapturedLog caseLog;

            const TokenReplyOutcome outcome = AcceptMophAccessTokenReply(c.reply, report);

            EXPECT_EQ(outcome.accepted, c.verdict != Refused);
            EXPECT_EQ(outcome.hasExpiry, c.verdict == KeptWithExpiry);
            EXPECT_EQ(MophAccessToken.Get(), c.verdict != Refused ? c.reply : "");
            EXPECT_EQ(shown, report == TokenReplyReport::Form ? c.formShows : c.silentShows);
            EXPECT_EQ(caseLog.Errors(), c.loggedInvalid ? std::vector<std::string>{invalid}
                                                        : std::vector<std::string>{});
        }
    }
}

TEST_F(MophAccountCenterLoginTest, AVerifiedTokenSetsItsScopesClaimsAndTheTokenCache) {
    const std::int64_t exp = NowUnixUtc() + 7200;
    const std::string token = TokenExpiringAt(exp);
    ReplyToTokenRequests(token);
    ASSERT_TRUE(FetchMophAccountPublicKey());

    EXPECT_TRUE(RequestAccessTokenSilently());

    EXPECT_EQ(MophAccessToken.Get(), token);
    EXPECT_EQ(MophAccessTokenScopes.Get(), "[A],[B]");
    EXPECT_EQ(MophAccessTokenPayload, nlohmann::json::parse(Claims(exp)));
    EXPECT_THAT(log.Messages(), Contains("Payload : " + Claims(exp)));
    EXPECT_EQ(test::ReadFileBytes(TokenFile()), token + "\r\n");
    EXPECT_THAT(SettingsText(),
                HasSubstr("[token-expire]\r\nMOPH-ACC-JWT=" + std::to_string(exp) + "\r\n"));
    EXPECT_EQ(LoadCachedToken(kMophAccessTokenCacheName), token);
    EXPECT_THAT(shown, IsEmpty());
}

TEST_F(MophAccountCenterLoginTest, VerificationJudgesExpiryWithOneMinuteOfLeeway) {
    const std::int64_t exp = 2000000000;
    const std::string token = TokenExpiringAt(exp);
    const std::string key = Key().PublicKeyPem();

    EXPECT_EQ(VerifyAccessTokenPayload(key, token, exp - 3600), Claims(exp));
    EXPECT_EQ(VerifyAccessTokenPayload(key, token, exp + 59), Claims(exp));
    EXPECT_EQ(VerifyAccessTokenPayload(key, token, exp + 60), "");
    const std::string textExp = Key().Sign("RS256", R"({"exp":"2000000000"})");
    EXPECT_EQ(VerifyAccessTokenPayload(key, textExp, exp - 3600), "") << "exp must be a number";
    const std::string array = Key().Sign("RS256", R"([1,2,3])");
    EXPECT_EQ(VerifyAccessTokenPayload(key, array, exp), "") << "claims are an object";
    EXPECT_EQ(VerifyAccessTokenPayload("", token, exp), "");
}

TEST_F(MophAccountCenterLoginTest, VerificationWaitsForNotBeforeWithOneMinuteOfLeeway) {
    const std::int64_t nbf = 2000000000;
    const std::string key = Key().PublicKeyPem();
    const std::string token =
        Key().Sign("RS256", R"({"nbf":)" + std::to_string(nbf) + R"(,"exp":)" +
                                std::to_string(nbf + 3600) + "}");
    EXPECT_EQ(VerifyAccessTokenPayload(key, token, nbf - 61), "");
    EXPECT_NE(VerifyAccessTokenPayload(key, token, nbf - 60), "");
    EXPECT_NE(VerifyAccessTokenPayload(key, token, nbf + 10), "");
    const std::string textNbf =
        Key().Sign("RS256", R"({"nbf":"1","exp":)" + std::to_string(nbf + 3600) + "}");
    EXPECT_EQ(VerifyAccessTokenPayload(key, textNbf, nbf), "") << "nbf must be a number";
}

TEST(MophAccountCenterLoginScopeTest, GathersTheScopeCodes) {
    const struct {
        const char* claims;
        const char* codes;
    } cases[] = {
        {R"({"client":{"scope":[{"code":"A"},{"name":"x"},{"code":"B"}]}})", "[A],[B]"},
        {R"({"client":{"scope":[{"name":"x"},{"code":"B"}]}})", "[B]"},
        {R"({"Client":{"SCOPE":[{"Code":7}]}})", "[7]"},
        {R"({"client":{"scope":[]}})", ""},
        {R"({"client":{"scope":"A"}})", ""},
        {R"({"client":{}})", ""},
        {R"({"exp":1})", ""},
        {R"([])", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetScopeCodes(nlohmann::json::parse(c.claims)), c.codes) << c.claims;
    }
}

TEST_F(MophAccountCenterLoginTest, AutoLoginFetchesATokenOnceAndKeepsIt) {
    const std::string token = FreshToken();
    ReplyToTokenRequests(token);

    EXPECT_TRUE(AutoSystemLogin());
    EXPECT_TRUE(AutoSystemLogin());

    EXPECT_EQ(MophAccessToken.Get(), token);
    EXPECT_EQ(KeyRequestCount(), 1u);
    EXPECT_EQ(TokenRequestCount(), 1u);
    for (const auto& request : standIn.Requests()) {
        EXPECT_EQ(request.Host(), kHost);
    }
    EXPECT_THAT(shown, IsEmpty());
    EXPECT_THAT(log.Errors(), IsEmpty());
}

TEST_F(MophAccountCenterLoginTest, AutoLoginWithoutAPublicKeyReportsItAndTriesAgainNextTime) {
    ReplyToTokenRequests(FreshToken());
    standIn.ReplyOnce({"GET", "/token"}, ScriptedReply::Text(""));

    EXPECT_FALSE(AutoSystemLogin());
    EXPECT_THAT(shown, ElementsAre("Invalid Public Key Response"));
    EXPECT_EQ(TokenRequestCount(), 0u);

    EXPECT_TRUE(AutoSystemLogin());
    EXPECT_EQ(KeyRequestCount(), 2u);
    EXPECT_EQ(TokenRequestCount(), 1u);
}

TEST_F(MophAccountCenterLoginTest, AFreshCachedTokenSendsNoTokenRequest) {
    const std::int64_t exp = NowUnixUtc() + 7200;
    const std::string cached = TokenExpiringAt(exp);
    SaveCachedToken(kMophAccessTokenCacheName, cached, UnixToDateTime(exp));
    ReplyToTokenRequests(FreshToken());

    EXPECT_TRUE(AutoSystemLogin());

    EXPECT_EQ(MophAccessToken.Get(), cached);
    EXPECT_EQ(TokenRequestCount(), 0u);
}

TEST_F(MophAccountCenterLoginTest, AnExpiredTokenInHandIsReplacedWhileAnotherThreadReadsIt) {
    const std::string expired = TokenExpiringAt(NowUnixUtc() - 600);
    const std::string renewed = FreshToken();
    MophAccessToken.Set(expired);
    ReplyToTokenRequests(renewed);

    // The immunisation thread reads the token while the login replaces it.
    std::atomic<bool> stop{false};
    std::atomic<int> mixtures{0};
    std::thread reader([&] {
        for (int i = 0; i < 10'000'000 && !stop; ++i) {
            const std::string seen = MophAccessToken.Get();
            if (seen != expired && seen != renewed) {
                ++mixtures;
            }
        }
    });
    const bool loggedIn = AutoSystemLogin();
    stop = true;
    reader.join();

    EXPECT_TRUE(loggedIn);
    EXPECT_EQ(MophAccessToken.Get(), renewed);
    EXPECT_EQ(TokenRequestCount(), 1u);
    EXPECT_EQ(mixtures, 0);
}

TEST_F(MophAccountCenterLoginTest, AutoLoginFailsQuietlyWhenTheServerStops) {
    ASSERT_TRUE(FetchMophAccountPublicKey());
    standIn.Stop();

    EXPECT_FALSE(AutoSystemLogin());
    EXPECT_FALSE(RequestAccessTokenSilently());

    EXPECT_EQ(MophAccessToken.Get(), "");
    EXPECT_THAT(shown, IsEmpty());
    EXPECT_THAT(log.Errors(), Contains(HasSubstr("CurlPost")));
}

TEST_F(MophAccountCenterLoginTest, ATokenWithoutExpiryIsRefused) {
    const std::string token = Key().Sign("RS256", R"({"client":{"scope":[{"code":"A"}]}})");
    ReplyToTokenRequests(token);
    ASSERT_TRUE(FetchMophAccountPublicKey());

    EXPECT_FALSE(RequestAccessTokenSilently());
    EXPECT_EQ(MophAccessToken.Get(), "");
    EXPECT_EQ(MophAccessTokenScopes.Get(), "");
    EXPECT_FALSE(std::filesystem::exists(TokenFile()));

    MophAccessToken.Set(token);
    EXPECT_FALSE(AutoSystemLogin()) << "a token good for ever is no token";
    EXPECT_EQ(MophAccessToken.Get(), token) << "nothing better came";
}

TEST_F(MophAccountCenterLoginTest, ANewKeyIsFetchedOnceWhenANewTokenDoesNotVerify) {
    const test::TestSigningKey newKey = test::TestSigningKey::Rsa();
    const std::string oldToken = FreshToken();
    ReplyToTokenRequests(oldToken);
    ASSERT_TRUE(AutoSystemLogin());

    // The account centre changes its key: the token in hand and the key held are both stale.
    standIn.Reply({"GET", "/token"}, ScriptedReply::Text(newKey.PublicKeyPem()));
    const std::string newToken = newKey.Sign("RS256", Claims(NowUnixUtc() + 7200));
    ReplyToTokenRequests(newToken);
    MophAccessToken.Set(Key().Sign("RS256", Claims(NowUnixUtc() - 600)));

    EXPECT_TRUE(AutoSystemLogin());
    EXPECT_EQ(MophAccessToken.Get(), newToken);
    EXPECT_EQ(MophAccountPublicKey(), newKey.PublicKeyPem());
    EXPECT_EQ(KeyRequestCount(), 2u);

    // A token that verifies with no key costs one more key request, not a loop.
    const std::string stranger =
        test::TestSigningKey::Rsa().Sign("RS256", Claims(NowUnixUtc() + 7200));
    EXPECT_FALSE(AcceptMophAccessTokenReply(stranger, TokenReplyReport::Silent).accepted);
    EXPECT_EQ(KeyRequestCount(), 3u);
    EXPECT_EQ(MophAccountPublicKey(), newKey.PublicKeyPem());
    EXPECT_THAT(shown, IsEmpty());
}

TEST_F(MophAccountCenterLoginTest, TokenCacheErrorsAreLoggedAndTheTokenKept) {
    // A token cached earlier, whose file has since become a folder: neither reading nor
    // replacing it can work.
    const std::int64_t exp = NowUnixUtc() + 7200;
    SaveCachedToken(kMophAccessTokenCacheName, TokenExpiringAt(exp), UnixToDateTime(exp));
    std::filesystem::remove(TokenFile());
    std::filesystem::create_directory(TokenFile());
    const std::string token = FreshToken();
    ReplyToTokenRequests(token);

    EXPECT_TRUE(AutoSystemLogin());

    EXPECT_EQ(MophAccessToken.Get(), token);
    EXPECT_EQ(TokenRequestCount(), 1u);
    for (const char* step : {"LoadCachedToken", "SaveCachedToken"}) {
        EXPECT_THAT(log.Errors(), Contains(HasSubstr("TMophAccountCenterLoginForm : " +
                                                     std::string(step) + " MOPH-ACC-JWT : ")));
    }
    EXPECT_THAT(shown, IsEmpty());
}

TEST_F(MophAccountCenterLoginTest, TheCovidTestSettingChoosesTheApiHostButNotTheTokenHost) {
    const struct {
        const char* setting;
        std::string host;
        std::string path;
    } cases[] = {
        {"Y", service_hosts::kCovidTestApiHost, "/api/moph"},
        {"y", kHost, "/api"},
        {"", kHost, "/api"},
    };
    ReplyToTokenRequests(FreshToken());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        SetHosVariable("USE_MOPH_COVID_TEST_SERVER", c.setting);
        MophAccessToken.Set({});

        EXPECT_TRUE(AutoSystemLogin());

        EXPECT_EQ(MophAPIHost.Get(), c.host);
        EXPECT_EQ(MophAPIPath.Get(), c.path);
        EXPECT_EQ(standIn.Requests().back().Host(), kHost);
    }
}

TEST_F(MophAccountCenterLoginTest, CheckAndShowLoginShowsTheFormOnlyForATokenThatDoesNotVerify) {
    const std::string token = FreshToken();
    ReplyToTokenRequests(token);
    int formsShown = 0;
    const auto cancel = [&] {
        ++formsShown;
        return std::string();
    };
    const auto logIn = [&] {
        ++formsShown;
        return AcceptMophAccessTokenReply(PostMophAccessTokenRequest(), TokenReplyReport::Form)
                       .accepted
                   ? MophAccessToken.Get()
                   : std::string();
    };

    EXPECT_FALSE(CheckAndShowLogin(cancel));
    EXPECT_EQ(formsShown, 1);

    MophAccessToken.Set(TokenExpiringAt(NowUnixUtc() - 600));
    EXPECT_TRUE(CheckAndShowLogin(logIn));
    EXPECT_EQ(formsShown, 2);
    EXPECT_EQ(MophAccessToken.Get(), token);

    EXPECT_TRUE(CheckAndShowLogin(cancel));
    EXPECT_EQ(formsShown, 2) << "a verifying token needs no form";
    EXPECT_THAT(shown, IsEmpty());
}

TEST_F(MophAccountCenterLoginTest, CheckAndShowLoginWithoutAPublicKeyShowsTheFormSilently) {
    standIn.Reply({"GET", "/token"}, ScriptedReply::CloseWithoutAnswer());
    MophAccessToken.Set(FreshToken());
    int formsShown = 0;

    EXPECT_FALSE(CheckAndShowLogin([&] {
        ++formsShown;
        return std::string();
    }));

    EXPECT_EQ(formsShown, 1);
    EXPECT_THAT(shown, IsEmpty());
}

}  // namespace
}  // namespace mirun

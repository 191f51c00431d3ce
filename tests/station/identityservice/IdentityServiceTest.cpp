/*
 * Checks the identity service's request builders and reply judges as plain functions. Request
 * bodies are compact JSON with keys in a fixed order, and the reset headers are two CRLF-joined
 * lines. A session reply gives either a message or a text token. A reset reply gives its message,
 * nothing, or the whole reply after "Invalid response : " with its secret masked.
 */
#include "station/identityservice/IdentityService.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace mirun {
namespace {

TEST(IdentityService, RequestBodiesAreCompactInTheServiceOrder) {
    EXPECT_EQ(SessionRequestBody(), R"({"secret_key":"Nk4Tp9Wq2Lx7Vr3Hs8Jd1Fb6Zm0Yc5Ge2Ua7Ko4P",)"
                                    R"("client_id":"3b1de7a0-58c4-4e92-9f6d-0c7b3a9e5d21"})");
    // The PIN goes into both password and token_key_code.
    EXPECT_EQ(KioskRegisterRequestBody("3100500123457", "123456"),
              R"({"cid":"3100500123457","password":"123456","token_key_code":"123456"})");
    // The two header lines are joined by CRLF, with none after the last.
    EXPECT_EQ(IalResetHeaders(),
              "Client-Id: 3b1de7a0-58c4-4e92-9f6d-0c7b3a9e5d21\r\n"
              "Secret-Key: Nk4Tp9Wq2Lx7Vr3Hs8Jd1Fb6Zm0Yc5Ge2Ua7Ko4P");
}

TEST(IdentityService, SessionRepliesGiveAMessageOrATextToken) {
    struct Case {
        const char* reply;
        bool wellFormed;
        std::optional<std::string> message;
        std::optional<std::string> token;
    };
    // Key names match whatever their case. A message of OK means success and gives no message, and
    // any other message is returned. Without a message, data is not taken. A reply that is no JSON
    // is not well formed.
    const Case cases[] = {
        {R"({"message":"OK","data":"T"})", true, std::nullopt, "T"},
        {R"({"MESSAGE":"OK","Data":"T"})", true, std::nullopt, "T"},
        {R"({"message":"denied"})", true, "denied", std::nullopt},
        {R"({"message":"OK"})", true, std::nullopt, std::nullopt},
        // A token that is no text is no token.
        {R"({"message":"OK","data":{"token":"T"}})", true, std::nullopt, std::nullopt},
        {R"({"message":"OK","data":["T"]})", true, std::nullopt, std::nullopt},
        {R"({"data":"T"})", true, std::nullopt, std::nullopt},
        {"<html>502</html>", false, std::nullopt, std::nullopt},
        {"", false, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const SessionVerdict verdict = JudgeSessionReply(c.reply);
        EXPECT_EQ(verdict.wellFormed, c.wellFormed) << c.reply;
        EXPECT_EQ(verdict.message, c.message) << c.reply;
        EXPECT_EQ(verdict.sessionToken, c.token) << c.reply;
    }
}

TEST(IdentityService, ResetRepliesShowTheirMessageOrTheMaskedReply) {
    EXPECT_EQ(JudgeIalResetReply(R"({"status":200,"message":"done"})"), "done");
    // Without status 200 there is no message to show, even when the reply carries one.
    EXPECT_EQ(JudgeIalResetReply(R"({"message":"done"})"), std::nullopt);
    EXPECT_EQ(JudgeIalResetReply("<html>502</html>"), "Invalid response : <html>502</html>");
    EXPECT_EQ(JudgeIalResetReply(""), "Invalid response : ");
    // The reply stops short and so is invalid, yet its secret_key value still shows as ***.
    EXPECT_EQ(JudgeIalResetReply(R"({"status":1,"secret_key":"K)"),
              R"(Invalid response : {"status":1,"secret_key":"***")");
}

}  // namespace
}  // namespace mirun

/*
 * Checks two reply readers with a table of cases and with single replies. WholeNumberOf over
 * ParseJsonOrNull must give a long long only for a whole value inside its range, whether it is
 * written as a number, as a quoted number or as 3.0. JudgeTokenReply must give an access token
 * only when it is a non-empty text. The 1e300 replies join the two: an out-of-range code counts as
 * a code other than 200, and an out-of-range count counts as 0.
 */
#include "station/identityapi/IdentityApiReplies.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace mirun {
namespace {

TEST(IdentityApiReplies, OnlyWholeNumbersThatFitAreNumbers) {
    struct Case {
        const char* json;
        std::optional<long long> number;
    };
    // The lowest value is written as -9223372036854775807LL - 1 because the literal
    // 9223372036854775808 does not fit long long. 9.3e18 is refused because it lies above the
    // maximum of about 9.22e18.
    const Case cases[] = {
        {"3", 3},
        {"\"3\"", 3},
        {"3.0", 3},
        {"-9223372036854775808", -9223372036854775807LL - 1},
        {"9223372036854775807", 9223372036854775807LL},
        // Beyond long long, or no number at all: converting would be undefined.
        {"1e300", std::nullopt},
        {"-1e300", std::nullopt},
        {"9223372036854775808", std::nullopt},
        {"18446744073709551615", std::nullopt},
        {"9.3e18", std::nullopt},
        {"3.5", std::nullopt},
        {"\"1e300\"", std::nullopt},
        {"null", std::nullopt},
        {"[3]", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WholeNumberOf(ParseJsonOrNull(c.json)), c.number) << c.json;
    }
}

TEST(IdentityApiReplies, ATokenIsTakenOnlyWhenItIsAText) {
    EXPECT_EQ(JudgeTokenReply(R"({"result":{"access_token":"T"}})").accessToken, "T");
    // The last reply stops before its closing quote, so it is no JSON and gives no token even with
    // code 200.
    for (const char* reply :
         {R"({"result":{"access_token":["T"]}})", R"({"result":{"access_token":{"v":"T"}}})",
          R"({"result":{"access_token":7}})", R"({"result":{"access_token":null}})",
          R"({"result":{"access_token":""}})",
          R"({"MessageCode":200,"result":{"access_token":"LEAK-A1)"}) {
        EXPECT_FALSE(JudgeTokenReply(reply).accessToken.has_value()) << reply;
    }
    // 1e300 as the code is a code other than 200.
    EXPECT_EQ(JudgeTokenReply(R"({"MessageCode":1e300,"Message":"M","result":{}})").errorMessage,
              "M");
    // A count that cannot be converted is read as 0, not as a huge number.
    EXPECT_EQ(JudgeEKYCStatusReply(R"({"MessageCode":200,"result":1e300})").count, 0);
}

}  // namespace
}  // namespace mirun

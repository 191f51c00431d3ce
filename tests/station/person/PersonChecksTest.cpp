// The laser-code, phone and birth-date rules of the person checks, and how a card-status reply
// is judged, without the form.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ApplicationSupport/text/JsonText.h"
#include "ApplicationSupport/time/DateTime.h"
#include "station/person/PersonChecks.h"

namespace mirun {
namespace {

using testing::HasSubstr;

// KeepDigits drops every character but ASCII 0 to 9, so "081-234-5678" becomes the ten digits
// "0812345678".
TEST(PersonChecks, KeepDigitsKeepsOnlyAsciiDigits) {
    EXPECT_EQ(KeepDigits("081-234-5678"), "0812345678");
    EXPECT_EQ(KeepDigits(" 12a345 "), "12345");
    // Thai digits are not "0" to "9".
    EXPECT_EQ(KeepDigits("๐๘๑2"), "2");
}

// NormaliseLaserCode drops blanks, dashes and controls anywhere and upper-cases, giving
// "JT1234567890"; TrimControls only cuts the ends, so the inner blanks of "x y" stay.
TEST(PersonChecks, LaserCodeLosesDashesBlanksAndControlsAndIsUpperCase) {
    EXPECT_EQ(NormaliseLaserCode("  jt1-2345678-90 \t"), "JT1234567890");
    EXPECT_EQ(NormaliseLaserCode("\r\nab 12"), "AB12");
    EXPECT_EQ(TrimControls("\x01 x y \x1F"), "x y");
}

// The first flag zeroes the day and both flags zero day and month, so 1987-03-05 becomes
// 1987-03-00 or 1987-00-00; YearOnlyBirthDate matches both flags set.
TEST(PersonChecks, BirthDateTextFollowsWhatTheCardGives) {
    const TDateTime date = EncodeDate(1987, 3, 5);
    EXPECT_EQ(CardStatusBirthDate(date, false, false), "1987-03-05");
    EXPECT_EQ(CardStatusBirthDate(date, true, false), "1987-03-00");
    EXPECT_EQ(CardStatusBirthDate(date, true, true), "1987-00-00");
    EXPECT_EQ(YearOnlyBirthDate(date), "1987-00-00");
}

// Compared byte for byte: no blanks between members, the key and client id ahead of the five query
// fields, and the Thai names kept unescaped.
TEST(PersonChecks, RequestBodyIsCompactWithTheServiceKeyOrder) {
    CardStatusQuery query{"1101700230708", "JT1234567890", "สมชาย", "ใจดี", "1987-01-15"};
    EXPECT_EQ(CardStatusRequestBody(query),
              R"({"secret_key":"Nk4Tp9Wq2Lx7Vr3Hs8Jd1Fb6Zm0Yc5Ge2Ua7Ko4P",)"
              R"("client_id":"3b1de7a0-58c4-4e92-9f6d-0c7b3a9e5d21","id_card":"1101700230708",)"
              R"("laser_code":"JT1234567890","first_name":"สมชาย","last_name":"ใจดี",)"
              R"("birth_date":"1987-01-15"})");
}

// The sixth field is the card's raw birth date, which a failure report carries as "raw".
CardStatusQuery Query(bool noDay, bool noMonth) {
    CardStatusQuery query{"1101700230708", "JT1234567890", "A", "B", "1987-01-15", "25300115"};
    query.noValidBirthDate = noDay;
    query.noValidBirthMonth = noMonth;
    return query;
}

// The reply and the query's flags, then the expected pass: a result that is empty when the reply
// settles nothing, the label, whether a report is made and holds the reply as "vr", whether to
// retry, and whether the reply counted as invalid.
struct ReplyCase {
    const char* name;
    std::string reply;
    bool noDay;
    bool noMonth;
    int pass;
    std::optional<bool> result;
    std::optional<std::string> label;
    bool report;
    bool reportWithReply;
    bool retry;
    bool invalid;
};

TEST(PersonChecks, CardStatusRepliesAreJudgedByTheirStatusAndData) {
    const std::string matched = R"({"status":"success","data":{"status":true,"desc":"D"}})";
    const std::string refused = R"({"status":"success","data":{"status":false,"desc":"D"}})";
    // A refusal with no valid day asks for a retry only on pass 1; with no valid month too, or on
    // pass 2, it does not. Unreadable text passes when the day is missing, yet counts as invalid.
    const ReplyCase cases[] = {
        {"matched", matched, false, false, 1, true, "D", false, false, false, false},
        {"refused, full date", refused, false, false, 1, false, "D", true, true, false, false},
        {"refused, no day, pass 1", refused, true, false, 1, false, "D", true, true, true, false},
        {"refused, no day, pass 2", refused, true, false, 2, false, "D", true, true, false, false},
        {"refused, no month", refused, true, true, 1, false, "D", true, true, false, false},
        {"service failure", R"({"status":"fail","message":"M"})", false, false, 1, std::nullopt,
         "M", true, false, false, false},
        {"keys in any case", R"({"STATUS":"success","Data":{"Status":true,"DESC":"D"}})", false,
         false, 1, true, "D", false, false, false, false},
        {"success without data", R"({"status":"success"})", false, false, 1, std::nullopt,
         std::nullopt, false, false, false, false},
        {"no status", R"({"message":"M"})", false, false, 1, std::nullopt, std::nullopt, false,
         false, false, false},
        {"html, full date", "<html>busy</html>", false, false, 1, std::nullopt, "Invalid response",
         false, false, false, true},
        {"html, no day", "<html>busy</html>", true, false, 1, true, "Invalid response", false,
         false, false, true},
        // No reply at all is a network failure: never a pass.
        {"empty, no day", "", true, false, 1, std::nullopt, "Invalid response", false, false, false,
         true},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CardStatusPass pass =
            JudgeCardStatusReply(c.reply, Query(c.noDay, c.noMonth), c.pass);
        EXPECT_EQ(pass.result, c.result);
        EXPECT_EQ(pass.label, c.label);
        EXPECT_EQ(pass.report.has_value(), c.report);
        EXPECT_EQ(pass.retry, c.retry);
        EXPECT_EQ(pass.invalidResponse, c.invalid);
        // The "vr" member appears only when the data refused the person, not on a service failure.
        if (pass.report) {
            const OrderedJson report = ParseJsonOrNull(*pass.report);
            EXPECT_EQ(HasMember(report, "vr"), c.reportWithReply);
        }
    }
}

// The members keep this order and the reply sits in "vr" as JSON, not as a string; "err" is empty
// for a refusal and holds the service's message on a failure.
TEST(PersonChecks, FailureReportCarriesTheQueryAndTheWholeReply) {
    const std::string reply = R"({"status":"success","data":{"status":false,"desc":"D"}})";
    const CardStatusPass pass = JudgeCardStatusReply(reply, Query(false, false), 1);
    ASSERT_TRUE(pass.report);
    EXPECT_EQ(*pass.report,
              R"({"err":"","raw":"25300115","id_card":"1101700230708","laser_code":"JT1234567890",)"
              R"("first_name":"A","last_name":"B","birth_date":"1987-01-15","vr":)" +
                  reply + "}");
    const CardStatusPass failed =
        JudgeCardStatusReply(R"({"status":"fail","message":"M"})", Query(false, false), 1);
    ASSERT_TRUE(failed.report);
    EXPECT_THAT(*failed.report, HasSubstr(R"({"err":"M","raw":"25300115",)"));
}

}  // namespace
}  // namespace mirun

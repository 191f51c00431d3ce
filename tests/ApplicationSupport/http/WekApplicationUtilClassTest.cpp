/*
 * Checks WekApplicationUtilClass, whose static handlers are published in the RTTI registry so they
 * can be called by name, and also LogWithTimestamp. A handler is expected to act the same whether
 * it is called directly or through ExecuteRTTIFunction.
 */
#include "ApplicationSupport/http/WekApplicationUtilClass.h"

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ApplicationSupport/invocation/InvocationByName.h"
#include "ApplicationSupport/time/TimestampedLog.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/StationFolder.h"
#include "tools/standin/TempDir.h"

namespace mirun {
namespace {

namespace fs = std::filesystem;
using test::CapturedLog;
using test::StationFolder;

// Reports the same RttiClass as WekApplicationUtilClass while not being a TcpProbeClient. This
// lets the test tell a check on the object's real type from a check on the class it claims.
class OtherSender : public RttiObject {
public:
    const RttiClass& ClassType() const override { return WekApplicationUtilClass::ClassType(); }
};

TEST(WekApplicationUtilClass, PublishesItsFourHandlersInOrder) {
    const RttiClass* type = FindRttiClass("WekApplicationUtil.WekApplicationUtilClass");
    ASSERT_NE(type, nullptr);
    std::vector<std::string> names;
    // AllMethods is expected to list the methods in registration order, and every entry must be a
    // class method, callable without an instance.
    for (const RttiMethod* method : type->AllMethods()) {
        EXPECT_TRUE(method->isClassMethod);
        names.push_back(method->name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"OnIndyConnected", "OnStatus",
                                               "OnMormotAuthentificationFailed", "LogStackTrace"}));
}

TEST(WekApplicationUtilClass, OnIndyConnectedMarksOnlyAProbeClient) {
    TcpProbeClient client;
    WekApplicationUtilClass::OnIndyConnected(&client);
    EXPECT_EQ(client.Tag, 999);

    // Neither another sender nor null may change anything or raise.
    OtherSender other;
    WekApplicationUtilClass::OnIndyConnected(&other);
    WekApplicationUtilClass::OnIndyConnected(nullptr);

    TcpProbeClient byName;
    ExecuteRTTIFunction("WekApplicationUtil.WekApplicationUtilClass", "OnIndyConnected",
                        {static_cast<RttiObject*>(&byName)});
    EXPECT_EQ(byName.Tag, 999);
}

TEST(WekApplicationUtilClass, AuthenticationFailureLogsAndAnswersWithEmptyCredentials) {
    CapturedLog log;
    std::string user = "someone";
    std::string password = "secret";
    bool hashed = true;
    // It answers true with the credentials cleared and hashing off, and logs the failure count as
    // an error.
    EXPECT_TRUE(WekApplicationUtilClass::OnMormotAuthentificationFailed(3, user, password, hashed));
    EXPECT_EQ(user, "");
    EXPECT_EQ(password, "");
    EXPECT_FALSE(hashed);
    EXPECT_EQ(
        log.Errors(),
        (std::vector<std::string>{"WekApplicationUtilClass.OnMormotAuthentificationFailed : 3"}));
}

TEST(WekApplicationUtilClass, LogStackTraceWritesIntoTheProgramFolderOnly) {
    StationFolder station;
    CapturedLog log;
    WekApplicationUtilClass::LogStackTrace("stack.txt");
    const std::string text = test::ReadFileBytes(station / "stack.txt");
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text.find('\n'), std::string::npos);

    // A parent reference, an empty name, .. and a subfolder are each refused with one error, and
    // nothing lands outside the folder.
    for (const std::string name : {"../escape.txt", "", "..", "sub/x.txt"}) {
        WekApplicationUtilClass::LogStackTrace(name);
    }
    EXPECT_FALSE(fs::exists(station.Folder().parent_path() / "escape.txt"));
    EXPECT_EQ(log.Errors().size(), 4u);
}

TEST(LogWithTimestamp, PutsTheLocalTimeInFront) {
    CapturedLog log;
    LogWithTimestamp("update checked");
    ASSERT_EQ(log.Messages().size(), 1u);
    // Its CR LF shown escaped, as the log shows every control character.
    EXPECT_TRUE(std::regex_match(
        log.Messages()[0],
        std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} update checked\\r\\n)")))
        << log.Messages()[0];
}

}  // namespace
}  // namespace mirun

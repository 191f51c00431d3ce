#include "ApplicationSupport/settings/SettingsStore.h"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "ApplicationSupport/settings/IniFile.h"
#include "tests/support/StationFolder.h"

namespace mirun {
namespace {

using test::ReadFileBytes;
using test::StationFolder;
using test::WriteFileBytes;

constexpr const char* accountToken = "MOPH-ACC-JWT";
constexpr std::int64_t now = 1'741'132'800;  // 2025-03-05 00:00:00 UTC

std::filesystem::perms ModeOf(const std::filesystem::path& file) {
    return std::filesystem::status(file).permissions() & std::filesystem::perms::all;
}

class SettingsStoreTest : public ::testing::Test {
protected:
    std::filesystem::path SettingsFile() const { return station.Folder() / "Pravelo.ini"; }
    std::filesystem::path TokenFile(const std::string& name) const {
        return station.Folder() / ("Pravelo." + name + ".token");
    }
    std::string StoredExpiry(const std::string& name) const {
        return IniFile(SettingsFile()).ReadString("token-expire", name);
    }
    void StoreExpiry(const std::string& name, const std::string& value) const {
        IniFile(SettingsFile()).WriteString("token-expire", name, value);
    }

    StationFolder station;
};

TEST_F(SettingsStoreTest, FreshStationReadsEmptyAndFirstWriteCreatesTheFile) {
    EXPECT_EQ(GetHosVariable("hospital_code"), "");
    EXPECT_EQ(GetUserVariable("TMophAccountCenterLoginForm:LOGIN"), "");
    EXPECT_FALSE(std::filesystem::exists(SettingsFile()));

    SetHosVariable("hospital_code", "10669");

    EXPECT_EQ(ReadFileBytes(SettingsFile()), "[hos-variable]\r\nhospital_code=10669\r\n");
    EXPECT_EQ(GetHosVariable("hospital_code"), "10669");
}

TEST_F(SettingsStoreTest, SectionsAreSeparateAndWritesAreSeenAtOnce) {
    SetHosVariable("hospital_code", "1");
    SetUserVariable("TMophAccountCenterLoginForm:RememberLogin:CHECKED", BoolToYN(true));
    SetHosVariable("hospital_code", "2");

    EXPECT_EQ(GetHosVariable("hospital_code"), "2");
    EXPECT_EQ(GetUserVariable("hospital_code"), "");
    EXPECT_EQ(GetUserVariable("TMophAccountCenterLoginForm:RememberLogin:CHECKED"), "Y");
    EXPECT_EQ(BoolToYN(false), "N");
    EXPECT_EQ(ReadFileBytes(SettingsFile()),
              "[hos-variable]\r\nhospital_code=2\r\n[user-variable]\r\n"
              "TMophAccountCenterLoginForm:RememberLogin:CHECKED=Y\r\n");
}

TEST_F(SettingsStoreTest, SaveWritesTheTokenFileAndTheExpiryInUnixSeconds) {
    SaveCachedToken(accountToken, "T", EncodeDate(1970, 1, 2));
    EXPECT_EQ(ReadFileBytes(TokenFile(accountToken)), "T\r\n");
    EXPECT_EQ(ModeOf(TokenFile(accountToken)),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(StoredExpiry(accountToken), "86400");

    SaveCachedToken(accountToken, "T", EncodeDate(1969, 12, 31));
    EXPECT_EQ(StoredExpiry(accountToken), "-86400");
}

TEST_F(SettingsStoreTest, SaveSplitsLinesAndWritesCodePage874) {
    SaveCachedToken("multi", "a\nb\r\nc\rd\r\n", UnixToDateTime(now + 86400));
    EXPECT_EQ(ReadFileBytes(TokenFile("multi")), "a\r\nb\r\nc\r\nd\r\n");

    SaveCachedToken("thai", "\xE0\xB8\x81", UnixToDateTime(now + 86400));
    EXPECT_EQ(ReadFileBytes(TokenFile("thai")), "\xA1\r\n");
    EXPECT_EQ(LoadCachedToken("thai", now), "\xE0\xB8\x81");
}

TEST_F(SettingsStoreTest, FreshnessKeepsAnHourOfMargin) {
    struct Case {
        const char* stored;
        bool fresh;
    };
    const Case cases[] = {
        {nullptr, false},  // never stored
        {"0", false},
        {"", false},
        {"not a number", false},
        {"1741222800x", false},
        {"-86400", false},
        {"1741132790", false},  // already past
        {"1741136400", false},  // exactly an hour left
        {"1741134600", false},  // half an hour left
        {"1741136401", true},
        {"1741219200", true},  // a day left
        {"9223372036854775807", true},
        {"99999999999999999999", false},  // does not fit: not a number
    };
    WriteFileBytes(TokenFile(accountToken), "T\r\n");
    for (const auto& c : cases) {
        if (c.stored != nullptr) {
            StoreExpiry(accountToken, c.stored);
        }
        EXPECT_EQ(LoadCachedToken(accountToken, now), c.fresh ? "T" : "")
            << (c.stored ? c.stored : "(absent)");
    }
    EXPECT_FALSE(IsCachedTokenFresh(std::numeric_limits<std::int64_t>::min(), now));
    EXPECT_FALSE(IsCachedTokenFresh(std::numeric_limits<std::int64_t>::max(),
                                    std::numeric_limits<std::int64_t>::max()));
    EXPECT_FALSE(IsCachedTokenFresh(0, std::numeric_limits<std::int64_t>::min()));
}

TEST_F(SettingsStoreTest, LoadUsesTheRealClock) {
    SaveCachedToken(accountToken, "future", UnixToDateTime(NowUnixUtc() + 30LL * 86400));
    EXPECT_EQ(LoadCachedToken(accountToken), "future");

    SaveCachedToken(accountToken, "past", EncodeDate(2001, 1, 1));
    EXPECT_EQ(LoadCachedToken(accountToken), "");
}

TEST_F(SettingsStoreTest, LoadTrimsAndReadsByteOrderMarkAsUtf8) {
    StoreExpiry(accountToken, std::to_string(now + 86400));
    const struct {
        std::string file;
        std::string token;
    } cases[] = {
        {"T\r\n", "T"},
        {"\r\n  \t T \r\n\r\n ", "T"},
        {"a b\r\nc", "a b\r\nc"},
        {"\xA1\xA2", "\xE0\xB8\x81\xE0\xB8\x82"},
        {"\xEF\xBB\xBF \xE0\xB8\x81\r\n", "\xE0\xB8\x81"},
        {"", ""},
    };
    for (const auto& c : cases) {
        WriteFileBytes(TokenFile(accountToken), c.file);
        EXPECT_EQ(LoadCachedToken(accountToken, now), c.token);
    }
}

TEST_F(SettingsStoreTest, MissingTokenFileGivesEmpty) {
    EXPECT_EQ(LoadCachedToken("never-saved", now), "");

    SaveCachedToken(accountToken, "T", UnixToDateTime(now + 86400));
    std::filesystem::remove(TokenFile(accountToken));
    EXPECT_EQ(LoadCachedToken(accountToken, now), "");
}

TEST_F(SettingsStoreTest, RefusesTokenNamesThatLeaveTheFolderOrBreakTheFile) {
    const std::string names[] = {
        "",     "a/b",  "/etc/passwd",          "..",  "../Pravelo", "a..b",
        "a\nb", "a\rb", std::string("a\0b", 3), "a=b", "[x]",
    };
    for (const auto& name : names) {
        EXPECT_THROW(SaveCachedToken(name, "T", UnixToDateTime(now + 86400)), std::invalid_argument)
            << name;
        EXPECT_THROW(LoadCachedToken(name, now), std::invalid_argument) << name;
    }
    EXPECT_TRUE(std::filesystem::is_empty(station.Folder()));
}

TEST_F(SettingsStoreTest, TokenFileThatCannotBeWrittenLeavesTheExpiry) {
    SaveCachedToken(accountToken, "old", UnixToDateTime(now + 86400));
    std::filesystem::remove(TokenFile(accountToken));
    std::filesystem::create_directory(TokenFile(accountToken));

    EXPECT_THROW(SaveCachedToken(accountToken, "new", UnixToDateTime(now + 2 * 86400)),
                 std::system_error);
    EXPECT_EQ(StoredExpiry(accountToken), std::to_string(now + 86400));
    EXPECT_THROW(LoadCachedToken(accountToken, now), std::system_error);
}

TEST_F(SettingsStoreTest, SettingsWriteThatFailsRaises) {
    std::filesystem::create_directory(SettingsFile());
    EXPECT_THROW(SetHosVariable("hospital_code", "1"), std::system_error);
    EXPECT_THROW(SetUserVariable("k", "1"), std::system_error);
}

}  // namespace
}  // namespace mirun

/*
 * Tests the settings store's free functions on a fresh StationFolder. Host and user variables are
 * kept as sections of Pravelo.ini, and cached tokens are kept in Pravelo.<name>.token files whose
 * expiry, in Unix seconds, sits under token-expire in the same settings file. The fixture reads
 * and writes that expiry through IniFile directly, so tests can plant raw values that the store
 * must judge. Later cases fork processes to show that concurrent saves lose no keys, that
 * leftovers of killed saves are cleared at start, and that saves keep the settings file's mode
 * while making token files private.
 */
#include "ApplicationSupport/settings/SettingsStore.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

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

// These paths mirror where the store puts its files inside the station folder, so the tests break
// if either naming changes without the other.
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

// Reading a missing file must not create it; only the first Set does.
TEST_F(SettingsStoreTest, FreshStationReadsEmptyAndFirstWriteCreatesTheFile) {
    EXPECT_EQ(GetHosVariable("hospital_code"), "");
    EXPECT_EQ(GetUserVariable("TMophAccountCenterLoginForm:LOGIN"), "");
    EXPECT_FALSE(std::filesystem::exists(SettingsFile()));

    SetHosVariable("hospital_code", "10669");

    EXPECT_EQ(ReadFileBytes(SettingsFile()), "[hos-variable]\r\nhospital_code=10669\r\n");
    EXPECT_EQ(GetHosVariable("hospital_code"), "10669");
}

// BoolToYN gives Y or N, and the second section is appended after the first rather than merged
// into it.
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
    // One day after the epoch is stored as 86400 and one day before as -86400, so dates before
    // 1970 keep their sign.
    SaveCachedToken(accountToken, "T", EncodeDate(1970, 1, 2));
    EXPECT_EQ(ReadFileBytes(TokenFile(accountToken)), "T\r\n");
    EXPECT_EQ(ModeOf(TokenFile(accountToken)),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(StoredExpiry(accountToken), "86400");

    SaveCachedToken(accountToken, "T", EncodeDate(1969, 12, 31));
    EXPECT_EQ(StoredExpiry(accountToken), "-86400");
}

TEST_F(SettingsStoreTest, SaveSplitsLinesAndWritesCodePage874) {
    // LF, CRLF and CR each become CRLF, and the trailing break is not doubled: a\nb\r\nc\rd\r\n
    // turns into four CRLF lines.
    SaveCachedToken("multi", "a\nb\r\nc\rd\r\n", UnixToDateTime(now + 86400));
    EXPECT_EQ(ReadFileBytes(TokenFile("multi")), "a\r\nb\r\nc\r\nd\r\n");

    SaveCachedToken("thai", "\xE0\xB8\x81", UnixToDateTime(now + 86400));
    // The UTF-8 Thai letter is stored as the single byte A1 of code page 874 and converted back on
    // load.
    EXPECT_EQ(ReadFileBytes(TokenFile("thai")), "\xA1\r\n");
    EXPECT_EQ(LoadCachedToken("thai", now), "\xE0\xB8\x81");
}

TEST_F(SettingsStoreTest, FreshnessKeepsAnHourOfMargin) {
    struct Case {
        const char* stored;
        bool fresh;
    };
    // A token is fresh only when its expiry lies more than 3600 seconds after now. 1741136400 is
    // exactly now plus 3600 and fails, 1741136401 passes, and 1741134600 is only 1800 ahead.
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
        // The absent case has to come first, because later cases store a value and nothing removes
        // it.
        if (c.stored != nullptr) {
            StoreExpiry(accountToken, c.stored);
        }
        EXPECT_EQ(LoadCachedToken(accountToken, now), c.fresh ? "T" : "")
            << (c.stored ? c.stored : "(absent)");
    }
    // These are edge values where expiry minus now leaves no margin or falls outside the 64-bit
    // range: the minimum expiry, equal maxima giving zero, and a now of the minimum. None may
    // count as fresh.
    EXPECT_FALSE(IsCachedTokenFresh(std::numeric_limits<std::int64_t>::min(), now));
    EXPECT_FALSE(IsCachedTokenFresh(std::numeric_limits<std::int64_t>::max(),
                                    std::numeric_limits<std::int64_t>::max()));
    EXPECT_FALSE(IsCachedTokenFresh(0, std::numeric_limits<std::int64_t>::min()));
}

TEST_F(SettingsStoreTest, LoadUsesTheRealClock) {
    // Thirty days ahead of the real clock is fresh on whichever day the test runs, and the second
    // expiry is long past.
    SaveCachedToken(accountToken, "future", UnixToDateTime(NowUnixUtc() + 30LL * 86400));
    EXPECT_EQ(LoadCachedToken(accountToken), "future");

    SaveCachedToken(accountToken, "past", EncodeDate(2001, 1, 1));
    EXPECT_EQ(LoadCachedToken(accountToken), "");
}

TEST_F(SettingsStoreTest, LoadTrimsAndReadsByteOrderMarkAsUtf8) {
    // The expiry is one day ahead, so every case below is fresh and only the file bytes decide the
    // result.
    StoreExpiry(accountToken, std::to_string(now + 86400));
    // Blanks and line breaks are trimmed from both ends but kept inside. Bytes without a mark are
    // read as code page 874, while a leading UTF-8 mark is dropped and the rest is read as UTF-8
    // before trimming.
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
    // A missing token file gives empty even when a fresh expiry is on record.
    std::filesystem::remove(TokenFile(accountToken));
    EXPECT_EQ(LoadCachedToken(accountToken, now), "");
}

TEST_F(SettingsStoreTest, RefusesTokenNamesThatLeaveTheFolderOrBreakTheFile) {
    // These names hold path separators, paired dots, line breaks, NUL, = or brackets, which could
    // leave the folder or break the token-expire line.
    const std::string names[] = {
        "",     "a/b",  "/etc/passwd",          "..",  "../Pravelo", "a..b",
        "a\nb", "a\rb", std::string("a\0b", 3), "a=b", "[x]",
    };
    for (const auto& name : names) {
        EXPECT_THROW(SaveCachedToken(name, "T", UnixToDateTime(now + 86400)), std::invalid_argument)
            << name;
        EXPECT_THROW(LoadCachedToken(name, now), std::invalid_argument) << name;
    }
    // Neither call may create anything before refusing, so the folder stays empty.
    EXPECT_TRUE(std::filesystem::is_empty(station.Folder()));
}

TEST_F(SettingsStoreTest, TokenFileThatCannotBeWrittenLeavesTheExpiry) {
    SaveCachedToken(accountToken, "old", UnixToDateTime(now + 86400));
    std::filesystem::remove(TokenFile(accountToken));
    // A directory in place of the token file makes its write fail.
    std::filesystem::create_directory(TokenFile(accountToken));

    EXPECT_THROW(SaveCachedToken(accountToken, "new", UnixToDateTime(now + 2 * 86400)),
                 std::system_error);
    // The expiry is still the first save's: the token file is written before the expiry, and its
    // failure stops the save before the settings change.
    EXPECT_EQ(StoredExpiry(accountToken), std::to_string(now + 86400));
    EXPECT_THROW(LoadCachedToken(accountToken, now), std::system_error);
}

TEST_F(SettingsStoreTest, SettingsWriteThatFailsRaises) {
    std::filesystem::create_directory(SettingsFile());
    EXPECT_THROW(SetHosVariable("hospital_code", "1"), std::system_error);
    EXPECT_THROW(SetUserVariable("k", "1"), std::system_error);
}

// Runs work in a child process; gives the pid. The child ends with 0 when work returned.
template <typename Work>
pid_t InChild(Work work) {
    // The child leaves by _exit, so it skips the exit handlers and stdio buffers inherited from
    // the test process and never returns into the test runner. Any exception becomes exit status
    // 1.
    const pid_t child = ::fork();
    if (child == 0) {
        try {
            work();
            ::_exit(0);
        } catch (...) {
            ::_exit(1);
        }
    }
    return child;
}

// True when the child ended with 0 within the time; a child still running is killed.
bool EndedWell(pid_t child, std::chrono::seconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs, so this polls every 10 ms until
    // the child ends or the deadline passes.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        // A child past the deadline is killed and reaped, so no zombie stays, and it counts as a
        // failure.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Two processes saving at once, one settings and the other tokens (a token file and its
// expiry in the settings): every key and every token of both is there afterwards.
TEST_F(SettingsStoreTest, TwoProcessesSavingAtOnceLoseNothing) {
    // Both children rewrite Pravelo.ini, one under hos-variable and one under token-expire. An
    // update that read the file before the other's write and replaced it afterwards would drop
    // keys and show up in lost.
    constexpr int kKeys = 150;
    // Written before the forks, this key must survive both children's rewrites.
    SetHosVariable("hospital_code", "10669");
    const pid_t settings = InChild([] {
        for (int i = 0; i < kKeys; ++i) {
            SetHosVariable("key" + std::to_string(i), std::to_string(i));
        }
    });
    const pid_t tokens = InChild([] {
        for (int i = 0; i < kKeys; ++i) {
            SaveCachedToken("t" + std::to_string(i), "token" + std::to_string(i),
                            UnixToDateTime(now + 86400 + i));
        }
    });
    ASSERT_TRUE(EndedWell(settings, std::chrono::seconds(60)));
    ASSERT_TRUE(EndedWell(tokens, std::chrono::seconds(60)));

    int lost = 0;
    for (int i = 0; i < kKeys; ++i) {
        lost += GetHosVariable("key" + std::to_string(i)) == std::to_string(i) ? 0 : 1;
        lost +=
            LoadCachedToken("t" + std::to_string(i), now) == "token" + std::to_string(i) ? 0 : 1;
    }
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(GetHosVariable("hospital_code"), "10669");
}

// Saves killed midway may leave their temporary copies; the start removes them, and only them.
TEST_F(SettingsStoreTest, LeftoversOfKilledSavesAreRemovedAtStart) {
    SetHosVariable("hospital_code", "10669");
    SaveCachedToken("tok", "T", UnixToDateTime(now + 86400));
    // 4 << 20 is 4194304 bytes, so each save runs long enough for the kill after 5, 12 and up to
    // 68 ms to land midway.
    const std::string large(4 << 20, 'v');
    for (int kill = 0; kill < 10; ++kill) {
        const pid_t child = InChild([&] {
            for (int i = 0; i < 1000; ++i) {
                SetUserVariable("large", large);
                SaveCachedToken("tok", large, UnixToDateTime(now + 86400));
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + 7 * kill));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    // Staged names of today ("staged-" and six letters or digits, lower case included) and of
    // earlier versions (six letters or digits with a digit or a capital among them).
    const std::vector<std::string> planted = {
        "Pravelo.ini.staged-abcdef", "Pravelo.tok.token.staged-Q1w2E3", "Pravelo.ini.Ab3dE9",
        "Pravelo.ini.x1y2z3", "Pravelo.tok.token.QWERTY"};
    // Each kept name breaks one rule: another stem, text after the six characters, a suffix of
    // another length, an underscore, or six lower-case letters with no digit or capital, as in
    // backup.
    const std::vector<std::string> kept = {"Pravelo.ini.backup",       "Other.ini.Ab3dE9",
                                           "Pravelo.ini.Ab3dE9.x",     "Pravelo.log.txt",
                                           "Pravelo.ini.staged-abcde", "Pravelo.ini.staged-abc_ef",
                                           "Other.ini.staged-abcdef"};
    for (const auto& name : planted) {
        WriteFileBytes(station.Folder() / name, "copy");
    }
    for (const auto& name : kept) {
        WriteFileBytes(station.Folder() / name, "kept");
    }

    // Besides the planted copies, anything left by the killed children must also go, since only
    // the kept names and the two live files may remain.
    RemoveLeftoverSettingsFiles();

    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(station.Folder())) {
        left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected = kept;
    expected.insert(expected.end(), {"Pravelo.ini", "Pravelo.tok.token"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    // A kill midway must leave the live settings file readable with the key written before the
    // kills.
    EXPECT_EQ(GetHosVariable("hospital_code"), "10669");
}

// A save keeps the mode the settings file has; only a file it creates is made private. A
// token file holds a secret: it is made private on every save.
TEST_F(SettingsStoreTest, SavesKeepTheSettingsFilesMode) {
    using std::filesystem::perms;
    SetHosVariable("hospital_code", "1");
    SaveCachedToken(accountToken, "T", UnixToDateTime(now + 86400));
    EXPECT_EQ(ModeOf(SettingsFile()), perms(0600));
    std::filesystem::permissions(SettingsFile(), perms(0640));
    std::filesystem::permissions(TokenFile(accountToken), perms(0644));

    SetHosVariable("hospital_code", "2");
    SaveCachedToken(accountToken, "U", UnixToDateTime(now + 86400));

    EXPECT_EQ(ModeOf(SettingsFile()), perms(0640));
    EXPECT_EQ(ModeOf(TokenFile(accountToken)), perms(0600));
    EXPECT_EQ(LoadCachedToken(accountToken, now), "U");
}

}  // namespace
}  // namespace mirun

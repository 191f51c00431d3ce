// The update's rules that need no thread: version order, SQL texts, the download's name and
// digest comparison, progress lines.

#include <chrono>
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "services/autoupdate/KavixNewVersionAutoUpdateDownload.h"
#include "services/autoupdate/KavixNewVersionAutoUpdateSql.h"
#include "services/autoupdate/KavixNewVersionAutoUpdateThread.h"
#include "tests/support/CapturedLog.h"

namespace mirun {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

// Fields compare as numbers from left to right, so 10 beats 9 in the third field and leading zeros
// change nothing. Only a strictly greater candidate counts as newer, so equal versions give false.
TEST(AutoUpdateVersion, ComparesTheFourFieldsAsNumbers) {
    const struct {
        const char* current;
        const char* candidate;
        bool newer;
    } cases[] = {
        {"4.68.5.30", "4.68.5.30", false},
        {"4.68.5.30", "4.68.5.31", true},
        {"4.68.5.31", "4.68.5.30", false},
        {"4.68.9.99", "4.68.10.0", true},
        {"4.68.0.0", "4.7.0.0", false},
        {"4.100.0.0", "5.0.0.0", true},
        {"5.0.0.0", "4.100.0.0", false},
        {"5.12.7.114", "05.012.0007.0114", false},
        {"05.012.0007.0114", "5.12.7.114", false},
        {"5.12.7.114", "5.12.7.115", true},
        // An empty field between points reads as 0.
        {"5..7.114", "5.0.7.114", false},
        {"5.0.7.114", "5..7.114", false},
        {"5..7.114", "5.0.7.115", true},
        {"5.1.7.114", "5..7.115", false},
        {"5.0.7.", "5.0.7.0", false},
    };
    // SCOPED_TRACE names the failing pair in each message.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.current) + " -> " + c.candidate);
        EXPECT_EQ(TKavixNewVersionAutoUpdateThread::IsNewerVersion(c.current, c.candidate),
                  c.newer);
    }
}

// A missing fourth field, an empty text, a letter, a minus sign or a space all throw, in either
// argument.
TEST(AutoUpdateVersion, AVersionThatIsNotFourNumbersIsAnError) {
    for (const char* bad : {"4.68.5", "", "4.68.x.1", "4.68.-5.1", "4. 68.5.1"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(TKavixNewVersionAutoUpdateThread::IsNewerVersion("4.68.5.30", bad),
                     std::invalid_argument);
        EXPECT_THROW(TKavixNewVersionAutoUpdateThread::IsNewerVersion(bad, "4.68.5.30"),
                     std::invalid_argument);
    }
}

// Comparison is exact, so the doubled spaces before "where" and "and" belong to the expected SQL.
TEST(AutoUpdateSql, StatementsAreExact) {
    EXPECT_EQ(StatusRowSql("00000", "Pravelo", "ward-PC"),
              "select * from wek_office.wek_application_status  where hospcode=\"00000\" and "
              "wek_application_exe_name=\"Pravelo\"  and computer_name=\"ward-PC\"");
    EXPECT_EQ(NewStatusIdSql(),
              "select wek_office.get_serialnumber(\"wek_application_status_id\") as cc");
    EXPECT_EQ(ServerTimeSql(), "select now() as cc");
    EXPECT_EQ(CatalogueSql("Pravelo"),
              "select * from wek_office.wek_application_version  where "
              "wek_application_exe_name = \"Pravelo\"");
}

// The value is wrapped in double quotes. Each inner double quote is doubled and each backslash is
// doubled, so neither can close the quote early; a NUL byte becomes the two characters \0. Single
// quotes and Thai text pass through unchanged.
TEST(AutoUpdateSql, ValuesCannotEndTheirQuotes) {
    const struct {
        std::string value;
        std::string quoted;
    } cases[] = {
        {"Pravelo", R"("Pravelo")"},
        {"ห้องบัตร-01.local", R"("ห้องบัตร-01.local")"},
        {"O'Brien PC", R"("O'Brien PC")"},
        {R"(x" or "1"="1)", R"("x"" or ""1""=""1")"},
        {R"(x\" or 1=1 #)", R"("x\\"" or 1=1 #")"},
        {std::string("a\0b", 3), R"("a\0b")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(SqlQuoted(c.value), c.quoted);
    }
}

// The form is folder/name.newversion.version.extension, and an empty extension leaves a trailing
// dot.
TEST(AutoUpdateDownloadName, JoinsFolderNameVersionAndExtension) {
    EXPECT_EQ(UpdateDownloadFile("/data/Wek", "Pravelo", "4.68.5.31", "ZIP"),
              "/data/Wek/Pravelo.newversion.4.68.5.31.ZIP");
    EXPECT_EQ(UpdateDownloadFile("/data/Wek", "Pravelo", "4.68.5.31", ""),
              "/data/Wek/Pravelo.newversion.4.68.5.31.");
    // Path separators, "..", or a newline in the extension or the version throw, so the name stays
    // a single file inside the folder.
    for (const char* ext : {"/../../../etc/cron.d/x", "..\\x", "zip\n"}) {
        SCOPED_TRACE(ext);
        EXPECT_THROW(UpdateDownloadFile("/data/Wek", "Pravelo", "4.68.5.31", ext),
                     std::invalid_argument);
        EXPECT_THROW(UpdateDownloadFile("/data/Wek", "Pravelo", ext, "zip"), std::invalid_argument);
    }
    // An empty folder is refused rather than giving a relative name.
    EXPECT_THROW(UpdateDownloadFile("", "Pravelo", "4.68.5.31", "zip"), std::invalid_argument);
}

// Letter case is ignored. Empty digests and digests of different length never match.
TEST(AutoUpdateChecksum, DigestsMatchInAnyLetterCase) {
    EXPECT_TRUE(SameMd5("9EB88456CDC9F321346BDA081278BE38", "9ed8c4b7f0fce179af2af2a292eaa124"));
    EXPECT_FALSE(SameMd5("9EB88456CDC9F321346BDA081278BE38", "9EB2243EE1DA3DD31A32C4709D82E223"));
    EXPECT_FALSE(SameMd5("", ""));
    EXPECT_FALSE(SameMd5("9E107D9D", "9EB88456CDC9F321346BDA081278BE38"));
}

// With the clock at 0, 15 s and 15.001 s, the second call is skipped because a line needs more
// than 15 s since the last. The third writes 1,536,000 / 2,048,000 = 75.000%. Reaching the total
// writes "Download done." at once. After Reset, a total of 0 prints only the byte count and no
// percentage.
TEST(AutoUpdateProgress, WritesALineAtMostEveryFifteenSecondsAndNeverDividesByZero) {
    test::CapturedLog log;
    std::chrono::steady_clock::time_point now{};
    DownloadProgressHandler progress([&] { return now; });

    progress(0, 2048000);
    now += 15s;
    progress(1024000, 2048000);  // not more than 15 s since the last line
    now += 1ms;
    progress(1536000, 2048000);
    progress(2048000, 2048000);
    progress.Reset();
    progress(4096, 0);

    EXPECT_THAT(log.Messages(), ElementsAre("Download status : 0.000% 0/2,048,000",
                                            "Download status : 75.000% 1,536,000/2,048,000",
                                            "Download done.", "Download status : 4,096"));
}

// Codes without a text give "Unknown status: " followed by the number.
TEST(AutoUpdateProgress, StatusCodesHaveTheirTexts) {
    EXPECT_EQ(DownloadStatusText(10), "Resolving name");
    EXPECT_EQ(DownloadStatusText(21), "Connected");
    EXPECT_EQ(DownloadStatusText(327), "COOKIE HISTORY");
    EXPECT_EQ(DownloadStatusText(99), "Unknown status: 99");
}

}  // namespace
}  // namespace mirun

/*
 * Checks zip extraction on archives built by MakeZip. ExtractZipFromMemory and ExtractZipFile
 * write entries under an output folder and return a ZipExtraction holding the paths written, the
 * failures for single entries, and an error for the archive as a whole. Entry names that lead
 * outside the folder, or through a symlink already in it, are refused one at a time while the
 * other entries are still extracted. An unreadable archive or an unusable output folder sets error
 * and writes nothing. The helpers list the output tree, collect the names of failed entries and
 * read permission bits.
 */
#include "ApplicationSupport/files/ZipArchive.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/ZipMaker.h"
#include "tools/standin/TempDir.h"

namespace mirun {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;
using Entries = test::ZipEntries;
using test::MakeZip;

// Every path under the folder, relative to it.
std::set<std::string> Listing(const fs::path& folder) {
    // A std::set keeps the listing sorted, so whole trees compare with a single equality.
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        names.insert(fs::relative(entry.path(), folder).string());
    }
    return names;
}

std::vector<std::string> FailedNames(const ZipExtraction& result) {
    std::vector<std::string> names;
    for (const auto& failure : result.failures) {
        names.push_back(failure.name);
    }
    return names;
}

fs::perms Mode(const fs::path& file) {
    // Masking with perms::mask keeps only the permission bits, so the result compares directly
    // with values such as 0644.
    return fs::status(file).permissions() & fs::perms::mask;
}

TEST(ZipArchive, ExtractsFromMemoryAndFromFile) {
    // "docs/" ends in a slash, so it is a directory entry. result.written lists only the two
    // files, in archive order.
    const std::string zip =
        MakeZip({{"a.txt", "alpha"}, {"docs/", ""}, {"sub/deep/b.bin", std::string("\0\1\2", 3)}});
    TempDir dir;
    WriteFileBytes(dir / "in.zip", zip);

    for (bool fromFile : {false, true}) {
        SCOPED_TRACE(fromFile ? "file" : "memory");
        const fs::path out = dir / (fromFile ? "from-file" : "from-memory");
        ZipExtraction result =
            fromFile ? ExtractZipFile(dir / "in.zip", out) : ExtractZipFromMemory(zip, out);

        EXPECT_TRUE(result.Complete()) << result.error;
        // written holds paths under the canonical output folder, so the expected paths are
        // canonicalized the same way.
        EXPECT_THAT(result.written, testing::ElementsAre(fs::canonical(out) / "a.txt",
                                                         fs::canonical(out) / "sub/deep/b.bin"));
        EXPECT_EQ(ReadFileBytes(out / "a.txt"), "alpha");
        EXPECT_EQ(ReadFileBytes(out / "sub/deep/b.bin"), std::string("\0\1\2", 3));
        EXPECT_TRUE(fs::is_directory(out / "docs"));
        // No temporary file is left behind.
        EXPECT_EQ(Listing(out),
                  (std::set<std::string>{"a.txt", "docs", "sub", "sub/deep", "sub/deep/b.bin"}));
        // 0644 is the mode a file gets when no mode function is passed.
        EXPECT_EQ(Mode(out / "a.txt"), fs::perms(0644));
    }
}

TEST(ZipArchive, RefusesNamesLeadingOutsideAndExtractsTheRest) {
    TempDir root;
    const fs::path out = root / "out";
    // The absolute name points inside the temporary root, so a wrongly accepted write would show
    // up in the Listing check below.
    const std::string absolute = (root / "abs.txt").string();
    const std::string zip = MakeZip({{"../x.txt", "up"},
                                     {absolute, "absolute"},
                                     {"sub/../../y.txt", "up again"},
                                     {"..\\z.txt", "backslash"},
                                     {"ok.txt", "fine"},
                                     {"sub/ok2.txt", "fine too"}});

    ZipExtraction result = ExtractZipFromMemory(zip, out);

    // Refused names go into failures. They do not set the archive-wide error, and extraction goes
    // on with the remaining entries.
    EXPECT_TRUE(result.error.empty()) << result.error;
    EXPECT_THAT(FailedNames(result), testing::UnorderedElementsAre("../x.txt", absolute,
                                                                   "sub/../../y.txt", "..\\z.txt"));
    EXPECT_EQ(ReadFileBytes(out / "ok.txt"), "fine");
    EXPECT_EQ(ReadFileBytes(out / "sub/ok2.txt"), "fine too");
    // Listing the root, not just out, proves that nothing was written beside the output folder.
    EXPECT_EQ(Listing(root.Path()),
              (std::set<std::string>{"out", "out/ok.txt", "out/sub", "out/sub/ok2.txt"}));
}

// Links already in the folder, at any depth: no entry goes through one, and no folder is made
// through one either.
TEST(ZipArchive, DoesNotFollowALinkOutOfTheFolder) {
    // "./link/x" shows that a leading "./" does not get past the link check, and "link/sub/" tests
    // a directory entry rather than a file.
    const std::vector<std::string> refused = {"link/evil.txt", "link/sub/file", "link/sub/",
                                              "real/link/sub/file", "./link/x"};
    TempDir root;
    const fs::path out = root / "out";
    fs::create_directories(out / "real");
    fs::create_directories(root / "elsewhere");
    test::WriteFileBytes(root / "outside.txt", "outside");
    fs::create_directory_symlink(root / "elsewhere", out / "link");
    fs::create_directory_symlink(root / "elsewhere", out / "real" / "link");
    fs::create_symlink(root / "outside.txt", out / "file-link");

    Entries entries;
    for (const auto& name : refused) {
        entries.push_back({name, "evil"});
    }
    entries.push_back({"good.txt", "good"});
    entries.push_back({"file-link", "replaces the link"});
    ZipExtraction result = ExtractZipFromMemory(MakeZip(entries), out);

    EXPECT_THAT(FailedNames(result), testing::UnorderedElementsAreArray(refused));
    // elsewhere is still empty, so no file or folder was created through either directory link.
    EXPECT_TRUE(fs::is_empty(root / "elsewhere"));
    EXPECT_EQ(ReadFileBytes(out / "good.txt"), "good");
    // A link under a file's name is replaced by the file; what it pointed to stays as it was.
    EXPECT_FALSE(fs::is_symlink(out / "file-link"));
    EXPECT_EQ(ReadFileBytes(out / "file-link"), "replaces the link");
    EXPECT_EQ(ReadFileBytes(root / "outside.txt"), "outside");
}

TEST(ZipArchive, ReplacesFilesWithTheChosenModes) {
    TempDir dir;
    WriteFileBytes(dir / "tool", "old tool");
    WriteFileBytes(dir / "data", "old data");
    // data starts at 0600, so seeing 0644 afterwards shows that the mode is set from the function
    // and not carried over from the old file.
    fs::permissions(dir / "data", fs::perms(0600));

    // The third argument maps each entry name to the mode its file receives.
    ZipExtraction result = ExtractZipFromMemory(
        MakeZip({{"tool", "new tool"}, {"data", "new data"}}), dir.Path(),
        [](const std::string& name) { return fs::perms(name == "tool" ? 0755 : 0644); });

    EXPECT_TRUE(result.Complete());
    EXPECT_EQ(ReadFileBytes(dir / "tool"), "new tool");
    EXPECT_EQ(ReadFileBytes(dir / "data"), "new data");
    EXPECT_EQ(Mode(dir / "tool"), fs::perms(0755));
    EXPECT_EQ(Mode(dir / "data"), fs::perms(0644));
    // Only the two replaced files remain, so no temporary file is left beside them.
    EXPECT_EQ(Listing(dir.Path()), (std::set<std::string>{"data", "tool"}));
}

TEST(ZipArchive, ReportsEntriesThatCannotBeWritten) {
    TempDir dir;
    // A non-empty folder stands where one file should go: even root cannot replace it.
    fs::create_directories(dir / "blocked" / "inside");
    const std::string marker = "MARKER-0123456789-MARKER";
    // stored=true keeps the entry bytes uncompressed, so the marker can be found in the archive
    // and altered in place.
    std::string zip = MakeZip({{"blocked", "x"}, {"damaged.txt", marker}, {"fine.txt", "y"}},
                              /*stored=*/true);
    // Damage the stored bytes: the checksum no longer matches when the entry is read.
    const auto at = zip.find(marker);
    ASSERT_NE(at, std::string::npos);
    // Changing one stored byte makes the checksum fail for that entry alone.
    zip[at] = 'm';

    ZipExtraction result = ExtractZipFromMemory(zip, dir.Path());

    EXPECT_TRUE(result.error.empty()) << result.error;
    EXPECT_THAT(FailedNames(result), testing::UnorderedElementsAre("blocked", "damaged.txt"));
    EXPECT_EQ(ReadFileBytes(dir / "fine.txt"), "y");
    EXPECT_TRUE(fs::is_directory(dir / "blocked" / "inside"));
    // The damaged entry must leave no partial file behind.
    EXPECT_FALSE(fs::exists(dir / "damaged.txt"));
    EXPECT_EQ(Listing(dir.Path()),
              (std::set<std::string>{"blocked", "blocked/inside", "fine.txt"}));
}

TEST(ZipArchive, UnreadableArchivesWriteNothing) {
    TempDir dir;
    WriteFileBytes(dir / "garbage.zip", "this is not a zip archive at all");
    // The first 30 bytes of a valid archive serve as a truncated archive.
    const std::string truncated = MakeZip({{"a.txt", "alpha"}}).substr(0, 30);
    WriteFileBytes(dir / "blocker", "a file where a folder should be");

    struct Case {
        const char* what;
        ZipExtraction result;
    };
    const fs::path out = dir / "out";
    // Each extraction runs while the vector is built, and all but the last write to the same out
    // folder. The last case points its output folder below a regular file.
    const std::vector<Case> cases = {
        {"empty buffer", ExtractZipFromMemory("", out)},
        {"garbage buffer", ExtractZipFromMemory("PK\3\4 not really", out)},
        {"truncated buffer", ExtractZipFromMemory(truncated, out)},
        {"garbage file", ExtractZipFile(dir / "garbage.zip", out)},
        {"missing file", ExtractZipFile(dir / "missing.zip", out)},
        {"folder under a file",
         ExtractZipFromMemory(MakeZip({{"a.txt", "alpha"}}), dir / "blocker" / "out")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.result.error.empty());
        EXPECT_FALSE(c.result.Complete());
        EXPECT_TRUE(c.result.written.empty());
    }
    // After every failing case, nothing has appeared at out/a.txt.
    EXPECT_FALSE(fs::exists(out / "a.txt"));
}

TEST(ZipArchive, SafeNames) {
    // "a..b" and "..hidden" are accepted because only a whole ".." path component counts. Empty
    // names, names starting at a root or a drive letter, and names with an embedded NUL are
    // rejected.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"a.txt", true},
        {"sub/b.txt", true},
        {"dir/", true},
        {"a..b", true},
        {"..hidden", true},
        {"./c", true},
        {"", false},
        {"/etc/passwd", false},
        {"\\abs", false},
        {"..", false},
        {"../x", false},
        {"a/../../x", false},
        {"a/..", false},
        {"a\\..\\x", false},
        {"C:/windows", false},
        {"c:x", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& [name, safe] : cases) {
        EXPECT_EQ(IsSafeZipEntryName(name), safe) << name;
    }
}

}  // namespace
}  // namespace mirun

/*
 * Checks DeleteFilesByMask against real files in a TempDir. It deletes every regular file that
 * matches a wildcard mask and leaves matching directories alone. It returns true only when at
 * least one file matched and every deletion succeeded. The last test shows that
 * DeleteMatchingFiles takes the same masks and deletes the same files.
 */
#include "ApplicationSupport/files/FileMask.h"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tools/standin/TempDir.h"

namespace mirun {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::WriteFileBytes;

TEST(DeleteFilesByMask, DeletesEveryMatchingFileAndLeavesTheRest) {
    TempDir dir;
    WriteFileBytes(dir / "a.log", "1");
    WriteFileBytes(dir / "b.log", "2");
    WriteFileBytes(dir / "keep.txt", "3");
    // A directory whose name matches the mask must survive, since only files are deleted.
    fs::create_directories(dir / "folder.log");
    // On POSIX, removing a file depends on the permissions of its folder, not of the file, so a
    // read-only file still goes.
    fs::permissions(dir / "b.log", fs::perms::owner_read);  // read-only is no obstacle

    EXPECT_TRUE(DeleteFilesByMask((dir / "*.log").string()));
    EXPECT_FALSE(fs::exists(dir / "a.log"));
    EXPECT_FALSE(fs::exists(dir / "b.log"));
    EXPECT_TRUE(fs::exists(dir / "keep.txt"));
    EXPECT_TRUE(fs::is_directory(dir / "folder.log"));
}

TEST(DeleteFilesByMask, FalseWhenNothingMatches) {
    TempDir dir;
    fs::create_directories(dir / "only.dir");
    EXPECT_FALSE(DeleteFilesByMask((dir / "*.log").string()));
    // A mask naming only a directory matches no file, and neither does a mask inside a folder that
    // does not exist; both give false.
    EXPECT_FALSE(DeleteFilesByMask((dir / "only.dir").string()));
    EXPECT_FALSE(DeleteFilesByMask((dir / "missing" / "*").string()));
}

TEST(DeleteFilesByMask, FalseWhenADeletionFails) {
    // root can remove entries from a folder without write permission, so the failure this test
    // needs cannot happen under root.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root deletes from a read-only folder";
    }
    TempDir dir;
    fs::create_directories(dir / "locked");
    WriteFileBytes(dir / "locked" / "a.tmp", "1");
    // Taking write permission off the folder makes the deletion of a.tmp fail while the file
    // itself stays readable.
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);

    EXPECT_FALSE(DeleteFilesByMask((dir / "locked" / "*.tmp").string()));
    EXPECT_TRUE(fs::exists(dir / "locked" / "a.tmp"));
    // Restores full permission so that TempDir can remove the folder afterwards.
    fs::permissions(dir / "locked", fs::perms::owner_all);
}

TEST(DeleteFilesByMask, ServesTheSameDeletionAsDeleteMatchingFiles) {
    TempDir dir;
    WriteFileBytes(dir / "x.old", "1");
    EXPECT_TRUE(DeleteMatchingFiles((dir / "?.old").string()));
    // The second call returns false because the first call already removed x.old, which shows both
    // functions read "?" the same way.
    EXPECT_FALSE(DeleteFilesByMask((dir / "?.old").string()));
}

}  // namespace
}  // namespace mirun

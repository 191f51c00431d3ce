/*
 * Tests the startup check that puts the built-in libcurl and the curl program beside the station
 * executable, whose folder comes from SetExecutableFile. The check compares the library's MD5 with
 * BuiltInCurlMD5; a copy that differs or cannot be hashed is renamed to libcurl_.so.4 and deleted
 * on the next run, and a good copy is left untouched. A message box appears only when no library
 * file can be put in place. The fixture collects message boxes and log lines in a temporary
 * station folder. Further tests cover DeleteMatchingFiles and CurlLibrary::Load passing over a
 * damaged copy.
 */
#include "station/startup/KavixCurlResourceUnit.h"

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ApplicationSupport/crypto/WekEncryptionUtil.h"
#include "ApplicationSupport/files/ExecutablePath.h"
#include "ApplicationSupport/http/CurlLibrary.h"
#include "ApplicationSupport/ui/MessageBox.h"
#include "station/startup/CurlArchive.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/StationFolder.h"

namespace mirun {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::WriteFileBytes;
using testing::ElementsAre;

// Title and text of one message box that would have been shown.
struct Shown {
    std::string title;
    std::string text;
};

class KavixCurlResource : public testing::Test {
protected:
    // Installs a presenter that records boxes instead of showing them; the destructor puts the
    // previous one back.
    KavixCurlResource() {
        previousPresenter_ =
            SetMessageBoxPresenter([this](const std::string& title, const std::string& text) {
                shown_.push_back({title, text});
            });
    }
    ~KavixCurlResource() override { SetMessageBoxPresenter(previousPresenter_); }

    fs::path Library() const { return station_ / "libcurl.so.4"; }
    fs::path Aside() const { return station_ / "libcurl_.so.4"; }
    fs::path Program() const { return station_ / "curl"; }

    // Lists only the entries directly in the station folder, without descending into subfolders.
    std::set<std::string> Listing() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(station_.Folder())) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    // The MD5 is lower-cased before comparing. An ASSERT failure here returns only from this
    // helper, and the calling test goes on.
    void ExpectBuiltInLibrary() const {
        ASSERT_TRUE(fs::is_regular_file(Library())) << testing::PrintToString(log_.Errors());
        std::string md5 = FileMD5Hex(Library().string());
        std::transform(md5.begin(), md5.end(), md5.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        EXPECT_EQ(md5, BuiltInCurlMD5());
        EXPECT_TRUE(fs::is_regular_file(Program()));
    }

    bool Logged(const std::string& text) const {
        auto messages = log_.Messages();
        return std::find(messages.begin(), messages.end(), text) != messages.end();
    }

    test::StationFolder station_;
    test::CapturedLog log_;
    std::vector<Shown> shown_;

private:
    MessageBoxPresenter previousPresenter_;
};

// Keeps only the permission bits of the file's mode.
fs::perms Mode(const fs::path& file) {
    return fs::status(file).permissions() & fs::perms::mask;
}

TEST_F(KavixCurlResource, UnpacksIntoAnEmptyOrMissingFolder) {
    for (bool missing : {false, true}) {
        SCOPED_TRACE(missing ? "missing folder" : "empty folder");
        // For the missing case the check must create the whole chain not/yet/there.
        const fs::path folder = missing ? station_ / "not/yet/there" : station_.Folder();
        SetExecutableFile(folder / "Pravelo");
        shown_.clear();

        TKavixCurlResource::DoCheckCURLResource();

        ASSERT_TRUE(fs::is_regular_file(folder / "libcurl.so.4"));
        std::string md5 = FileMD5Hex((folder / "libcurl.so.4").string());
        std::transform(md5.begin(), md5.end(), md5.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        EXPECT_EQ(md5, BuiltInCurlMD5());
        EXPECT_EQ(Mode(folder / "libcurl.so.4"), fs::perms(0644));
        EXPECT_EQ(Mode(folder / "curl"), fs::perms(0755));
        EXPECT_TRUE(shown_.empty());
    }
    // The executable is reset before listing. The listing holds the two files from the
    // empty-folder round plus "not", the top of the missing chain.
    SetExecutableFile(station_.Executable());
    // Exactly the two entries: nothing half-written is left under another name.
    EXPECT_EQ(Listing(), (std::set<std::string>{"curl", "libcurl.so.4", "not"}));
    // The messages are compared letter for letter, including the different case of "Curl" in the
    // Start lines and "CURL" in the Done lines.
    EXPECT_THAT(
        log_.Messages(),
        ElementsAre("TKavixCurlResource.DoCheckCURLResource : Start", "canUpdate curl = True",
                    "TKavixCURLResource.DoCheckCURLResource : Done",
                    "TKavixCurlResource.DoCheckCURLResource : Start", "canUpdate curl = True",
                    "TKavixCURLResource.DoCheckCURLResource : Done"));
    EXPECT_TRUE(log_.Errors().empty());
}

TEST_F(KavixCurlResource, TheUnpackedProgramRuns) {
    TKavixCurlResource::DoCheckCURLResource();

    // The program finds its library beside it, as the station does.
    const std::string command = "LD_LIBRARY_PATH='" + station_.Folder().string() + "' '" +
                                Program().string() + "' --version > /dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST_F(KavixCurlResource, KeepsAGoodCopyUntouched) {
    TKavixCurlResource::DoCheckCURLResource();
    // The same inode and modification time before and after show the files were neither rewritten
    // nor replaced.
    struct stat libraryBefore {};
    struct stat programBefore {};
    ASSERT_EQ(::stat(Library().c_str(), &libraryBefore), 0);
    ASSERT_EQ(::stat(Program().c_str(), &programBefore), 0);
    // A leftover aside copy from an earlier start goes first.
    WriteFileBytes(Aside(), "an older library");

    TKavixCurlResource::DoCheckCURLResource();

    struct stat libraryAfter {};
    struct stat programAfter {};
    ASSERT_EQ(::stat(Library().c_str(), &libraryAfter), 0);
    ASSERT_EQ(::stat(Program().c_str(), &programAfter), 0);
    EXPECT_EQ(libraryAfter.st_ino, libraryBefore.st_ino);
    EXPECT_EQ(libraryAfter.st_mtim.tv_nsec, libraryBefore.st_mtim.tv_nsec);
    EXPECT_EQ(libraryAfter.st_mtim.tv_sec, libraryBefore.st_mtim.tv_sec);
    EXPECT_EQ(programAfter.st_ino, programBefore.st_ino);
    EXPECT_EQ(programAfter.st_mtim.tv_nsec, programBefore.st_mtim.tv_nsec);
    EXPECT_FALSE(fs::exists(Aside()));
    // Index 4 is the second run's canUpdate line: three lines per run, starting at 0.
    EXPECT_EQ(log_.Messages().at(4), "canUpdate curl = False");
    EXPECT_TRUE(shown_.empty());
}

TEST_F(KavixCurlResource, MovesAForeignCopyAsideAndDeletesItNextTime) {
    // A library with the wrong content is moved aside and replaced; the next run deletes the aside
    // copy and finds the library good.
    WriteFileBytes(Library(), "a libcurl of another build");

    TKavixCurlResource::DoCheckCURLResource();

    EXPECT_EQ(ReadFileBytes(Aside()), "a libcurl of another build");
    ExpectBuiltInLibrary();
    EXPECT_TRUE(Logged("canUpdate curl = True"));

    TKavixCurlResource::DoCheckCURLResource();

    EXPECT_FALSE(fs::exists(Aside()));
    EXPECT_TRUE(Logged("canUpdate curl = False"));
    EXPECT_TRUE(shown_.empty());
}

// What cannot be hashed is not the built-in library; a pipe would never finish hashing.
TEST_F(KavixCurlResource, TreatsAnUnreadableLibraryAsForeign) {
    const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> cases = {
        {"unreadable file",
         [](const fs::path& file) {
             WriteFileBytes(file, "foreign");
             fs::permissions(file, fs::perms::none);
         }},
        {"dangling link", [](const fs::path& file) { fs::create_symlink("nowhere", file); }},
        {"pipe", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); }},
    };
    for (const auto& [what, make] : cases) {
        SCOPED_TRACE(what);
        // Both names are cleared so that each case starts from only its own kind of library.
        fs::remove(Library());
        fs::remove(Aside());
        make(Library());

        TKavixCurlResource::DoCheckCURLResource();

        // fs::exists follows links, so a dangling link would not count; symlink_status looks at
        // the link itself.
        EXPECT_TRUE(fs::exists(fs::symlink_status(Aside())));
        ExpectBuiltInLibrary();
    }
    EXPECT_TRUE(shown_.empty());
}

TEST_F(KavixCurlResource, SaysSoWhenNoLibraryCanBePutInPlace) {
    // In each case one "Error" box is shown, an error is logged, no exception escapes, and the run
    // still logs Done.
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        // The program folder lies under a regular file: nothing can be created at all.
        {"folder under a file",
         [this] {
             WriteFileBytes(station_ / "blocker", "a file");
             // The executable's folder would lie under a regular file, so it cannot be created.
             SetExecutableFile(station_ / "blocker" / "bin" / "Pravelo");
         }},
        // Non-empty folders under both names: the library can neither be moved aside nor
        // replaced (the program itself still arrives).
        {"folders in the way",
         [this] {
             fs::create_directories(Library() / "inside");
             fs::create_directories(Aside() / "inside");
         }},
    };
    for (const auto& [what, prepare] : cases) {
        SCOPED_TRACE(what);
        test::CapturedLog log;
        shown_.clear();
        prepare();

        EXPECT_NO_THROW(TKavixCurlResource::DoCheckCURLResource());

        ASSERT_EQ(shown_.size(), 1u);
        EXPECT_EQ(shown_[0].title, "Error");
        EXPECT_EQ(shown_[0].text, "libcurl.dll not found !");
        EXPECT_FALSE(log.Errors().empty());
        EXPECT_EQ(log.Messages().back(), "TKavixCURLResource.DoCheckCURLResource : Done");
        // Points the check back at the station folder for the next case.
        SetExecutableFile(station_.Executable());
    }
}

// Root writes anywhere; without these capabilities the calling thread meets a folder's
// permissions as a user does. Capabilities belong to the thread, so only this one is affected.
class WithoutWriteOverride {
public:
    WithoutWriteOverride() {
        ::syscall(SYS_capget, &header_, saved_);
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        for (int capability : {CAP_DAC_OVERRIDE, CAP_FOWNER}) {
            // The capability number divided by 32 picks the struct, and the remainder picks the
            // bit within it.
            reduced[capability / 32].effective &= ~(1u << (capability % 32));
        }
        ::syscall(SYS_capset, &header_, reduced);
    }
    ~WithoutWriteOverride() { ::syscall(SYS_capset, &header_, saved_); }
    WithoutWriteOverride(const WithoutWriteOverride&) = delete;
    WithoutWriteOverride& operator=(const WithoutWriteOverride&) = delete;

private:
    // A pid of 0 addresses the calling thread.
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
};

// A truncated library kills the loader with SIGBUS. In a folder the user cannot write it can be
// neither moved aside nor replaced: it stays, and the loader takes the system's library.
TEST_F(KavixCurlResource, ADamagedCopyThatCannotBeReplacedIsNeverLoaded) {
    TKavixCurlResource::DoCheckCURLResource();
    const std::string whole = ReadFileBytes(Library());
    const std::string truncated = whole.substr(0, whole.size() / 2);
    WriteFileBytes(Library(), truncated);
    // With the folder read-only and the override dropped, the check can neither rename nor rewrite
    // the library.
    fs::permissions(station_.Folder(), fs::perms(0555));
    {
        const WithoutWriteOverride asAUser;
        TKavixCurlResource::DoCheckCURLResource();
    }
    // Write permission is given back so that the folder can be cleaned up.
    fs::permissions(station_.Folder(), fs::perms(0755));

    EXPECT_EQ(ReadFileBytes(Library()), truncated);
    EXPECT_FALSE(fs::exists(Aside()));
    EXPECT_THAT(
        log_.Errors(),
        testing::Contains(testing::HasSubstr(Library().string() + " is not the built-in library")));
    // The file is there, so no message box; the system's library serves instead.
    EXPECT_TRUE(shown_.empty());

    // Load skips the station copy on its MD5 mismatch, logs that, and takes a library from another
    // folder.
    const auto library = CurlLibrary::Load(CurlLibrary::StationCandidates());

    ASSERT_TRUE(library);
    EXPECT_NE(library->File().parent_path(), station_.Folder());
    EXPECT_THAT(library->Version(), testing::StartsWith("libcurl/"));
    EXPECT_TRUE(log_.Contains("CurlLibrary.Load : passed over " + Library().string() + ": MD5 "));
}

TEST(DeleteMatchingFiles, DeletesMatchingFilesOnly) {
    test::TempDir dir;
    WriteFileBytes(dir / "libcurl_.so.4", "1");
    WriteFileBytes(dir / "libcurl_.so.4.old", "2");
    WriteFileBytes(dir / "keep.txt", "3");
    fs::create_directories(dir / "libcurl_.so.dir");
    // A read-only file is still deleted, since deleting depends on the folder's permissions.
    fs::permissions(dir / "libcurl_.so.4", fs::perms::owner_read);

    // The pattern is matched by file name; matching regular files are deleted and a matching
    // folder is left. The result is true when something was deleted.
    EXPECT_TRUE(DeleteMatchingFiles((dir / "libcurl_.so.*").string()));
    EXPECT_FALSE(fs::exists(dir / "libcurl_.so.4"));
    EXPECT_FALSE(fs::exists(dir / "libcurl_.so.4.old"));
    EXPECT_TRUE(fs::exists(dir / "keep.txt"));
    EXPECT_TRUE(fs::is_directory(dir / "libcurl_.so.dir"));

    // Nothing (or only a folder) matching, and a folder that does not exist.
    EXPECT_FALSE(DeleteMatchingFiles((dir / "libcurl_.so.4").string()));
    EXPECT_FALSE(DeleteMatchingFiles((dir / "libcurl_.so.dir").string()));
    EXPECT_FALSE(DeleteMatchingFiles((dir / "missing" / "*").string()));
}

}  // namespace
}  // namespace mirun

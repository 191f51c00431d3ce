/*
 * Tests how CurlLibrary finds libcurl, using the real system library. A working copy in the
 * station folder wins. A missing or non-ELF copy falls back to the system file. Every refused
 * candidate is named in the error text. The shared instance loads once and logs the file it
 * loaded. StationFolder gives the folder that StationCandidates searches first, as the first test
 * shows.
 */
#include "ApplicationSupport/CurlLibrary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/CapturedLog.h"
#include "tests/support/StationFolder.h"

namespace mirun {
namespace {

namespace fs = std::filesystem;
using test::StationFolder;

// The system's libcurl file, as the loader finds it.
fs::path SystemLibrary() {
    // The loader finds the library by soname. canonical resolves symlinks, so the copy made from
    // this path is the library itself and not a link. On failure the test records an error and
    // gets an empty path, which its caller checks.
    std::string error;
    auto library = CurlLibrary::Open({"libcurl.so.4"}, error);
    if (!library) {
        ADD_FAILURE() << "no system libcurl: " << error;
        return {};
    }
    return fs::canonical(library->File());
}

// Confirms the entry points resolved and work. The URL is only set on the handle and never
// fetched.
void ExpectWorks(const CurlLibrary& library) {
    EXPECT_THAT(library.Version(), testing::StartsWith("libcurl/"));
    EXPECT_STREQ(library.EasyStrerror(CURLE_OK), "No error");
    CURL* handle = library.EasyInit();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(library.EasySetopt(handle, CURLOPT_URL, "http://127.0.0.1:1/"), CURLE_OK);
    curl_slist* headers = library.SlistAppend(nullptr, "Accept: application/json");
    EXPECT_NE(headers, nullptr);
    library.SlistFreeAll(headers);
    library.EasyCleanup(handle);
}

TEST(CurlLibrary, LoadsTheCopyBesideTheExecutable) {
    StationFolder station;
    const fs::path system = SystemLibrary();
    ASSERT_FALSE(system.empty());
    fs::copy_file(system, station / "libcurl.so.4");

    std::string error;
    auto library = CurlLibrary::Open(CurlLibrary::StationCandidates(), error);

    ASSERT_TRUE(library) << error;
    EXPECT_EQ(library->File(), station / "libcurl.so.4");
    ExpectWorks(*library);
}

TEST(CurlLibrary, FallsBackToTheSystemLibrary) {
    // No copy beside the executable, and a copy that is no library at all.
    for (bool brokenCopy : {false, true}) {
        SCOPED_TRACE(brokenCopy ? "broken copy" : "no copy");
        StationFolder station;
        // A file that is not a library must be skipped and not reported as fatal, so the system
        // copy still loads from outside the station folder.
        if (brokenCopy) {
            test::WriteFileBytes(station / "libcurl.so.4", "not an ELF file");
        }

        std::string error;
        auto library = CurlLibrary::Open(CurlLibrary::StationCandidates(), error);

        ASSERT_TRUE(library) << error;
        EXPECT_EQ(library->File().filename(), "libcurl.so.4");
        EXPECT_NE(library->File().parent_path(), station.Folder());
        ExpectWorks(*library);
    }
}

TEST(CurlLibrary, ReportsWhyNothingLoaded) {
    test::TempDir dir;
    const std::string missing = (dir / "libcurl.so.4").string();
    // A library without the curl entry points is refused as well.
    const std::vector<std::string> candidates = {missing, "libz.so.1"};

    std::string error;
    auto library = CurlLibrary::Open(candidates, error);

    // Open gives nothing, and the error explains both candidates: the missing path and the library
    // without curl_easy_init.
    EXPECT_FALSE(library);
    EXPECT_THAT(error, testing::HasSubstr(missing));
    EXPECT_THAT(error, testing::HasSubstr("libz.so.1: no curl_easy_init"));
}

TEST(CurlLibrary, SharedLibraryIsLoadedOnceAndLogged) {
    StationFolder station;
    test::CapturedLog log;

    // A second call must return the same pointer, and the log holds the load line with the file's
    // path and no errors.
    const CurlLibrary* shared = SharedCurlLibrary();

    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(SharedCurlLibrary(), shared);
    ExpectWorks(*shared);
    EXPECT_TRUE(log.Contains("CurlLibrary.Load : " + shared->File().string()));
    EXPECT_TRUE(log.Errors().empty());
}

}  // namespace
}  // namespace mirun

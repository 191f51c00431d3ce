#include "ApplicationSupport/http/CurlLibrary.h"

#include <string>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ApplicationSupport/crypto/WekEncryptionUtil.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/StationFolder.h"

namespace mirun {
namespace {

namespace fs = std::filesystem;
using test::StationFolder;

// The system's libcurl file, as the loader finds it.
fs::path SystemLibrary() {
    std::string error;
    auto library = CurlLibrary::Open({"libcurl.so.4"}, error);
    if (!library) {
        ADD_FAILURE() << "no system libcurl: " << error;
        return {};
    }
    return fs::canonical(library->File());
}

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

// The checksum the copy beside the executable must have, for one test.
class StationMD5 {
public:
    explicit StationMD5(std::string md5) { CurlLibrary::SetStationMD5(std::move(md5)); }
    ~StationMD5() { CurlLibrary::SetStationMD5({}); }
};

TEST(CurlLibrary, LoadsTheCopyBesideTheExecutable) {
    StationFolder station;
    const fs::path system = SystemLibrary();
    ASSERT_FALSE(system.empty());
    fs::copy_file(system, station / "libcurl.so.4");
    // Any letter case of the checksum does.
    const StationMD5 md5(FileMD5Hex(system.string()));

    std::string error;
    auto library = CurlLibrary::Open(CurlLibrary::StationCandidates(), error);

    ASSERT_TRUE(library) << error;
    EXPECT_EQ(library->File(), station / "libcurl.so.4");
    EXPECT_EQ(error, "");
    ExpectWorks(*library);
}

// A truncated copy maps pages past its end, and the loader dies of SIGBUS touching them: a copy
// that fails its check must never reach the loader, wherever it lies.
TEST(CurlLibrary, NeverLoadsACopyThatFailsItsCheck) {
    const fs::path system = SystemLibrary();
    ASSERT_FALSE(system.empty());
    const std::string whole = test::ReadFileBytes(system);
    const std::string systemMD5 = FileMD5Hex(system.string());
    const struct {
        const char* what;
        std::string copy;
        std::string md5;
        const char* logged;
    } cases[] = {
        {"truncated copy", whole.substr(0, whole.size() / 2), systemMD5, "not loaded"},
        {"another build", whole + "x", systemMD5, "not loaded"},
        // Without a checksum the copy is not even tried, however good it is.
        {"no checksum known", whole, "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StationFolder station;
        test::WriteFileBytes(station / "libcurl.so.4", c.copy);
        const StationMD5 md5(c.md5);
        test::CapturedLog log;

        auto library = CurlLibrary::Load(CurlLibrary::StationCandidates());

        ASSERT_TRUE(library);
        EXPECT_EQ(fs::canonical(library->File()), system);
        ExpectWorks(*library);
        if (c.logged != nullptr) {
            EXPECT_THAT(log.Errors(),
                        testing::ElementsAre(testing::AllOf(
                            testing::StartsWith("CurlLibrary.Load : passed over " +
                                                (station / "libcurl.so.4").string() + ": MD5 "),
                            testing::HasSubstr(c.logged))));
        } else {
            EXPECT_TRUE(log.Errors().empty());
        }
        EXPECT_TRUE(log.Contains("CurlLibrary.Load : " + library->File().string()));
    }
}

TEST(CurlLibrary, FallsBackToTheSystemLibrary) {
    // No copy beside the executable, and a copy that is no library at all.
    for (bool brokenCopy : {false, true}) {
        SCOPED_TRACE(brokenCopy ? "broken copy" : "no copy");
        StationFolder station;
        if (brokenCopy) {
            test::WriteFileBytes(station / "libcurl.so.4", "not an ELF file");
        }
        const StationMD5 md5(FileMD5Hex(SystemLibrary().string()));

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
    const std::vector<CurlCandidate> candidates = {missing, "libz.so.1"};

    std::string error;
    auto library = CurlLibrary::Open(candidates, error);

    EXPECT_FALSE(library);
    EXPECT_THAT(error, testing::HasSubstr(missing));
    EXPECT_THAT(error, testing::HasSubstr("libz.so.1: no curl_easy_init"));
}

TEST(CurlLibrary, SharedLibraryIsLoadedOnceAndLogged) {
    StationFolder station;
    test::CapturedLog log;

    const CurlLibrary* shared = SharedCurlLibrary();

    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(SharedCurlLibrary(), shared);
    ExpectWorks(*shared);
    EXPECT_TRUE(log.Contains("CurlLibrary.Load : " + shared->File().string()));
    EXPECT_TRUE(log.Errors().empty());
}

}  // namespace
}  // namespace mirun

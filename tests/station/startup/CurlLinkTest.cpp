#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace mirun {
namespace {

// The build folder is also the one two levels above this test program (<build>/tests/...).
std::filesystem::path BuildFolder() {
    if (const char* folder = std::getenv("MIRUN_TEST_BINARY_DIR"); folder != nullptr) {
        return folder;
    }
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
}

// libcurl is loaded at run time from beside the executable; a NEEDED entry would let the
// loader pick the system's copy first.
TEST(CurlLink, StationDoesNotLinkLibcurl) {
    const std::filesystem::path station = BuildFolder() / "station" / "Pravelo";
    ASSERT_TRUE(std::filesystem::is_regular_file(station)) << station << " is not built";

    QProcess readelf;
    readelf.start("readelf", {"-d", QString::fromStdString(station.string())});
    ASSERT_TRUE(readelf.waitForFinished(60000)) << "readelf did not finish";
    ASSERT_EQ(readelf.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(readelf.exitCode(), 0) << readelf.readAllStandardError().toStdString();

    int needed = 0;
    const QStringList lines = QString::fromUtf8(readelf.readAllStandardOutput()).split('\n');
    for (const QString& line : lines) {
        if (line.contains("(NEEDED)")) {
            ++needed;
            EXPECT_FALSE(line.contains("libcurl", Qt::CaseInsensitive)) << line.toStdString();
        }
    }
    // A binary without any NEEDED entry means the output was not what was read.
    EXPECT_GT(needed, 0);
}

}  // namespace
}  // namespace mirun

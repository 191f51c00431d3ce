// ZIP archives from downloads. Whatever the archive holds, nothing is written or made outside
// the folder, not even through the symbolic links that already sit in it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

#include "ApplicationSupport/files/ZipArchive.h"
#include "fuzz/FuzzFolder.h"

namespace {

namespace fs = std::filesystem;

constexpr char kOutsideText[] = "outside";

std::string Contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// root/out is extracted into; root/elsewhere and root/outside.txt are what links lead to.
void Prepare(const fs::path& root) {
    fs::remove_all(root / "out");
    fs::create_directories(root / "out" / "real");
    fs::create_directories(root / "elsewhere");
    std::ofstream(root / "outside.txt", std::ios::binary | std::ios::trunc) << kOutsideText;
    fs::create_directory_symlink(root / "elsewhere", root / "out" / "link");
    fs::create_directory_symlink(root / "elsewhere", root / "out" / "real" / "link");
    fs::create_directory_symlink("../../elsewhere", root / "out" / "real" / "up");
    fs::create_symlink(root / "outside.txt", root / "out" / "file");
}

bool OnlyWhatWasThere(const fs::path& root) {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(root)) {
        const auto name = entry.path().filename();
        if (name != "out" && name != "elsewhere" && name != "outside.txt") {
            return false;
        }
        ++count;
    }
    return count == 3 && fs::is_empty(root / "elsewhere") &&
           Contents(root / "outside.txt") == kOutsideText;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const mirun::fuzz::FuzzFolder folder;
    const fs::path& root = folder.Path();
    Prepare(root);
    const fs::path out = fs::canonical(root / "out");

    const mirun::ZipExtraction result = mirun::ExtractZipFromMemory(
        std::string_view(reinterpret_cast<const char*>(data), size), out);

    if (!OnlyWhatWasThere(root)) {
        __builtin_trap();
    }
    for (const auto& written : result.written) {
        std::error_code error;
        const fs::path real = fs::canonical(written, error);
        const auto [outEnd, realAt] =
            std::mismatch(out.begin(), out.end(), real.begin(), real.end());
        if (error || outEnd != out.end() || fs::is_symlink(written)) {
            __builtin_trap();
        }
    }
    return 0;
}

#pragma once

// A scratch folder for the fuzz targets that need files, made once per process in memory
// (/dev/shm) when it can be, and removed when the process ends.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace mirun::fuzz {

class FuzzFolder {
public:
    FuzzFolder() {
        std::error_code error;
        std::filesystem::path base = "/dev/shm";
        if (!std::filesystem::is_directory(base, error)) {
            base = std::filesystem::temp_directory_path();
        }
        std::string pattern = (base / "mirun-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        path_ = pattern;
    }
    ~FuzzFolder() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    FuzzFolder(const FuzzFolder&) = delete;
    FuzzFolder& operator=(const FuzzFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace mirun::fuzz

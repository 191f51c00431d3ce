#pragma once

#include <filesystem>
#include <string>

#include "tools/standin/TempDir.h"

namespace mirun::test {

// A temporary folder that stands in for the station's program folder: while it lives, every
// file "beside the executable" is derived from <folder>/Pravelo.
class StationFolder {
public:
    StationFolder();
    ~StationFolder();

    const std::filesystem::path& Folder() const { return dir_.Path(); }
    std::filesystem::path Executable() const { return dir_.Path() / "Pravelo"; }
    std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }

private:
    TempDir dir_;
    std::filesystem::path previous_;
};

}  // namespace mirun::test

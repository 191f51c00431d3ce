#pragma once

#include <filesystem>

namespace mirun {

// An advisory lock (flock) that writers of one file take around their read-modify-write, so
// two processes saving at once lose nothing. The file is replaced by a rename on every save,
// so the lock is taken on the file the path names once it is granted: a writer that renamed a
// new file in meanwhile is followed to it. A missing file is created empty with mode 0600.
// Throws std::system_error when the file cannot be opened; released when the object goes.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& file);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace mirun

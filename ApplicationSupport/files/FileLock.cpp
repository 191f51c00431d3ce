/*
 * Takes an exclusive flock on a file and holds its descriptor until destruction. Each round opens
 * the path, creating it if missing, and waits for the lock. It then checks that the locked
 * descriptor is still the file the path names; if not, it closes it and tries again, for at most
 * kMaxFollows rounds.
 */
#include "ApplicationSupport/files/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace mirun {
namespace {

// A file replaced this often while we wait is a fault, not a race to win.
constexpr int kMaxFollows = 1000;

[[noreturn]] void ThrowErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

FileLock::FileLock(const std::filesystem::path& file) {
    for (int follow = 0; follow < kMaxFollows; ++follow) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            ThrowErrno(errno, "cannot lock " + file.string());
        }
        int result = 0;
        do {
            // Only an interrupted wait is retried; any other failure closes the descriptor and
            // throws.
            result = ::flock(fd, LOCK_EX);
        } while (result != 0 && errno == EINTR);
        if (result != 0) {
            const int error = errno;
            ::close(fd);
            ThrowErrno(error, "cannot lock " + file.string());
        }
        struct stat held {};
        struct stat named {};
        // A failed stat, such as when the file was removed meanwhile, counts as replaced and
        // starts another round.
        if (::fstat(fd, &held) == 0 && ::stat(file.c_str(), &named) == 0 && SameFile(held, named)) {
            fd_ = fd;
            return;
        }
        ::close(fd);
    }
    ThrowErrno(EAGAIN, "cannot lock " + file.string() + ": replaced too often");
}

FileLock::~FileLock() {
    if (fd_ >= 0) {
        ::close(fd_);  // releases the lock
    }
}

}  // namespace mirun

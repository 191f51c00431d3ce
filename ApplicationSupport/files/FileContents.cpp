#include "ApplicationSupport/files/FileContents.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirun {
namespace {

// Takes errno by value before anything else can change it.
[[noreturn]] void ThrowErrno(int error, const char* what, const std::filesystem::path& file) {
    throw std::system_error(error, std::generic_category(),
                            std::string(what) + " " + file.string());
}

// Closes the descriptor and removes the temporary file unless the rename took it over.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::filesystem::path& target) {
        name_ = target.string() + ".XXXXXX";
        fd_ = ::mkostemp(name_.data(), O_CLOEXEC);
        if (fd_ < 0) {
            ThrowErrno(errno, "cannot create a temporary file for", target);
        }
    }
    ~TemporaryFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!committed_) {
            ::unlink(name_.c_str());
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int Descriptor() const { return fd_; }
    const std::string& Name() const { return name_; }
    int Close() {
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }
    void Committed() { committed_ = true; }

private:
    std::string name_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace

std::optional<std::string> ReadFileContents(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return std::nullopt;
        }
        ThrowErrno(errno, "cannot open", file);
    }
    std::string bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            ::close(fd);
            ThrowErrno(error, "cannot read", file);
        }
        if (count == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return bytes;
}

void ReplaceFileContents(const std::filesystem::path& file, std::string_view bytes) {
    TemporaryFile temporary(file);
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count =
            ::write(temporary.Descriptor(), bytes.data() + written, bytes.size() - written);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            ThrowErrno(errno, "cannot write", file);
        }
        written += static_cast<std::size_t>(count);
    }
    if (::fsync(temporary.Descriptor()) != 0) {
        ThrowErrno(errno, "cannot write", file);
    }
    if (temporary.Close() != 0) {
        ThrowErrno(errno, "cannot write", file);
    }
    if (::rename(temporary.Name().c_str(), file.c_str()) != 0) {
        ThrowErrno(errno, "cannot replace", file);
    }
    temporary.Committed();
}

}  // namespace mirun

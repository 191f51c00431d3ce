/*
 * Reads whole files and replaces them through StagedFile. A staged file is created beside the
 * target, or at a given path, and filled with Write or CopyFrom. Flush then sets its mode, fsyncs
 * it and closes it, and Commit renames it over the target and fsyncs the folder, so all writing
 * must come before Flush. Until the rename succeeds, the destructor unlinks the staged file, so an
 * exception leaves the target as it was. IsStagingNameOf recognises the names given here, so
 * leftovers of an interrupted save can be found.
 */
#include "ApplicationSupport/files/FileContents.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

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

constexpr int kStagingNameLength = 6;  // mkostemp's "XXXXXX"
// Marks a staged file as ours, so a start can clear what a killed save left without guessing.
constexpr std::string_view kStagingMark = "staged-";

// True only for exactly six alphanumeric characters, the shape mkostemp fills in.
bool IsStagingSuffix(std::string_view suffix) {
    return suffix.size() == kStagingNameLength &&
           std::all_of(suffix.begin(), suffix.end(),
                       [](unsigned char c) { return std::isalnum(c) != 0; });
}

// Loops because write may store fewer bytes than asked. An interrupted call is retried, and any
// other error throws.
void WriteAll(int fd, std::string_view bytes, const std::filesystem::path& file) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            ThrowErrno(errno, "cannot write", file);
        }
        written += static_cast<std::size_t>(count);
    }
}

}  // namespace

std::optional<std::string> ReadFileContents(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file, or a path through something that is not a folder, reads as nothing; any
        // other open failure throws.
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

void ReplaceFileContents(const std::filesystem::path& file, std::string_view bytes,
                         ReplacedFileMode mode) {
    // If any step throws, the StagedFile destructor removes the staged file and the target stays
    // untouched.
    StagedFile staged(file);
    staged.Write(bytes);
    staged.Flush(mode == ReplacedFileMode::Kept
                     ? ModeToKeep(file)
                     : std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    staged.Commit();
}

StagedFile::StagedFile(std::filesystem::path file, std::filesystem::path staging)
    : file_(std::move(file)), staging_(std::move(staging)) {
    if (staging_.empty()) {
        std::string name =
            file_.string() + "." + std::string(kStagingMark) + std::string(kStagingNameLength, 'X');
        fd_ = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd_ < 0) {
            ThrowErrno(errno, "cannot create a temporary file for", file_);
        }
        staging_ = name;
        return;
    }
    // A file or link left there by an earlier try goes; anything else makes the open fail.
    std::error_code ignored;
    const auto kind = std::filesystem::symlink_status(staging_, ignored).type();
    if (kind == std::filesystem::file_type::regular ||
        kind == std::filesystem::file_type::symlink) {
        std::filesystem::remove(staging_, ignored);
    }
    // O_EXCL with O_NOFOLLOW refuses any entry that reappeared since the removal, so the staged
    // file is always one this call created.
    fd_ = ::open(staging_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
        const int error = errno;
        const std::filesystem::path refused = std::exchange(staging_, {});  // not ours to remove
        ThrowErrno(error, "cannot create", refused);
    }
}

StagedFile::~StagedFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    // After a successful Commit the staged name no longer exists, so it is unlinked only when the
    // rename has not happened.
    if (!committed_ && !staging_.empty()) {
        ::unlink(staging_.c_str());
    }
}

void StagedFile::Write(std::string_view bytes) {
    WriteAll(fd_, bytes, staging_);
}

void StagedFile::CopyFrom(const std::filesystem::path& source) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        ThrowErrno(errno, "cannot open", source);
    }
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(in, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            ::close(in);
            ThrowErrno(error, "cannot read", source);
        }
        if (count == 0) {
            break;
        }
        try {
            WriteAll(fd_, std::string_view(buffer, static_cast<std::size_t>(count)), staging_);
        } catch (...) {
            ::close(in);
            throw;
        }
    }
    ::close(in);
}

void StagedFile::Flush(std::filesystem::perms mode) {
    // The mask passes only permission bits. The data is fsynced before close, so it is on disk
    // before Commit's rename.
    if (::fchmod(fd_, static_cast<mode_t>(mode & std::filesystem::perms::mask)) != 0 ||
        ::fsync(fd_) != 0) {
        ThrowErrno(errno, "cannot write", staging_);
    }
    const int result = ::close(fd_);
    // fd_ is cleared before the close result is checked, so neither a later Commit nor the
    // destructor closes it a second time.
    fd_ = -1;
    if (result != 0) {
        ThrowErrno(errno, "cannot write", staging_);
    }
}

void StagedFile::Commit() {
    if (fd_ >= 0) {
        // A Commit without a Flush keeps the target's current mode.
        Flush(ModeToKeep(file_));
    }
    if (::rename(staging_.c_str(), file_.c_str()) != 0) {
        ThrowErrno(errno, "cannot replace", file_);
    }
    // Set before the folder sync, so a failing sync does not make the destructor unlink anything.
    committed_ = true;
    SyncFolder(file_.parent_path());
}

std::filesystem::perms ModeToKeep(const std::filesystem::path& file) {
    struct stat status {};
    // stat follows links, so a symlinked target yields the mode of the file it points to.
    if (::stat(file.c_str(), &status) == 0) {
        return static_cast<std::filesystem::perms>(status.st_mode) & std::filesystem::perms::mask;
    }
    return std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
}

bool IsStagingNameOf(const std::filesystem::path& candidate, const std::filesystem::path& file) {
    const std::string name = candidate.filename().string();
    const std::string prefix = file.filename().string() + ".";
    // Parent folders are compared as written, so the candidate must be given the same way as the
    // file. For file "a.ini", "a.ini.staged-x7Q2pz" is a staging name and "a.ini.k3jz9q" matches
    // the older form, but "a.ini.backup" does not.
    if (candidate.parent_path() != file.parent_path() || !name.starts_with(prefix)) {
        return false;
    }
    const std::string_view suffix = std::string_view(name).substr(prefix.size());
    if (suffix.starts_with(kStagingMark)) {
        return IsStagingSuffix(suffix.substr(kStagingMark.size()));
    }
    // Earlier versions staged under "<file>.XXXXXX". A word such as "backup" is no leftover of
    // ours: such a name without a digit or a capital is kept, at the cost of a rare one kept too.
    return IsStagingSuffix(suffix) &&
           std::any_of(suffix.begin(), suffix.end(),
                       [](unsigned char c) { return std::isdigit(c) || std::isupper(c); });
}

void SyncFolder(const std::filesystem::path& folder) {
    // An empty folder, which parent_path gives for a bare file name, means the current folder.
    const std::filesystem::path path = folder.empty() ? "." : folder;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        ThrowErrno(errno, "cannot open", path);
    }
    const int result = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (result != 0) {
        ThrowErrno(error, "cannot flush", path);
    }
}

}  // namespace mirun

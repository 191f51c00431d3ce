/*
 * Extracts a libzip archive, opened read-only from memory or from a file, entry by entry into a
 * folder. ExtractAll resolves and opens the folder once. For each entry it checks the name, splits
 * it into components, and walks or makes the folders by descriptor with openat, never by path.
 * WriteEntry then streams the entry into a TemporaryFile beside its place and renames it over the
 * real name. A failing entry is recorded in failures and the loop moves on, so one bad entry never
 * stops the others.
 */
#include "ApplicationSupport/files/ZipArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include <zip.h>

namespace mirun {
namespace fs = std::filesystem;
namespace {

// The 0644 mode used when no ZipEntryMode is given.
constexpr auto kDefaultMode =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

// Discards rather than closes, so nothing is ever written back to the archive.
struct ZipDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipDiscard>;

std::string ZipErrorText(zip_error_t* error) {
    return zip_error_strerror(error);
}

// Builds a temporary zip_error_t from a bare code, as returned by zip_open or zip_fclose, to get
// its text.
std::string ZipErrorText(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// Reads errno when called, so it must come before any other call that may change errno.
std::string ErrnoText(const std::string& what) {
    return what + ": " + std::generic_category().message(errno);
}

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// A descriptor that closes itself.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { Reset(); }
    // The moved-from object is left at -1, so exactly one of the two closes the descriptor.
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            Reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Get() const { return fd_; }
    // Gives up ownership; the caller then has to close the descriptor.
    int Release() { return std::exchange(fd_, -1); }

private:
    void Reset() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }

    int fd_ = -1;
};

// O_NOFOLLOW makes openat fail with ELOOP on a symbolic link, and O_DIRECTORY with ENOTDIR on
// anything that is not a folder; OpenEntryFolder turns both into refusals.
Descriptor OpenFolderAt(int folderFd, const std::string& name) {
    return Descriptor(
        ::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Owns the temporary file until it is renamed into place; removes it on every other way out.
// Everything happens relative to the open folder, so no link is followed on the way.
class TemporaryFile {
public:
    // Names look like ".data.bin.4312.7": the pid keeps processes apart and the atomic counter
    // keeps threads apart. O_EXCL makes an existing name fail with EEXIST, and only that moves on
    // to the next counter value. Any other error, or 100 collisions, leaves fd_ at -1.
    TemporaryFile(int folderFd, const std::string& target) : folderFd_(folderFd) {
        static std::atomic<unsigned> counter{0};
        for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
            std::string name = "." + target + "." + std::to_string(::getpid()) + "." +
                               std::to_string(counter.fetch_add(1));
            fd_ = ::openat(folderFd, name.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd_ >= 0) {
                name_ = std::move(name);
            } else if (errno != EEXIST) {
                break;
            }
        }
    }
    // name_ is cleared only by a successful RenameTo, so any other way out unlinks the temporary
    // file.
    ~TemporaryFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!name_.empty()) {
            ::unlinkat(folderFd_, name_.c_str(), 0);
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int Fd() const { return fd_; }

    bool WriteAll(const char* data, std::size_t size) {
        while (size > 0) {
            // A partial write advances and loops and EINTR is retried; a zero return counts as
            // failure so the loop cannot spin for ever.
            ssize_t done = ::write(fd_, data, size);
            if (done < 0 && errno == EINTR) {
                continue;
            }
            if (done <= 0) {
                return false;
            }
            data += done;
            size -= static_cast<std::size_t>(done);
        }
        return true;
    }

    bool Close() {
        int fd = fd_;
        // fd_ is cleared before closing, so the destructor never closes the number again, even
        // when close fails.
        fd_ = -1;
        return ::close(fd) == 0;
    }

    // A link under the target name is replaced, never followed.
    bool RenameTo(const std::string& target) {
        if (::renameat(folderFd_, name_.c_str(), folderFd_, target.c_str()) != 0) {
            return false;
        }
        name_.clear();
        return true;
    }

private:
    int folderFd_;
    int fd_ = -1;
    std::string name_;
};

// Returns why the entry could not be written, or nothing.
std::string WriteEntry(zip_t* archive, zip_uint64_t index, int folderFd, const fs::path& target,
                       fs::perms mode) {
    zip_file_t* entry = zip_fopen_index(archive, index, 0);
    if (entry == nullptr) {
        return "cannot open the entry: " + ZipErrorText(zip_get_error(archive));
    }
    // Closes the entry on every early return; it is released before the explicit zip_fclose below
    // so it is never closed twice.
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> entryOwner(entry, zip_fclose);

    const std::string name = target.filename().string();
    TemporaryFile file(folderFd, name);
    if (file.Fd() < 0) {
        return ErrnoText("cannot create a file in " + target.parent_path().string());
    }
    std::string buffer(64 * 1024, '\0');
    for (;;) {
        // Returns the bytes read, 0 at the entry's end and -1 on a read error.
        zip_int64_t count = zip_fread(entry, buffer.data(), buffer.size());
        if (count < 0) {
            return "cannot read the entry: " + ZipErrorText(zip_file_get_error(entry));
        }
        if (count == 0) {
            break;
        }
        if (!file.WriteAll(buffer.data(), static_cast<std::size_t>(count))) {
            return ErrnoText("cannot write " + target.string());
        }
    }
    // The checksum is only known to be right once the entry has been read to its end.
    if (int code = zip_fclose(entryOwner.release()); code != 0) {
        return "damaged entry: " + ZipErrorText(code);
    }
    // The final mode replaces the temporary 0600 and the data is flushed to disk before the
    // rename, so the file appears under its name already complete and with its mode.
    if (::fchmod(file.Fd(), static_cast<mode_t>(mode)) != 0 || ::fsync(file.Fd()) != 0) {
        return ErrnoText("cannot finish " + target.string());
    }
    if (!file.Close()) {
        return ErrnoText("cannot write " + target.string());
    }
    // Only the file name is used, relative to the folder descriptor, so the parent path is never
    // resolved again.
    if (!file.RenameTo(name)) {
        return ErrnoText("cannot replace " + target.string());
    }
    return {};
}

// The components of an entry name below the folder, "." and empty ones left out; a name whose
// last component is empty or "." names a folder.
struct EntryPath {
    std::vector<std::string> folders;
    std::string file;  // empty for a folder entry
};

// Only '/' splits; a backslash stays inside a component. For example, "a/./b//c.txt" gives folders
// {a, b} and file "c.txt", while "a/b/" gives folders {a, b} and an empty file.
EntryPath SplitEntryName(std::string_view name) {
    EntryPath path;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = name.find('/', start);
        // When end is npos, the length wraps around, but substr clamps it to the rest of the name.
        const std::string_view part = name.substr(start, end - start);
        if (end == std::string_view::npos) {
            if (!part.empty() && part != ".") {
                path.file = part;
            }
            return path;
        }
        if (!part.empty() && part != ".") {
            path.folders.emplace_back(part);
        }
        start = end + 1;
    }
}

// Opens each folder of the path below the base, making those that are missing. Every
// component is checked before anything is made below it, and none is followed when it is a
// symbolic link: a link already in the folder cannot carry an entry somewhere else.
// Returns why the folder cannot be used, or nothing.
std::string OpenEntryFolder(int baseFd, const fs::path& base,
                            const std::vector<std::string>& folders, Descriptor& result) {
    // A duplicate, so replacing or closing current never closes the caller's base descriptor.
    Descriptor current(::dup(baseFd));
    if (current.Get() < 0) {
        return ErrnoText("cannot use the folder " + base.string());
    }
    fs::path reached = base;
    for (const auto& part : folders) {
        reached /= part;
        Descriptor next = OpenFolderAt(current.Get(), part);
        if (next.Get() < 0 && errno == ENOENT) {
            // mkdirat's mode is reduced by the umask. EEXIST means the folder appeared since the
            // open failed, so it is opened again; if a link appeared instead, that second open is
            // refused below.
            if (::mkdirat(current.Get(), part.c_str(), 0777) != 0 && errno != EEXIST) {
                return ErrnoText("cannot make the folder " + reached.string());
            }
            next = OpenFolderAt(current.Get(), part);
        }
        if (next.Get() < 0) {
            if (errno == ELOOP || errno == ENOTDIR) {
                return "refused: " + reached.string() + " is a link or not a folder";
            }
            return ErrnoText("cannot open the folder " + reached.string());
        }
        // Move assignment closes the folder just left.
        current = std::move(next);
    }
    result = std::move(current);
    return {};
}

ZipExtraction ExtractAll(zip_t* archive, const fs::path& folder, const ZipEntryMode& mode) {
    ZipExtraction result;
    std::error_code error;
    fs::create_directories(folder, error);
    // canonical runs only if the folder could be made; links in the folder's own path are resolved
    // here, and the protections apply below it.
    fs::path base = error ? fs::path() : fs::canonical(folder, error);
    if (error) {
        result.error = "cannot use the folder " + folder.string() + ": " + error.message();
        return result;
    }
    Descriptor baseFd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (baseFd.Get() < 0) {
        result.error = ErrnoText("cannot use the folder " + base.string());
        return result;
    }

    // A negative count, on error, runs no iteration.
    zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t index = 0; index < count; ++index) {
        const char* rawName = zip_get_name(archive, static_cast<zip_uint64_t>(index), 0);
        if (rawName == nullptr) {
            // An entry without a readable name is reported by its index, such as "#3".
            result.failures.push_back({"#" + std::to_string(index),
                                       "unreadable name: " + ZipErrorText(zip_get_error(archive))});
            continue;
        }
        std::string name = rawName;
        if (!IsSafeZipEntryName(name)) {
            result.failures.push_back({name, "refused: the name leads outside the folder"});
            continue;
        }
        // Folder entries still go through OpenEntryFolder below, so empty folders are made too.
        const EntryPath path = SplitEntryName(name);
        Descriptor entryFolder;
        if (std::string why = OpenEntryFolder(baseFd.Get(), base, path.folders, entryFolder);
            !why.empty()) {
            result.failures.push_back({name, why});
            continue;
        }
        if (path.file.empty()) {
            continue;
        }
        // The full path only serves the result and the messages; writing goes through
        // entryFolder's descriptor.
        fs::path target = base;
        for (const auto& part : path.folders) {
            target /= part;
        }
        target /= path.file;
        // The callback gets the raw entry name and is called once per file entry.
        fs::perms entryMode = mode ? mode(name) : kDefaultMode;
        if (std::string why = WriteEntry(archive, static_cast<zip_uint64_t>(index),
                                         entryFolder.Get(), target, entryMode);
            !why.empty()) {
            result.failures.push_back({name, why});
            continue;
        }
        // Recorded only after the rename put the file in place.
        result.written.push_back(target);
    }
    return result;
}

}  // namespace

bool IsSafeZipEntryName(std::string_view name) {
    // A NUL inside the view would cut the name short once it reached a C call.
    if (name.empty() || IsSeparator(name.front()) || name.find('\0') != std::string_view::npos) {
        return false;
    }
    // Rejects a drive prefix such as "C:x" even without a separator after it.
    if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') {
        return false;
    }
    std::size_t start = 0;
    // The <= also checks the part after the last separator. Tracing "a\..\b": "a", then "..",
    // which refuses. For "a/b": "a" at 0, "b" at 2, then start 4 ends the loop.
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !IsSeparator(name[end])) {
            ++end;
        }
        if (name.substr(start, end - start) == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

ZipExtraction ExtractZipFromMemory(std::string_view archive, const fs::path& folder,
                                   const ZipEntryMode& mode) {
    ZipExtraction result;
    // Empty data is refused before libzip sees it.
    if (archive.empty()) {
        result.error = "not a ZIP archive: no data";
        return result;
    }
    zip_error_t error;
    zip_error_init(&error);
    // A freep of 0 keeps libzip from freeing the buffer; the caller's data outlives the handle,
    // since extraction ends before this function returns.
    zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
    if (source == nullptr) {
        result.error = "cannot read the archive: " + ZipErrorText(&error);
        zip_error_fini(&error);
        return result;
    }
    ZipHandle handle(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!handle) {
        // When opening fails, the source still belongs to the caller; once it succeeds, the handle
        // owns it.
        zip_source_free(source);
        result.error = "cannot read the archive: " + ZipErrorText(&error);
        zip_error_fini(&error);
        return result;
    }
    zip_error_fini(&error);
    return ExtractAll(handle.get(), folder, mode);
}

ZipExtraction ExtractZipFile(const fs::path& archive, const fs::path& folder,
                             const ZipEntryMode& mode) {
    ZipExtraction result;
    int code = 0;
    // code receives the libzip error only when opening fails.
    ZipHandle handle(zip_open(archive.c_str(), ZIP_RDONLY, &code));
    if (!handle) {
        result.error = "cannot read the archive " + archive.string() + ": " + ZipErrorText(code);
        return result;
    }
    return ExtractAll(handle.get(), folder, mode);
}

}  // namespace mirun

/*
 * Extracts the entries of a ZIP archive, read from memory or from a file through libzip, into a
 * folder. Both entry points open the archive read-only and pass it to ExtractAll. ExtractAll
 * checks each name with IsSafeZipEntryName, creates and resolves the entry's parent folder, and
 * refuses the entry unless that real folder lies inside the resolved target folder. WriteEntry
 * then streams the entry into a TemporaryFile beside the target, sets its mode, syncs it and
 * renames it over the target. Problems with single entries are collected and never stop the loop;
 * only an unreadable archive or an unusable folder sets the overall error.
 */
#include "ApplicationSupport/ZipArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include <zip.h>

namespace mirun {
namespace fs = std::filesystem;
namespace {

// Owner read-write, group and others read-only; used when the caller gives no ZipEntryMode.
constexpr auto kDefaultMode =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

// Lets a unique_ptr close an archive that was opened read-only; zip_discard closes it without
// writing anything back.
struct ZipDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipDiscard>;

std::string ZipErrorText(zip_error_t* error) {
    return zip_error_strerror(error);
}

std::string ZipErrorText(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

std::string ErrnoText(const std::string& what) {
    return what + ": " + std::generic_category().message(errno);
}

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// Compares whole path components, so base /a/b contains /a/b/c but not /a/bc; both paths must
// already be canonical for the check to reflect the disk.
bool IsInside(const fs::path& path, const fs::path& base) {
    auto [baseEnd, pathAt] = std::mismatch(base.begin(), base.end(), path.begin(), path.end());
    return baseEnd == base.end();
}

// Owns the temporary file until it is renamed into place; removes it on every other way out.
class TemporaryFile {
  public:
    // The pattern is a hidden name beside the target, such as .f.txt.XXXXXX for f.txt, so the
    // later rename stays within one folder; on failure fd_ stays negative and path_ stays empty.
    explicit TemporaryFile(const fs::path& target) {
        std::string pattern =
            (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
        fd_ = ::mkstemp(pattern.data());
        if (fd_ >= 0) {
            path_ = pattern;
        }
    }
    ~TemporaryFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!path_.empty()) {
            ::unlink(path_.c_str());
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int Fd() const { return fd_; }

    // Loops over short writes and retries on EINTR; a write that returns 0 counts as a failure, so
    // the loop cannot spin.
    bool WriteAll(const char* data, std::size_t size) {
        while (size > 0) {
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

    // fd_ is cleared before the close, so the destructor never closes the descriptor a second
    // time, whatever close returns.
    bool Close() {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

    // Clearing path_ on success stops the destructor from unlinking the file that now stands under
    // the target name; rename replaces a symbolic link at the target instead of writing through
    // it.
    bool RenameTo(const fs::path& target) {
        if (::rename(path_.c_str(), target.c_str()) != 0) {
            return false;
        }
        path_.clear();
        return true;
    }

  private:
    int fd_ = -1;
    std::string path_;
};

// Returns why the entry could not be written, or nothing.
std::string WriteEntry(zip_t* archive, zip_uint64_t index, const fs::path& target, fs::perms mode) {
    zip_file_t* entry = zip_fopen_index(archive, index, 0);
    if (entry == nullptr) {
        return "cannot open the entry: " + ZipErrorText(zip_get_error(archive));
    }
    // Closes the entry on every early return; it is released below when the result of the close is
    // needed.
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> entryOwner(entry, zip_fclose);

    TemporaryFile file(target);
    if (file.Fd() < 0) {
        return ErrnoText("cannot create a file in " + target.parent_path().string());
    }
    std::string buffer(64 * 1024, '\0');
    for (;;) {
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
    // Mode and data are settled on the temporary file before the rename, so the target name never
    // shows a file with the wrong permissions or unsynced contents.
    if (::fchmod(file.Fd(), static_cast<mode_t>(mode)) != 0 || ::fsync(file.Fd()) != 0) {
        return ErrnoText("cannot finish " + target.string());
    }
    if (!file.Close()) {
        return ErrnoText("cannot write " + target.string());
    }
    if (!file.RenameTo(target)) {
        return ErrnoText("cannot replace " + target.string());
    }
    return {};
}

ZipExtraction ExtractAll(zip_t* archive, const fs::path& folder, const ZipEntryMode& mode) {
    ZipExtraction result;
    std::error_code error;
    fs::create_directories(folder, error);
    // The folder is created first and then resolved to its real path; each entry's resolved parent
    // is compared with this base.
    fs::path base = error ? fs::path() : fs::canonical(folder, error);
    if (error) {
        result.error = "cannot use the folder " + folder.string() + ": " + error.message();
        return result;
    }

    zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t index = 0; index < count; ++index) {
        const char* rawName = zip_get_name(archive, static_cast<zip_uint64_t>(index), 0);
        if (rawName == nullptr) {
            result.failures.push_back({"#" + std::to_string(index),
                                       "unreadable name: " + ZipErrorText(zip_get_error(archive))});
            continue;
        }
        std::string name = rawName;
        if (!IsSafeZipEntryName(name)) {
            result.failures.push_back({name, "refused: the name leads outside the folder"});
            continue;
        }
        fs::path target = (base / name).lexically_normal();
        // A trailing separator, or a name that normalises to a folder, marks a folder entry: dir/.
        // becomes dir/, whose filename is empty.
        bool isFolder = IsSeparator(name.back()) || target.filename().empty();
        fs::path parent = isFolder ? target : target.parent_path();

        // A symbolic link already in the folder must not carry an entry somewhere else.
        fs::create_directories(parent, error);
        // canonical resolves symbolic links along the parent, which is why the check below uses
        // realParent and not target.
        fs::path realParent = error ? fs::path() : fs::canonical(parent, error);
        if (error) {
            result.failures.push_back(
                {name, "cannot make the folder " + parent.string() + ": " + error.message()});
            continue;
        }
        if (!IsInside(realParent, base)) {
            result.failures.push_back({name, "refused: the path leads outside the folder"});
            continue;
        }
        // A folder entry was already created by the step above and needs nothing more once it is
        // found inside the base.
        if (isFolder) {
            continue;
        }
        // The file is written under the resolved parent that passed the check, not under the
        // unresolved path.
        target = realParent / target.filename();
        fs::perms entryMode = mode ? mode(name) : kDefaultMode;
        if (std::string why =
                WriteEntry(archive, static_cast<zip_uint64_t>(index), target, entryMode);
            !why.empty()) {
            result.failures.push_back({name, why});
            continue;
        }
        result.written.push_back(target);
    }
    return result;
}

}  // namespace

bool IsSafeZipEntryName(std::string_view name) {
    // An empty name, a leading separator or an embedded NUL is refused before the component scan.
    if (name.empty() || IsSeparator(name.front()) || name.find('\0') != std::string_view::npos) {
        return false;
    }
    // A drive prefix such as C: is refused even when no separator follows it.
    if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') {
        return false;
    }
    std::size_t start = 0;
    // Letting start run up to name.size() also checks the last component: a/../b splits into a, ..
    // and b, and the .. refuses it, while a..b passes as one component.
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
    // An empty buffer is refused here, with its own message, before libzip sees it.
    if (archive.empty()) {
        result.error = "not a ZIP archive: no data";
        return result;
    }
    zip_error_t error;
    zip_error_init(&error);
    // With freep set to 0, libzip does not take ownership of the bytes, so archive must outlive
    // the handle, which it does because extraction ends inside this call.
    zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
    if (source == nullptr) {
        result.error = "cannot read the archive: " + ZipErrorText(&error);
        zip_error_fini(&error);
        return result;
    }
    ZipHandle handle(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!handle) {
        // After a failed open the source still belongs to the caller and is freed here; after a
        // successful open the archive handle owns it.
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
    ZipHandle handle(zip_open(archive.c_str(), ZIP_RDONLY, &code));
    if (!handle) {
        result.error = "cannot read the archive " + archive.string() + ": " + ZipErrorText(code);
        return result;
    }
    return ExtractAll(handle.get(), folder, mode);
}

}  // namespace mirun

#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mirun {

inline constexpr std::string_view Utf8ByteOrderMark = "\xEF\xBB\xBF";

// The whole file as bytes; nothing when it does not exist. Throws std::system_error when it
// exists but cannot be read.
std::optional<std::string> ReadFileContents(const std::filesystem::path& file);

// The mode of a replaced file: 0600 whatever it had (a file of tokens or secrets is for this
// user only), or the one it had (0600 for a new file).
enum class ReplacedFileMode { Private, Kept };

// Replaces the file with bytes through a StagedFile, so a crash leaves either the old or the
// new file, never a half-written one. Throws std::system_error and leaves the old file as it
// was when the write fails.
void ReplaceFileContents(const std::filesystem::path& file, std::string_view bytes,
                         ReplacedFileMode mode = ReplacedFileMode::Private);

// The new version of a file, written beside it and flushed to disk before one rename puts it
// in place: at every moment the path holds the old file or the new one, whole. Until then it
// is removed again when the object goes. Errors raise std::system_error naming the file.
class StagedFile {
public:
    // Staged under `staging` (replacing a file left there) when given, else under a fresh
    // name, "<file>.staged-XXXXXX" (see IsStagingNameOf).
    explicit StagedFile(std::filesystem::path file, std::filesystem::path staging = {});
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    void Write(std::string_view bytes);
    void CopyFrom(const std::filesystem::path& source);
    // Gives the bytes the mode and flushes them to disk; nothing more may be written.
    void Flush(std::filesystem::perms mode);
    // Renames the flushed file into place and flushes the folder.
    void Commit();

private:
    std::filesystem::path file_;
    std::filesystem::path staging_;
    int fd_ = -1;
    bool committed_ = false;
};

// The mode a replaced file keeps: its own, or 0600 when there is none yet.
std::filesystem::perms ModeToKeep(const std::filesystem::path& file);
// True for a name StagedFile gives a staged version of file (a leftover when no one writes).
bool IsStagingNameOf(const std::filesystem::path& candidate, const std::filesystem::path& file);
// Flushes a folder's entries (a rename or a new name in it) to disk.
void SyncFolder(const std::filesystem::path& folder);

}  // namespace mirun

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

// Replaces the file with bytes through a temporary file in the same folder and a rename, so a
// crash leaves either the old or the new file, never a half-written one. The file gets mode
// 0600: settings and tokens are for this user only. Throws std::system_error and leaves the
// old file as it was when the write fails.
void ReplaceFileContents(const std::filesystem::path& file, std::string_view bytes);

}  // namespace mirun

#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace mirun {

// An INI file with the semantics of the Windows profile files the station was made for. Every
// call reads (and every write rewrites) the file itself: nothing is kept in memory, so a value
// written is in the file at once and a change made by hand is seen by the next read.
//
// Section and key names are compared without regard to ASCII case, and blanks around them are
// ignored; the first of duplicate sections or keys wins. Values are trimmed of blanks on
// reading. Lines that are neither a section header nor a key line are kept as they are. The
// file is written in UTF-8 without byte-order mark, each line ending with CR LF; LF alone is
// accepted on reading. A write changes no other key: what every other key reads stays the same,
// even while another process writes the file (a FileLock spans each write's read and rewrite).
// The file keeps its mode; one a write creates gets 0600.
class IniFile {
public:
    explicit IniFile(std::filesystem::path file);

    const std::filesystem::path& FileName() const { return file_; }

    // The value of key in section, or defaultValue when the file, section or key is absent.
    // Throws std::system_error when the file exists but cannot be read.
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue = {}) const;

    // Replaces the first occurrence of key in section, or adds it at the end of the section,
    // or appends the section to the file. Throws std::invalid_argument for names or values
    // that would break the file's structure, std::system_error when the file cannot be
    // written (the old file then stays as it was).
    void WriteString(std::string_view section, std::string_view key, std::string_view value);

    // The checks WriteString applies, for callers that must refuse a name before doing
    // anything else with it.
    static void CheckSectionName(std::string_view section);
    static void CheckKey(std::string_view key);
    static void CheckValue(std::string_view value);

private:
    std::filesystem::path file_;
};

}  // namespace mirun

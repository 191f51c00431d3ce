/*
 * Reads and rewrites an INI file as a plain vector of lines, with no parsed model. SplitLines cuts
 * the text, SectionOf and KeyLineOf classify each line, and FindSection and FindKey find the first
 * match by case-folded name; the line index found is then read or replaced. WriteString checks the
 * names and value first, so the line it writes parses back as the same key. It then holds a
 * FileLock across its read, edit and rewrite, and joins every line with CR LF. ReadString trims
 * the names before searching but checks nothing.
 */
#include "ApplicationSupport/settings/IniFile.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <vector>

#include "ApplicationSupport/files/FileContents.h"
#include "ApplicationSupport/files/FileLock.h"

namespace mirun {
namespace {

constexpr std::string_view lineBreak = "\r\n";

// Only space and tab count as blanks; any other character, such as a form feed, stays part of a
// name or value.
std::string_view Trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// ASCII-only folding: bytes outside 'A'..'Z', including every byte above 0x7F, compare exactly.
char FoldCase(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return FoldCase(x) == FoldCase(y);
           });
}

bool HasAnyOf(std::string_view text, std::string_view characters) {
    return text.find_first_of(characters) != std::string_view::npos;
}

// NUL cannot sit in a string literal's find_first_of set, so it is tested on its own.
bool HasLineBreakOrNul(std::string_view text) {
    return HasAnyOf(text, "\r\n") || text.find('\0') != std::string_view::npos;
}

// One leading byte-order mark is dropped. A final line break adds no empty line: "a\r\nb\r\n"
// gives ["a", "b"], while "a\n\nb" gives ["a", "", "b"]. A CR that is not last on its line stays
// in it.
std::vector<std::string> SplitLines(std::string_view text) {
    if (text.substr(0, Utf8ByteOrderMark.size()) == Utf8ByteOrderMark) {
        text.remove_prefix(Utf8ByteOrderMark.size());
    }
    std::vector<std::string> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.emplace_back(line);
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The section name of a header line "[name]", or nothing for any other line.
std::optional<std::string_view> SectionOf(std::string_view line) {
    line = Trim(line);
    if (line.empty() || line.front() != '[') {
        return std::nullopt;
    }
    // The last ']' closes the name and text after it is ignored: "[ net ] x" names "net", "[a]b]"
    // names "a]b", and "[]" gives an empty name.
    const auto close = line.rfind(']');
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    return Trim(line.substr(1, close - 1));
}

struct KeyLine {
    std::string_view key;
    std::string_view value;
};

std::optional<KeyLine> KeyLineOf(std::string_view line) {
    // Headers are ruled out first, so "[a=b]" is a section, not a key.
    if (SectionOf(line)) {
        return std::nullopt;
    }
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) {
        return std::nullopt;
    }
    // Split at the first '=', so a value may hold more: "url = a=b" gives key "url" and value
    // "a=b". A line "k=" is a key with an empty value.
    return KeyLine{Trim(line.substr(0, equals)), Trim(line.substr(equals + 1))};
}

// Where a section's lines are: [header, end) with end the next header or the end of the file.
struct SectionRange {
    std::size_t header = 0;
    std::size_t end = 0;
};

std::optional<SectionRange> FindSection(const std::vector<std::string>& lines,
                                        std::string_view section) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto name = SectionOf(lines[i]);
        if (name && SameName(*name, section)) {
            // The range ends at the next header of any name, and the search returns the first
            // match, so a later section with the same name is never read or written.
            std::size_t end = i + 1;
            while (end < lines.size() && !SectionOf(lines[end])) {
                ++end;
            }
            return SectionRange{i, end};
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> FindKey(const std::vector<std::string>& lines, SectionRange range,
                                   std::string_view key) {
    // Only lines between this header and the next are searched, and the first matching key wins.
    for (std::size_t i = range.header + 1; i < range.end; ++i) {
        const auto entry = KeyLineOf(lines[i]);
        if (entry && SameName(entry->key, key)) {
            return i;
        }
    }
    return std::nullopt;
}

}  // namespace

IniFile::IniFile(std::filesystem::path file) : file_(std::move(file)) {}

void IniFile::CheckSectionName(std::string_view section) {
    const auto name = Trim(section);
    // Checked on the trimmed name because that is what is written and searched; a line break would
    // split the header line.
    if (name.empty() || HasAnyOf(name, "]") || HasLineBreakOrNul(name)) {
        throw std::invalid_argument("Invalid INI section name: \"" + std::string(section) + "\"");
    }
}

void IniFile::CheckKey(std::string_view key) {
    const auto name = Trim(key);
    // '=' would end the key early on reading, and a leading '[' could make the line read as a
    // header once its value holds ']'.
    if (name.empty() || name.front() == '[' || HasAnyOf(name, "=") || HasLineBreakOrNul(name)) {
        throw std::invalid_argument("Invalid INI key: \"" + std::string(key) + "\"");
    }
}

void IniFile::CheckValue(std::string_view value) {
    // Only line structure is guarded: blanks are allowed but reading trims them, so " x " reads
    // back as "x".
    if (HasLineBreakOrNul(value)) {
        throw std::invalid_argument("Invalid INI value: line breaks and NUL are not allowed");
    }
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const {
    const auto contents = ReadFileContents(file_);
    if (!contents) {
        return std::string(defaultValue);
    }
    const auto lines = SplitLines(*contents);
    // Names are trimmed to match how WriteString stores them; they are not validated here.
    const auto range = FindSection(lines, Trim(section));
    if (!range) {
        return std::string(defaultValue);
    }
    const auto index = FindKey(lines, *range, Trim(key));
    if (!index) {
        return std::string(defaultValue);
    }
    // KeyLineOf cannot fail here, because FindKey returns only a line it parsed as a key.
    return std::string(KeyLineOf(lines[*index])->value);
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    CheckSectionName(section);
    CheckKey(key);
    CheckValue(value);
    const auto sectionName = Trim(section);
    const auto keyName = Trim(key);
    // Section and key are stored trimmed, the value as given.
    std::string entry = std::string(keyName) + "=" + std::string(value);

    // Another process saving at once would otherwise write its copy over this change.
    const FileLock lock(file_);
    // A missing file starts from no lines, so the write creates it holding just the new section.
    auto lines = SplitLines(ReadFileContents(file_).value_or(std::string()));
    if (const auto range = FindSection(lines, sectionName)) {
        if (const auto index = FindKey(lines, *range, keyName)) {
            // Replaced in place, so the line keeps its position and every other line, comments
            // included, stays as it was.
            lines[*index] = std::move(entry);
        } else {
            // After the section's last non-blank line, so blank separators stay before the next.
            std::size_t at = range->end;
            // With ["[a]", "k=1", "", "[b]"] the range is [0, 4); at steps from 3 back over the
            // blank line to 2, and the entry lands between "k=1" and the blank line.
            while (at > range->header + 1 && Trim(lines[at - 1]).empty()) {
                --at;
            }
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
        }
    } else {
        // A new section is appended with no blank line before it.
        lines.push_back("[" + std::string(sectionName) + "]");
        lines.push_back(std::move(entry));
    }

    // Reading drops one byte-order mark: when the first line starts with another, one goes back
    // in front of it, or the next read would see that line as something else.
    std::string contents;
    if (!lines.empty() && lines.front().starts_with(Utf8ByteOrderMark)) {
        contents = Utf8ByteOrderMark;
    }
    // Every line, the last included, gets CR LF, so the file always ends with a line break.
    for (const auto& line : lines) {
        contents += line;
        contents += lineBreak;
    }
    // ReplacedFileMode::Kept carries over the existing file's mode.
    ReplaceFileContents(file_, contents, ReplacedFileMode::Kept);
}

}  // namespace mirun

// The settings file, which anyone may edit by hand. Whatever it holds, writing one key changes
// what no other key reads, and the key written reads back as written.
//
// Input: the section, key and value to write (FuzzedDataProvider strings), then the file.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "ApplicationSupport/settings/IniFile.h"
#include "fuzz/FuzzFolder.h"

namespace {

// A name as the file compares it: without blanks around it, ASCII letters in lower case.
std::string Folded(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    std::string folded(text.substr(first, text.find_last_not_of(" \t") - first + 1));
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return folded;
}

// Every name the file might hold: what stands in brackets, and what stands before "=".
void CollectNames(std::string_view text, std::set<std::string>& sections,
                  std::set<std::string>& keys) {
    constexpr std::size_t kMostNames = 8;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = text.substr(start, end - start);
        if (const auto open = line.find('['); open != std::string_view::npos) {
            const auto close = line.rfind(']');
            if (close != std::string_view::npos && close > open && sections.size() < kMostNames) {
                sections.insert(std::string(line.substr(open + 1, close - open - 1)));
            }
        }
        if (const auto equals = line.find('='); equals != std::string_view::npos) {
            if (keys.size() < kMostNames) {
                keys.insert(std::string(line.substr(0, equals)));
            }
        }
        start = end + 1;
    }
}

using Readings = std::map<std::pair<std::string, std::string>, std::string>;

Readings ReadAll(const mirun::IniFile& ini, const std::set<std::string>& sections,
                 const std::set<std::string>& keys) {
    Readings readings;
    for (const auto& section : sections) {
        for (const auto& key : keys) {
            readings[{section, key}] = ini.ReadString(section, key,
                                                      "\x01"
                                                      "absent");
        }
    }
    return readings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const mirun::fuzz::FuzzFolder folder;
    FuzzedDataProvider input(data, size);
    const std::string section = input.ConsumeRandomLengthString(32);
    const std::string key = input.ConsumeRandomLengthString(32);
    const std::string value = input.ConsumeRandomLengthString(32);
    const std::string contents = input.ConsumeRemainingBytesAsString();

    try {
        mirun::IniFile::CheckSectionName(section);
        mirun::IniFile::CheckKey(key);
        mirun::IniFile::CheckValue(value);
    } catch (const std::invalid_argument&) {
        return 0;
    }
    const std::filesystem::path file = folder.Path() / "settings.ini";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << contents;
    const mirun::IniFile ini(file);

    std::set<std::string> sections{section};
    std::set<std::string> keys{key};
    CollectNames(contents, sections, keys);
    const Readings before = ReadAll(ini, sections, keys);

    mirun::IniFile(file).WriteString(section, key, value);

    const Readings after = ReadAll(ini, sections, keys);
    // What the value reads as in a file of its own.
    const std::filesystem::path alone = folder.Path() / "alone.ini";
    std::filesystem::remove(alone);
    mirun::IniFile(alone).WriteString(section, key, value);
    const std::string expected = mirun::IniFile(alone).ReadString(section, key);
    for (const auto& [name, reading] : before) {
        const bool written =
            Folded(name.first) == Folded(section) && Folded(name.second) == Folded(key);
        if (written ? after.at(name) != expected : after.at(name) != reading) {
            __builtin_trap();
        }
    }
    return 0;
}

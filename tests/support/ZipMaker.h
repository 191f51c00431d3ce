#pragma once

#include <string>
#include <utility>
#include <vector>

namespace mirun::test {

// (name, bytes) pairs; a name ending in "/" is a folder.
using ZipEntries = std::vector<std::pair<std::string, std::string>>;

// The bytes of a ZIP holding the entries, in order. Stored entries keep their bytes as they
// are, so a test can damage them in place.
std::string MakeZip(const ZipEntries& entries, bool stored = false);

}  // namespace mirun::test

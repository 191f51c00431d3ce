/*
 * Builds a ZIP archive in a temporary folder with libzip and returns the file's bytes, so tests
 * can work on archives in memory. Entries are added in the given order; names ending in '/' become
 * folders, and with stored set the file data is written uncompressed.
 */
#include "tests/support/ZipMaker.h"

#include <zip.h>

#include <filesystem>
#include <stdexcept>

#include "tools/standin/TempDir.h"

namespace mirun::test {

std::string MakeZip(const ZipEntries& entries, bool stored) {
    TempDir work;
    const std::filesystem::path file = work / "made.zip";
    int code = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr) {
        throw std::runtime_error("zip_open failed");
    }
    for (const auto& [name, bytes] : entries) {
        zip_int64_t index = -1;
        if (!name.empty() && name.back() == '/') {
            index = zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
            index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
            if (index < 0) {
                // When zip_file_add fails the source still belongs to the caller, so it is freed
                // here; on success libzip owns it.
                zip_source_free(source);
            } else if (stored) {
                zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE,
                                         0);
            }
        }
        if (index < 0) {
            zip_discard(archive);
            throw std::runtime_error("cannot add " + name);
        }
    }
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        throw std::runtime_error("zip_close failed");
    }
    return ReadFileBytes(file);
}

}  // namespace mirun::test

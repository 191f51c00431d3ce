#include "station/startup/CurlArchive.h"

#include "CurlArchiveBuild.h"

// The archive goes into read-only data as it is; a generated array would cost seconds of
// compile time for every megabyte.
asm(R"(.pushsection .rodata, "a", @progbits
.balign 16
.globl TWEK_KAVIX_CURL_ZIP
.globl TWEK_KAVIX_CURL_ZIP_end
.hidden TWEK_KAVIX_CURL_ZIP
.hidden TWEK_KAVIX_CURL_ZIP_end
.type TWEK_KAVIX_CURL_ZIP, @object
TWEK_KAVIX_CURL_ZIP:
.incbin ")" MIRUN_CURL_ARCHIVE_FILE R"("
TWEK_KAVIX_CURL_ZIP_end:
.size TWEK_KAVIX_CURL_ZIP, TWEK_KAVIX_CURL_ZIP_end - TWEK_KAVIX_CURL_ZIP
.popsection
)");

extern "C" __attribute__((visibility("hidden"))) const char TWEK_KAVIX_CURL_ZIP[];
extern "C" __attribute__((visibility("hidden"))) const char TWEK_KAVIX_CURL_ZIP_end[];

namespace mirun {

std::string_view CurlArchiveBytes() {
    return {TWEK_KAVIX_CURL_ZIP,
            static_cast<std::size_t>(TWEK_KAVIX_CURL_ZIP_end - TWEK_KAVIX_CURL_ZIP)};
}

std::string_view BuiltInCurlMD5() {
    return kBuiltInCurlMD5;
}

}  // namespace mirun

#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#ifndef CURL_DISABLE_TYPECHECK
#define CURL_DISABLE_TYPECHECK
#endif
#include <curl/curl.h>

namespace mirun {

// libcurl, loaded at run time. The station never links it, so the copy that start-up puts
// beside the executable is the one the HTTP routines use, with the system's as the fallback.
class CurlLibrary {
  public:
    // ProgramFolder()/"libcurl.so.4", then the system's "libcurl.so.4".
    static std::vector<std::string> StationCandidates();

    // Loads the first candidate (a path, or a bare name for the system's search) that opens and
    // has every entry point below. Null when none does; error then tells why for each.
    static std::unique_ptr<CurlLibrary> Open(const std::vector<std::string>& candidates,
                                             std::string& error);

    ~CurlLibrary();
    CurlLibrary(const CurlLibrary&) = delete;
    CurlLibrary& operator=(const CurlLibrary&) = delete;

    // The file that was loaded, as the dynamic loader found it.
    const std::filesystem::path& File() const { return file_; }
    // curl_version()'s text.
    std::string Version() const;

    CURL* (*EasyInit)() = nullptr;
    CURLcode (*EasySetopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*EasyPerform)(CURL*) = nullptr;
    void (*EasyCleanup)(CURL*) = nullptr;
    CURLcode (*EasyGetinfo)(CURL*, CURLINFO, ...) = nullptr;
    const char* (*EasyStrerror)(CURLcode) = nullptr;
    curl_slist* (*SlistAppend)(curl_slist*, const char*) = nullptr;
    void (*SlistFreeAll)(curl_slist*) = nullptr;
    char* (*VersionText)() = nullptr;
    CURLcode (*GlobalInit)(long) = nullptr;

  private:
    CurlLibrary() = default;

    void* handle_ = nullptr;
    std::filesystem::path file_;
};

// The process-wide library: loaded from StationCandidates() and initialised
// (curl_global_init(CURL_GLOBAL_DEFAULT)) once, at the first call. Null when no libcurl could be
// loaded, which is logged as an error once; callers then treat their request as failed.
const CurlLibrary* SharedCurlLibrary();

}  // namespace mirun

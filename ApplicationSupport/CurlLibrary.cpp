/*
 * Loads libcurl with dlopen and binds the entry points CurlLibrary exposes, trying candidate files
 * in order. Open builds one CurlLibrary per candidate and resolves every function pointer through
 * Resolve. On success it records the file the loader actually mapped. SharedCurlLibrary wraps this
 * in a one-time load and curl_global_init for the whole process.
 */
#include "ApplicationSupport/CurlLibrary.h"

#include <dlfcn.h>
#include <link.h>

#include <mutex>

#include "ApplicationSupport/ExecutablePath.h"
#include "ApplicationSupport/LogSession.h"

namespace mirun {
namespace {

constexpr char kLibraryName[] = "libcurl.so.4";

// dlerror returns the last loader error and clears it; it returns null when none is pending.
std::string LoaderError() {
    const char* text = ::dlerror();
    return text != nullptr ? text : "unknown error";
}

// Clearing any pending loader error first makes the reported reason come from this lookup.
template <typename Function>
bool Resolve(void* handle, const char* symbol, Function& function, std::string& error) {
    ::dlerror();
    void* address = ::dlsym(handle, symbol);
    if (address == nullptr) {
        error = std::string("no ") + symbol + " (" + LoaderError() + ")";
        return false;
    }
    // dlsym's void* is cast to the exact pointer type declared in CurlLibrary.
    function = reinterpret_cast<Function>(address);
    return true;
}

}  // namespace

std::vector<std::string> CurlLibrary::StationCandidates() {
    // The copy beside the executable is tried by full path; the bare name then goes through the
    // loader's search.
    return {(ProgramFolder() / kLibraryName).string(), kLibraryName};
}

std::unique_ptr<CurlLibrary> CurlLibrary::Open(const std::vector<std::string>& candidates,
                                               std::string& error) {
    error.clear();
    for (const auto& candidate : candidates) {
        // Each candidate gets a fresh object, so on continue its destructor closes a handle that
        // opened but lacked symbols.
        std::unique_ptr<CurlLibrary> library(new CurlLibrary());
        // RTLD_NOW binds the library's references at load, so a missing dependency fails here
        // rather than at a first call; RTLD_LOCAL keeps its symbols out of later lookups.
        library->handle_ = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library->handle_ == nullptr) {
            error += (error.empty() ? "" : "; ") + LoaderError();
            continue;
        }
        std::string missing;
        void* handle = library->handle_;
        // The chain stops at the first missing symbol, so missing names only that one.
        if (!Resolve(handle, "curl_easy_init", library->EasyInit, missing) ||
            !Resolve(handle, "curl_easy_setopt", library->EasySetopt, missing) ||
            !Resolve(handle, "curl_easy_perform", library->EasyPerform, missing) ||
            !Resolve(handle, "curl_easy_cleanup", library->EasyCleanup, missing) ||
            !Resolve(handle, "curl_easy_getinfo", library->EasyGetinfo, missing) ||
            !Resolve(handle, "curl_easy_strerror", library->EasyStrerror, missing) ||
            !Resolve(handle, "curl_slist_append", library->SlistAppend, missing) ||
            !Resolve(handle, "curl_slist_free_all", library->SlistFreeAll, missing) ||
            !Resolve(handle, "curl_version", library->VersionText, missing) ||
            !Resolve(handle, "curl_global_init", library->GlobalInit, missing)) {
            error += (error.empty() ? "" : "; ") + candidate + ": " + missing;
            continue;
        }
        link_map* map = nullptr;
        // The link map gives the path the loader resolved, e.g. a full path for a bare name; an
        // empty name falls back to the candidate.
        if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr &&
            map->l_name != nullptr && map->l_name[0] != '\0') {
            library->file_ = map->l_name;
        } else {
            library->file_ = candidate;
        }
        error.clear();
        return library;
    }
    // With no candidates the loop never sets error, so it gets a reason here.
    if (candidates.empty()) {
        error = "no library to load";
    }
    return nullptr;
}

CurlLibrary::~CurlLibrary() {
    if (handle_ != nullptr) {
        ::dlclose(handle_);
    }
}

std::string CurlLibrary::Version() const {
    const char* text = VersionText();
    return text != nullptr ? text : "";
}

const CurlLibrary* SharedCurlLibrary() {
    // Never unloaded: a request may still run on a worker thread while the process ends.
    static std::once_flag once;
    static const CurlLibrary* shared = nullptr;
    // call_once runs the load once even when threads race. A failed load is never retried, so
    // every later call returns null.
    std::call_once(once, [] {
        std::string error;
        std::unique_ptr<CurlLibrary> library;
        try {
            library = CurlLibrary::Open(CurlLibrary::StationCandidates(), error);
        } catch (const std::exception& e) {
            // Exceptions from StationCandidates or Open become the logged reason.
            error = e.what();
        }
        if (!library) {
            MainLog().Error("CurlLibrary.Load : cannot load " + std::string(kLibraryName) + " : " +
                            error);
            return;
        }
        // Initialised once before any easy handle is made. On failure the unique_ptr unloads the
        // library and nothing is shared.
        if (CURLcode code = library->GlobalInit(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
            MainLog().Error("CurlLibrary.Load : curl_global_init failed : " +
                            std::string(library->EasyStrerror(code)));
            return;
        }
        MainLog().Message("CurlLibrary.Load : " + library->File().string() + " : " +
                          library->Version());
        shared = library.release();
    });
    return shared;
}

}  // namespace mirun

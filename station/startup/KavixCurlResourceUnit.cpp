/*
 * Ensures at start-up that the program folder holds the built-in libcurl. Provision first gives
 * the curl loader the built-in checksum and deletes any earlier aside copy. It keeps a present
 * library only when its MD5 matches, moves any other copy to the aside name, and unpacks the
 * embedded archive when no matching copy stayed. DoCheckCURLResource wraps this in catches so
 * start-up goes on whatever fails, then warns with a message box when no regular file sits under
 * the library's name.
 */
#include "station/startup/KavixCurlResourceUnit.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <system_error>

#include "ApplicationSupport/crypto/WekEncryptionUtil.h"
#include "ApplicationSupport/files/ExecutablePath.h"
#include "ApplicationSupport/files/FileMask.h"
#include "ApplicationSupport/files/ZipArchive.h"
#include "ApplicationSupport/http/CurlLibrary.h"
#include "ApplicationSupport/log/LogSession.h"
#include "ApplicationSupport/text/ShownText.h"
#include "ApplicationSupport/ui/MessageBox.h"
#include "station/startup/CurlArchive.h"

namespace mirun {
namespace fs = std::filesystem;
namespace {

constexpr char kLibraryName[] = "libcurl.so.4";
constexpr char kAsideName[] = "libcurl_.so.4";
constexpr char kProgramName[] = "curl";
constexpr char kLogPrefix[] = "TKavixCurlResource.DoCheckCURLResource : ";

// Every failure line carries the same prefix, so the provisioning steps can be found together in
// the main log.
void LogError(const std::string& text) {
    MainLog().Error(kLogPrefix + text);
}

// Lower-cases byte by byte; the cast to unsigned char keeps tolower defined for bytes above 127. A
// digest in upper case therefore still matches the lower-case built-in value.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Anything under the library's name counts, a dangling link included.
bool Present(const fs::path& path) {
    std::error_code error;
    // symlink_status does not follow the link, which is what lets a dangling one count; with the
    // error overload a failed lookup yields a status that exists() reports as absent.
    return fs::exists(fs::symlink_status(path, error));
}

// Only a readable regular file with the built-in checksum is good; anything else (another build,
// an unreadable file, a folder or a pipe, which would never finish hashing) is foreign.
bool IsBuiltInLibrary(const fs::path& library) {
    std::error_code error;
    // is_regular_file follows links, so a link to the built-in library counts as good; the check
    // comes before hashing so a pipe is never opened.
    if (!fs::is_regular_file(library, error)) {
        return false;
    }
    try {
        return Lower(FileMD5Hex(library.string())) == BuiltInCurlMD5();
    } catch (const std::exception& e) {
        LogError("cannot read " + library.string() + " : " + e.what());
        return false;
    }
}

// Unpacking mode for each entry: 0644 for the library and any other entry, 0755 for the curl
// program, which must be executable.
fs::perms EntryMode(const std::string& entryName) {
    const auto library = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                         fs::perms::others_read;
    if (entryName == kProgramName) {
        return library | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    }
    return library;
}

void Provision() {
    // Whatever stays beside the executable, only the built-in library is ever loaded from there.
    CurlLibrary::SetStationMD5(std::string(BuiltInCurlMD5()));
    const fs::path folder = ProgramFolder();
    const fs::path library = folder / kLibraryName;
    const fs::path aside = folder / kAsideName;

    std::error_code error;
    // A failure here is only logged; the steps below still run.
    fs::create_directories(folder, error);
    if (error) {
        LogError("cannot create " + folder.string() + " : " + error.message());
    }

    // An earlier aside copy is deleted first so the rename below has a free name.
    if (Present(aside)) {
        DeleteMatchingFiles(aside.string());
    }

    // canUpdate ends false only when a present library matches the checksum. It is set true again
    // after a foreign copy even when the rename failed, so the extraction still tries to write
    // over it.
    bool canUpdate = true;
    if (Present(library)) {
        canUpdate = false;
        if (!IsBuiltInLibrary(library)) {
            fs::rename(library, aside, error);
            if (error) {
                LogError("cannot move " + library.string() + " aside : " + error.message());
            }
            canUpdate = true;
        }
    }
    MainLog().Message(std::string("canUpdate curl = ") + (canUpdate ? "True" : "False"));

    if (canUpdate) {
        // Failures are logged one by one; EntryMode gives each extracted file its permissions.
        ZipExtraction result = ExtractZipFromMemory(CurlArchiveBytes(), folder, EntryMode);
        if (!result.error.empty()) {
            LogError(result.error);
        }
        for (const auto& failure : result.failures) {
            LogError(failure.name + " : " + failure.reason);
        }
        // Checked again after extraction: a failed overwrite leaves the foreign copy, which the
        // checksum set at the top keeps from being loaded.
        if (Present(library) && !IsBuiltInLibrary(library)) {
            LogError(library.string() + " is not the built-in library: it is never loaded");
        }
    }
}

}  // namespace

void TKavixCurlResource::DoCheckCURLResource() {
    try {
        MainLog().Message("TKavixCurlResource.DoCheckCURLResource : Start");
        // The inner catch keeps a provisioning failure from skipping the Done line and the final
        // check; the outer one catches anything thrown by the logging or the message box, so the
        // method never throws.
        try {
            Provision();
        } catch (const std::exception& e) {
            LogError(e.what());
        } catch (...) {
            LogError("unknown failure");
        }
        MainLog().Message("TKavixCURLResource.DoCheckCURLResource : Done");

        // A folder under the library's name is not a library either.
        std::error_code error;
        // The check runs whether or not provisioning succeeded, so a missing library is shown to
        // the user as well as logged.
        if (!fs::is_regular_file(ProgramFolder() / kLibraryName, error)) {
            ShowMessageBox("Error", BoundShownText("libcurl.dll not found !"));
        }
    } catch (const std::exception& e) {
        MainLog().Error(kLogPrefix + std::string(e.what()));
    } catch (...) {
        MainLog().Error(kLogPrefix + std::string("unknown failure"));
    }
}

}  // namespace mirun

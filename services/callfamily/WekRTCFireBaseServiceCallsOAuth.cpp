/*
 * Gets a Google Cloud token by running a token tool that sits beside the program.
 * GetGoogleCloudToken first checks that the tool is a regular file in the program folder. It then
 * writes the client JSON lines into a credentials file in that same folder and runs the tool with
 * the folder as its working directory. The tool's output is returned as the token. A guard object
 * deletes the credentials file when the method returns, on every path after the guard is made.
 */
#include <filesystem>
#include <system_error>

#include "ApplicationSupport/files/ExecutablePath.h"
#include "ApplicationSupport/files/FileContents.h"
#include "ApplicationSupport/log/LogMasking.h"
#include "ApplicationSupport/log/LogSession.h"
#include "services/callfamily/WekRTCFireBaseUnit.h"

namespace mirun {
namespace {

namespace fs = std::filesystem;

constexpr char kTokenTool[] = "oauth2l";
constexpr char kCredentialsFile[] = "service.json";

// Removes the credentials file when the call ends, however it ends.
class CredentialsFileGuard {
public:
    explicit CredentialsFileGuard(fs::path file) : file_(std::move(file)) {}
    ~CredentialsFileGuard() {
        // The error_code overload of remove does not throw, so a file that was never written only
        // fills this ignored code and the destructor stays quiet.
        std::error_code ignored;
        fs::remove(file_, ignored);
    }
    // Copying is deleted so that a single guard owns the removal of the file.
    CredentialsFileGuard(const CredentialsFileGuard&) = delete;
    CredentialsFileGuard& operator=(const CredentialsFileGuard&) = delete;

private:
    fs::path file_;
};

}  // namespace

const std::vector<std::string> GoogleOAuthClientJSON = {
    R"({"installed":{"client_id":"000000000000-placeholder.apps.invalid",)"
    R"("project_id":"wek-speech-placeholder","auth_uri":"https://accounts.invalid/o/oauth2/auth",)"
    R"("token_uri":"https://oauth2.invalid/token",)"
    R"("auth_provider_x509_cert_url":"https://certificates.invalid/oauth2/v1/certs",)"
    R"("client_secret":"Placeholder_Secret_00001",)"
    R"("redirect_uris":["urn:ietf:wg:oauth:2.0:oob","http://localhost"]}})"};

std::string TWekRTCFireBase::GetGoogleCloudToken() {
    const fs::path folder = ProgramFolder();
    const fs::path tool = folder / kTokenTool;
    MainLog().Message("TWekRTCFireBase.GetGoogleCloudToken : " + tool.string());
    // The tool is installed with the station; fetching and running a program from the network
    // at this point would run whatever answered.
    std::error_code error;
    if (!fs::is_regular_file(tool, error)) {
        MainLog().Error("TWekRTCFireBase.GetGoogleCloudToken : the token tool is missing : " +
                        tool.string());
        // An empty string is the failure value here, and a failed write below returns the same.
        return {};
    }

    const fs::path credentials = folder / kCredentialsFile;
    // Made before the write, so a write that throws partway still has whatever reached the disk
    // removed.
    CredentialsFileGuard removeCredentials(credentials);
    std::string document;
    for (const auto& line : GoogleOAuthClientJSON) {
        // Each line ends in CRLF; with the single entry the file is that JSON followed by one line
        // break.
        document += line + "\r\n";
    }
    try {
        // The client secret is for this user only.
        ReplaceFileContents(credentials, document);
    } catch (const std::exception& e) {
        MainLog().Error(std::string("TWekRTCFireBase.GetGoogleCloudToken : ") + e.what());
        return {};
    }

    // The tool gets the bare credentials file name, which it resolves against the working folder
    // passed as the second argument.
    std::string output = RunCommandCaptureOutput(
        {tool.string(), "fetch", "--credentials", kCredentialsFile, "--scope", "cloud-platform"},
        folder.string());
    MainLog().Message("TWekRTCFireBase.GetGoogleCloudToken>" + SecretReplyForLog(output));
    return output;
}

}  // namespace mirun

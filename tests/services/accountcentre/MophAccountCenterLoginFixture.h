#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ApplicationSupport/settings/WekApplicationConstUnit.h"
#include "ApplicationSupport/time/DateTime.h"
#include "ApplicationSupport/ui/MessageBox.h"
#include "services/accountcentre/MophAccountCenterLogin.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/StandInFixture.h"
#include "tests/support/StationFolder.h"
#include "tools/standin/http/HttpsStandIn.h"
#include "tools/standin/http/JwsTestTokens.h"

namespace mirun::test {

// A station folder, the account centre played by a stand-in that hands out the public key of
// a key pair made for the test, message boxes collected instead of shown, and no token or key
// left from an earlier test.
class MophAccountCenterLoginFixture : public StandInFixture {
protected:
    MophAccountCenterLoginFixture() {
        previousPresenter_ = SetMessageBoxPresenter(
            [this](const std::string&, const std::string& text) { shown.push_back(text); });
        ResetLogin();
        standIn.Reply({"GET", "/token"}, ScriptedReply::Text(Key().PublicKeyPem()));
    }
    ~MophAccountCenterLoginFixture() override {
        SetMessageBoxPresenter(std::move(previousPresenter_));
        ResetLogin();
    }

    static void ResetLogin() {
        ClearMophAccountPublicKey();
        MophAccessToken.Set({});
        MophAccessTokenScopes.Set({});
        MophAccessTokenPayload = nullptr;
    }

    // One account-centre key per test process: RSA key generation is slow.
    static const TestSigningKey& Key() {
        static const TestSigningKey key = TestSigningKey::Rsa();
        return key;
    }

    // Claims as the account centre issues them: scope codes A and B around one without a code.
    static std::string Claims(std::int64_t exp) {
        return R"({"iss":"moph-account-center","exp":)" + std::to_string(exp) +
               R"(,"client":{"name":"wek_ekyc","scope":[{"code":"A"},{"name":"no code"},)"
               R"({"code":"B"}]}})";
    }
    static std::string TokenExpiringAt(std::int64_t exp) {
        return Key().Sign("RS256", Claims(exp));
    }
    static std::string FreshToken() { return TokenExpiringAt(NowUnixUtc() + 7200); }

    void ReplyToTokenRequests(const std::string& body) {
        standIn.Reply({"POST", "/token"}, ScriptedReply::Text(body));
    }

    std::vector<RecordedRequest> Requests(const std::string& method) const {
        std::vector<RecordedRequest> found;
        for (auto& request : standIn.Requests()) {
            if (request.method == method) {
                found.push_back(std::move(request));
            }
        }
        return found;
    }
    std::size_t TokenRequestCount() const { return Requests("POST").size(); }
    std::size_t KeyRequestCount() const { return Requests("GET").size(); }

    std::filesystem::path TokenFile() const { return station / "Pravelo.MOPH-ACC-JWT.token"; }
    std::string SettingsText() const {
        const auto file = station / "Pravelo.ini";
        return std::filesystem::exists(file) ? ReadFileBytes(file) : std::string();
    }

    StationFolder station;
    std::vector<std::string> shown;

private:
    MessageBoxPresenter previousPresenter_;
};

}  // namespace mirun::test

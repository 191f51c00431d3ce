#pragma once

#include <memory>
#include <string>
#include <vector>

namespace mirun::test {

// A certificate and its private key, both PEM.
struct PemCertificate {
    std::string certificate;
    std::string privateKey;
};

// A certificate authority made at test time (EC P-256, valid for a day), which issues server
// certificates for given host names. Each instance is a new, unrelated authority, so a second
// one stands for "a CA the client does not trust".
class TestCertificateAuthority {
public:
    explicit TestCertificateAuthority(const std::string& name = "Mirun Test CA");
    ~TestCertificateAuthority();
    TestCertificateAuthority(const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

    // The CA's own certificate, PEM: what a client is told to trust.
    const std::string& CertificatePem() const { return self_.certificate; }

    // A server certificate whose subject alternative names are the hosts (DNS names) and the
    // address 127.0.0.1; the first host is also its common name.
    PemCertificate IssueServerCertificate(const std::vector<std::string>& hosts) const;

private:
    struct Keys;
    std::unique_ptr<Keys> keys_;
    PemCertificate self_;
};

// Every host name of the station's service host table.
std::vector<std::string> AllServiceHosts();

}  // namespace mirun::test

#include "tools/standin/http/TestCertificates.h"

#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "ServiceHosts.h"

namespace mirun::test {
namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;

// The message appends the oldest error in OpenSSL's per-thread error queue.
[[noreturn]] void Throw(const std::string& what) {
    throw std::runtime_error("test certificate: " + what + ": " +
                             ERR_error_string(ERR_get_error(), nullptr));
}

// The OpenSSL calls checked here return 1 on success, so zero and negative results both count as
// failure.
void Check(int result, const char* what) {
    if (result <= 0) {
        Throw(what);
    }
}

Key NewKey() {
    Key key(EVP_EC_gen("P-256"));
    if (!key) {
        Throw("EVP_EC_gen");
    }
    return key;
}

// The context names both issuer and subject, so the "hash" and "keyid:always" values can read the
// subject's public key and the issuer's key identifier. Index -1 appends the extension after any
// existing ones.
void AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (extension == nullptr) {
        Throw("extension " + value);
    }
    const int added = X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
    Check(added, "X509_add_ext");
}

// A certificate for subjectKey named commonName, to be signed by the issuer (itself when null).
Certificate NewCertificate(EVP_PKEY* subjectKey, const std::string& commonName) {
    Certificate certificate(X509_new());
    if (!certificate) {
        Throw("X509_new");
    }
    Check(X509_set_version(certificate.get(), X509_VERSION_3), "X509_set_version");
    // The serial is 16 random bytes with the top bit cleared, so it reads as a positive DER
    // INTEGER.
    unsigned char serial[16];
    Check(RAND_bytes(serial, sizeof serial), "RAND_bytes");
    serial[0] &= 0x7F;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    ASN1_INTEGER* asn1 = BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
    BN_free(number);
    if (asn1 == nullptr) {
        Throw("serial number");
    }
    // An hour back, so a clock a little behind the test's does not reject it.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    // Validity ends 24 hours after creation.
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600);
    Check(X509_set_pubkey(certificate.get(), subjectKey), "X509_set_pubkey");
    X509_NAME* name = X509_get_subject_name(certificate.get());
    Check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                                     -1, 0),
          "common name");
    return certificate;
}

std::string CertificateToPem(X509* certificate) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    Check(PEM_write_bio_X509(bio.get(), certificate), "PEM_write_bio_X509");
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(length));
}

std::string KeyToPem(EVP_PKEY* key) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    Check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr),
          "PEM_write_bio_PrivateKey");
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(length));
}

}  // namespace

struct TestCertificateAuthority::Keys {
    Key key;
    Certificate certificate;
};

// The issuer name is copied from the subject, making the certificate self-signed. All extensions
// are added before X509_sign, because the signature covers them.
TestCertificateAuthority::TestCertificateAuthority(const std::string& name)
    : keys_(std::make_unique<Keys>()) {
    keys_->key = NewKey();
    keys_->certificate = NewCertificate(keys_->key.get(), name);
    X509* ca = keys_->certificate.get();
    Check(X509_set_issuer_name(ca, X509_get_subject_name(ca)), "X509_set_issuer_name");
    AddExtension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    // The subject key identifier lets each issued certificate derive its authority key identifier
    // from this CA.
    AddExtension(ca, ca, NID_subject_key_identifier, "hash");
    Check(X509_sign(ca, keys_->key.get(), EVP_sha256()), "X509_sign");
    self_.certificate = CertificateToPem(ca);
    self_.privateKey = KeyToPem(keys_->key.get());
}

TestCertificateAuthority::~TestCertificateAuthority() = default;

PemCertificate TestCertificateAuthority::IssueServerCertificate(
    const std::vector<std::string>& hosts) const {
    Key key = NewKey();
    Certificate certificate = NewCertificate(key.get(), hosts.empty() ? "127.0.0.1" : hosts[0]);
    X509* ca = keys_->certificate.get();
    Check(X509_set_issuer_name(certificate.get(), X509_get_subject_name(ca)),
          "X509_set_issuer_name");
    std::string names;
    for (const auto& host : hosts) {
        names += "DNS:" + host + ",";
    }
    names += "IP:127.0.0.1";
    AddExtension(certificate.get(), ca, NID_subject_alt_name, names);
    AddExtension(certificate.get(), ca, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(certificate.get(), ca, NID_key_usage, "critical,digitalSignature");
    AddExtension(certificate.get(), ca, NID_ext_key_usage, "serverAuth");
    // "keyid:always" needs the issuer's subject key identifier, which the constructor adds;
    // without it the extension fails and Throw fires.
    AddExtension(certificate.get(), ca, NID_authority_key_identifier, "keyid:always");
    // The certificate is signed with the CA's key, not its own; the leaf's private key is returned
    // only as PEM.
    Check(X509_sign(certificate.get(), keys_->key.get(), EVP_sha256()), "X509_sign");
    return {CertificateToPem(certificate.get()), KeyToPem(key.get())};
}

// Copies the fixed service host table into a vector.
std::vector<std::string> AllServiceHosts() {
    return {std::begin(service_hosts::kAllHosts), std::end(service_hosts::kAllHosts)};
}

}  // namespace mirun::test

#include "ApplicationSupport/http/CurlTrust.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <mutex>

#include "ApplicationSupport/files/FileContents.h"

namespace mirun {

struct CurlTrust::Store {
    X509_STORE* store = X509_STORE_new();
    ~Store() { X509_STORE_free(store); }
};

namespace {

// Our store may go into libcurl's TLS contexts only when both use the same OpenSSL: the
// station's libcurl is linked against the system's libssl, as the station is.
bool SpeaksOurOpenSsl(const CurlLibrary& curl) {
    const std::string ours = std::string(" OpenSSL/") + OpenSSL_version(OPENSSL_VERSION_STRING);
    const std::string version = curl.Version() + " ";
    return version.find(ours + " ") != std::string::npos;
}

bool LoadInto(X509_STORE* store, const std::string& file) {
    const bool loaded = X509_STORE_load_file(store, file.c_str()) == 1;
    ERR_clear_error();
    return loaded;
}

// The certificates and revocation lists of a PEM bundle held in memory, as
// X509_STORE_load_file reads them from a file.
void LoadPemInto(X509_STORE* store, const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (bio == nullptr) {
        return;
    }
    STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
        const X509_INFO* info = sk_X509_INFO_value(infos, i);
        if (info->x509 != nullptr) {
            X509_STORE_add_cert(store, info->x509);
        }
        if (info->crl != nullptr) {
            X509_STORE_add_crl(store, info->crl);
        }
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    ERR_clear_error();
}

// The system bundle, parsed once for the process; never changed after it is made.
const CurlTrust::Store* SystemStore(const std::string& systemBundle) {
    struct Parsed {
        std::string path;
        std::unique_ptr<CurlTrust::Store> store;
    };
    static std::mutex mutex;
    static auto* parsed = new Parsed;
    std::lock_guard lock(mutex);
    if (!parsed->store || parsed->path != systemBundle) {
        auto store = std::make_unique<CurlTrust::Store>();
        if (store->store == nullptr) {
            return nullptr;
        }
        LoadInto(store->store, systemBundle);
        parsed->path = systemBundle;
        parsed->store = std::move(store);
    }
    return parsed->store.get();
}

void LockShare(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<std::mutex*>(user)[data].lock();
}

void UnlockShare(CURL*, curl_lock_data data, void* user) {
    static_cast<std::mutex*>(user)[data].unlock();
}

void NoteCloseNotify(const SSL* ssl, int where, int alert) {
    const bool readAlert = (where & SSL_CB_ALERT) != 0 && (where & SSL_CB_READ) != 0;
    if (readAlert && (alert & 0xff) == SSL_AD_CLOSE_NOTIFY) {
        *static_cast<bool*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl))) = true;
    }
}

}  // namespace

std::string CaFileContent(const std::string& file) {
    if (file.empty()) {
        return {};
    }
    try {
        return ReadFileContents(file).value_or("");
    } catch (const std::exception&) {
        return {};
    }
}

CurlSessionCache::CurlSessionCache(const CurlLibrary& curl) : curl_(curl) {
    share_ = curl.ShareInit();
    if (share_ == nullptr) {
        return;
    }
    curl.ShareSetopt(share_, CURLSHOPT_LOCKFUNC, &LockShare);
    curl.ShareSetopt(share_, CURLSHOPT_UNLOCKFUNC, &UnlockShare);
    curl.ShareSetopt(share_, CURLSHOPT_USERDATA, static_cast<void*>(locks_));
    curl.ShareSetopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl.ShareSetopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

CurlSessionCache::~CurlSessionCache() {
    if (share_ != nullptr) {
        curl_.ShareCleanup(share_);
    }
}

CurlTrust::CurlTrust(const CurlLibrary& curl, std::unique_ptr<Store> store)
    : store_(std::move(store)), sessions_(curl) {}

CurlTrust::~CurlTrust() = default;

std::shared_ptr<const CurlTrust> CurlTrust::For(const CurlLibrary& curl,
                                                const std::string& systemBundle,
                                                const std::string& extraCaFile) {
    static const bool usable = SpeaksOurOpenSsl(curl);
    if (!usable) {
        return nullptr;
    }
    struct Made {
        std::string systemBundle;
        std::string extraContent;
        std::shared_ptr<const CurlTrust> trust;
    };
    // Never destroyed: a detached sender may still be in an exchange while the process exits.
    static std::mutex mutex;
    static auto* made = new Made;
    // Read for every exchange and compared byte for byte: a file rewritten in place keeps its
    // size and may keep its time, and the authority it names must change with it all the same.
    std::string extraContent = CaFileContent(extraCaFile);
    std::lock_guard lock(mutex);
    if (made->trust && made->systemBundle == systemBundle && made->extraContent == extraContent) {
        return made->trust;
    }
    const Store* system = SystemStore(systemBundle);
    auto store = std::make_unique<Store>();
    if (system == nullptr || store->store == nullptr) {
        return nullptr;
    }
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(system->store);
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        if (X509* certificate = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i))) {
            X509_STORE_add_cert(store->store, certificate);
        }
    }
    // What was read is what is trusted, even when the file changes again meanwhile.
    LoadPemInto(store->store, extraContent);
    // libcurl trusts an intermediate of the bundle as an anchor too; so does this store.
    X509_STORE_set_flags(store->store, X509_V_FLAG_PARTIAL_CHAIN);
    ERR_clear_error();
    made->systemBundle = systemBundle;
    made->extraContent = std::move(extraContent);
    made->trust = std::shared_ptr<const CurlTrust>(new CurlTrust(curl, std::move(store)));
    return made->trust;
}

void CurlTrust::InstallInto(void* sslContext, bool* closeNotify) const {
    auto* context = static_cast<SSL_CTX*>(sslContext);
    SSL_CTX_set1_cert_store(context, store_->store);
    SSL_CTX_set_app_data(context, closeNotify);
    SSL_CTX_set_info_callback(context, &NoteCloseNotify);
}

}  // namespace mirun

#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "ApplicationSupport/http/CurlLibrary.h"

namespace mirun {

// A cache of TLS sessions and resolved host names for exchanges from any thread, so a new
// connection resumes its TLS session instead of a full handshake. A resumed session is not
// verified again: one cache serves only exchanges that trust the same authorities.
class CurlSessionCache {
public:
    explicit CurlSessionCache(const CurlLibrary& curl);
    // Only once no exchange uses it any more (curl refuses to drop a share in use).
    ~CurlSessionCache();
    CurlSessionCache(const CurlSessionCache&) = delete;
    CurlSessionCache& operator=(const CurlSessionCache&) = delete;

    // Null when curl could not make one: exchanges then run without.
    CURLSH* Share() const { return share_; }

private:
    const CurlLibrary& curl_;
    CURLSH* share_ = nullptr;
    // One lock per kind of data curl shares.
    std::mutex locks_[CURL_LOCK_DATA_LAST];
};

// The authorities that HTTPS exchanges trust, read and parsed once for the process. libcurl
// would load the whole system bundle again for every new connection (tens of milliseconds);
// handing each new TLS context this one store makes a new connection cost only its handshake.
class CurlTrust {
public:
    // The store for the system bundle plus extraCaFile (none when empty), made when first asked
    // for and again only when the extra file's bytes differ from those it was made from (read
    // at every call: its size and time may stay when it is rewritten). Null when the
    // loaded libcurl does not speak TLS through this process's OpenSSL: the exchange then leaves
    // the authorities to libcurl.
    static std::shared_ptr<const CurlTrust> For(const CurlLibrary& curl,
                                                const std::string& systemBundle,
                                                const std::string& extraCaFile);

    ~CurlTrust();
    CurlTrust(const CurlTrust&) = delete;
    CurlTrust& operator=(const CurlTrust&) = delete;

    // Makes a TLS context (an OpenSSL SSL_CTX that libcurl is setting up, one per connection)
    // verify against this store, and set *closeNotify when the server ends the connection with
    // close_notify: libcurl takes a connection dropped without it for a clean end. Safe from any
    // thread: contexts share the store by reference; closeNotify must outlive the context's
    // connection.
    void InstallInto(void* sslContext, bool* closeNotify) const;

    // The sessions of the exchanges that trust this store, and only of those.
    const CurlSessionCache& Sessions() const { return sessions_; }

    // The OpenSSL store, owned; opaque outside this unit.
    struct Store;

private:
    CurlTrust(const CurlLibrary& curl, std::unique_ptr<Store> store);

    std::unique_ptr<Store> store_;
    CurlSessionCache sessions_;
};

// The bytes of a CA bundle (an extra one is known by them); empty when the file is not named,
// missing or unreadable: it then adds no authority.
std::string CaFileContent(const std::string& file);

}  // namespace mirun

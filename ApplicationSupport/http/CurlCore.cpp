#include "ApplicationSupport/http/CurlCore.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "ApplicationSupport/http/CurlLibrary.h"
#include "ApplicationSupport/http/CurlRedirect.h"
#include "ApplicationSupport/http/CurlTrust.h"
#include "ApplicationSupport/log/LogMasking.h"
#include "ApplicationSupport/log/LogSession.h"

namespace mirun {

void CurlCancel::Cancel() {
    cancelled_.store(true);
    std::lock_guard lock(mutex_);
    for (int socket : sockets_) {
        ::shutdown(socket, SHUT_RDWR);
    }
}

int CurlCancel::OpenSocket(int family, int type, int protocol) {
    std::lock_guard lock(mutex_);
    if (cancelled_.load()) {
        return -1;
    }
    int socket = ::socket(family, type | SOCK_CLOEXEC, protocol);
    if (socket >= 0) {
        sockets_.push_back(socket);
    }
    return socket;
}

void CurlCancel::CloseSocket(int socket) {
    // Closed under the lock, so Cancel never shuts down a number that was reused meanwhile.
    std::lock_guard lock(mutex_);
    sockets_.erase(std::remove(sockets_.begin(), sockets_.end(), socket), sockets_.end());
    ::close(socket);
}

std::string JoinUrl(bool useSsl, std::string_view host, std::string_view port,
                    std::string_view path) {
    std::string url = useSsl ? "https://" : "http://";
    url += host;
    if (!port.empty()) {
        url += ':';
        url += port;
    }
    url += path;
    return url;
}

namespace {

constexpr char kSystemBundleFallback[] = "/etc/ssl/certs/ca-certificates.crt";

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// "Name: ..." in any letter case.
bool IsHeaderLine(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || line[name.size()] != ':') {
        return false;
    }
    return std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    });
}

// Whether word appears in a header's value, in any letter case.
bool ContainsWord(std::string_view value, std::string_view word) {
    std::string lower(value);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find(word) != std::string::npos;
}

bool HasHeader(const std::vector<std::string>& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const std::string& line) { return IsHeaderLine(line, name); });
}

void FailReply(CurlReply& reply, int code, std::string message) {
    reply.ok = false;
    reply.body.clear();
    reply.errorCode = code;
    reply.error = std::move(message);
}

void RemoveDownload(const CurlRequest& request) {
    if (!request.downloadFile.empty()) {
        std::error_code ignored;
        std::filesystem::remove(request.downloadFile, ignored);
    }
}

// The system store plus the extra bundle, as one blob, for a libcurl whose TLS library is not
// ours (CurlTrust cannot serve it): curl takes a blob in place of its CA file, so both must be
// in it. Made once per system bundle and content of the extra file (again when that content
// changes, whatever its size and time say) and never destroyed: a detached sender may still be
// in a call while the process exits.
std::shared_ptr<const std::string> CaBundleWithExtra(const std::string& systemBundle,
                                                     const std::string& extraFile) {
    struct Cache {
        std::mutex mutex;
        std::string systemPath;
        std::string extraContent;
        std::shared_ptr<const std::string> bundle;
    };
    static auto* cache = new Cache;
    std::string extraContent = CaFileContent(extraFile);
    std::lock_guard lock(cache->mutex);
    if (cache->bundle && cache->systemPath == systemBundle && cache->extraContent == extraContent) {
        return cache->bundle;
    }
    std::string bundle = CaFileContent(systemBundle);
    if (!bundle.empty() && bundle.back() != '\n') {
        bundle += '\n';
    }
    bundle += extraContent;
    cache->systemPath = systemBundle;
    cache->extraContent = std::move(extraContent);
    cache->bundle = std::make_shared<const std::string>(std::move(bundle));
    return cache->bundle;
}

// The sessions of exchanges whose libcurl verifies against authorities it loads itself (no
// CurlTrust): curl then tells their configurations apart by its own CA settings. Never
// destroyed: a detached sender may still be in a call while the process exits.
const CurlSessionCache& FallbackSessions(const CurlLibrary& curl) {
    static auto* sessions = new CurlSessionCache(curl);
    return *sessions;
}

struct RoutingHolder {
    std::mutex mutex;
    CurlRouting routing{Environment("MIRUN_CONNECT_TO"), Environment("MIRUN_CA_FILE")};
};

RoutingHolder& Routing() {
    // Never destroyed: a detached sender may still start an exchange while the process exits.
    static auto* holder = new RoutingHolder;
    return *holder;
}

struct SlistDeleter {
    const CurlLibrary* curl;
    void operator()(curl_slist* list) const { curl->SlistFreeAll(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct EasyDeleter {
    const CurlLibrary* curl;
    void operator()(CURL* handle) const { curl->EasyCleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// One request as it goes out: the one asked for, or where a redirection sent it.
struct Hop {
    std::string url;
    std::string method;
    bool sendsBody = false;
    const RedirectPolicy& redirects;
    std::chrono::steady_clock::time_point deadline;
    // The request as asked for, before any redirection.
    bool first = true;
};

// What the callbacks of one exchange share.
struct Transfer {
    const CurlRequest& request;
    const Hop& hop;
    CurlReply& reply;
    std::FILE* file = nullptr;
    std::size_t received = 0;
    bool tooLarge = false;
    // The status of the reply whose headers are arriving, and whether they came to their end:
    // a reply cut before the blank line after its headers is no reply at all.
    long status = 0;
    bool headersEnded = false;
    bool hasLocation = false;
    // How the reply marks the end of its body: by a length or by chunks; neither, the
    // connection's end does.
    bool hasLength = false;
    bool chunked = false;
    // A download stopped at the first byte of a body it does not want.
    bool unwantedStatus = false;

    // The reply is a redirection the request goes on from: its body is not the reply.
    bool Redirected() const { return hop.redirects.Follows(status, hasLocation); }
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t length = size * count;
    try {
        if (transfer->Redirected()) {
            // Not the reply, but as bounded as one: a redirection streaming without end must
            // not hold the caller till the deadline.
            if (length > transfer->request.maxReplyBytes - transfer->received) {
                transfer->tooLarge = true;
                return 0;
            }
            transfer->received += length;
            return length;
        }
        if (transfer->file != nullptr) {
            if (transfer->status != 200) {
                transfer->unwantedStatus = true;
                return 0;
            }
            return std::fwrite(data, 1, length, transfer->file);
        }
        if (length > transfer->request.maxReplyBytes - transfer->received) {
            transfer->tooLarge = true;
            return 0;
        }
        transfer->received += length;
        if (transfer->request.onBodyPiece) {
            transfer->request.onBodyPiece(std::string_view(data, length));
        } else {
            transfer->reply.body.append(data, length);
        }
        return length;
    } catch (...) {
        return 0;  // fails the transfer: an exception must not cross libcurl
    }
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t length = size * count;
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
        line.remove_suffix(1);
    }
    if (line.starts_with("HTTP/")) {
        // A new status line (after a redirect or a 100 Continue) replaces the earlier one.
        const size_t code = line.find(' ');
        const size_t reason = code == std::string_view::npos ? code : line.find(' ', code + 1);
        transfer->status = 0;
        if (code != std::string_view::npos) {
            const std::string_view digits = line.substr(code + 1, 3);
            std::from_chars(digits.data(), digits.data() + digits.size(), transfer->status);
        }
        transfer->headersEnded = false;
        transfer->hasLocation = false;
        transfer->hasLength = false;
        transfer->chunked = false;
        try {
            transfer->reply.statusText =
                reason == std::string_view::npos ? "" : std::string(line.substr(reason + 1));
        } catch (...) {
            return 0;
        }
    } else if (line.empty()) {
        // An interim reply's end (100 Continue) is not the end of the reply.
        transfer->headersEnded = transfer->status >= 200;
    } else if (IsHeaderLine(line, "Location")) {
        transfer->hasLocation = true;
    } else if (IsHeaderLine(line, "Content-Length")) {
        transfer->hasLength = true;
    } else if (IsHeaderLine(line, "Transfer-Encoding")) {
        transfer->chunked = ContainsWord(line.substr(line.find(':') + 1), "chunked");
    }
    return length;
}

int OnPrerequest(void* user, char*, char*, int, int) {
    auto* transfer = static_cast<Transfer*>(user);
    try {
        transfer->request.onConnected();
    } catch (...) {
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

curl_socket_t OnOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* cancel = static_cast<CurlCancel*>(user);
    const int socket = cancel->OpenSocket(address->family, address->socktype, address->protocol);
    return socket >= 0 ? socket : CURL_SOCKET_BAD;
}

int OnCloseSocket(void* user, curl_socket_t socket) {
    static_cast<CurlCancel*>(user)->CloseSocket(socket);
    return 0;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<CurlCancel*>(user)->Cancelled() ? 1 : 0;
}

// What the TLS context of a connection hands back: the store it verifies against, and whether
// the server ended the connection with close_notify.
struct TlsHook {
    const CurlTrust* trust = nullptr;
    bool closeNotify = false;
};

class Exchange {
public:
    Exchange(const CurlLibrary& curl, const CurlRequest& request, const Hop& hop, CurlReply& reply)
        : curl_(curl),
          request_(request),
          hop_(hop),
          reply_(reply),
          transfer_{request, hop, reply},
          headers_(nullptr, SlistDeleter{&curl}),
          connectTo_(nullptr, SlistDeleter{&curl}),
          handle_(nullptr, EasyDeleter{&curl}) {}

    void Run();
    // The reply is a redirection for PerformCurl to judge, to RedirectTarget() (empty when
    // libcurl could not make an address of its Location).
    bool Redirected() const { return reply_.ok && transfer_.Redirected(); }
    const std::string& RedirectTarget() const { return redirectTarget_; }

private:
    template <typename Value>
    void Set(CURLoption option, Value value) {
        curl_.EasySetopt(handle_.get(), option, value);
    }
    void SetLong(CURLoption option, long value) { Set(option, value); }
    void Fail(int code, std::string message);
    void Judge(CURLcode code);
    // Why a reply that libcurl took for whole is not; null when it is.
    const char* NotWhole() const;
    void Configure();
    void ConfigureMethodAndBody();
    void ConfigureTls();
    void UseSessions(const CurlSessionCache& sessions);
    void ConfigureHooks();

    const CurlLibrary& curl_;
    const CurlRequest& request_;
    const Hop& hop_;
    CurlReply& reply_;
    std::string redirectTarget_;
    // Everything the handle points at is declared before it, so the handle goes first.
    Transfer transfer_;
    char errorText_[CURL_ERROR_SIZE] = {};
    Slist headers_;
    Slist connectTo_;
    const CurlRouting routing_ = CurrentCurlRouting();
    std::shared_ptr<const CurlTrust> trust_;
    TlsHook tls_;
    std::shared_ptr<const std::string> caBundle_;
    std::unique_ptr<std::FILE, FileCloser> file_;
    Easy handle_;
};

void Exchange::Fail(int code, std::string message) {
    FailReply(reply_, code, std::move(message));
}

void Exchange::Run() {
    // A handle of its own: a hook of this exchange may run another one on the same thread.
    handle_.reset(curl_.EasyInit());
    if (!handle_) {
        Fail(CURLE_FAILED_INIT, "libcurl error 2 (curl_easy_init failed)");
        return;
    }
    if (!request_.downloadFile.empty()) {
        file_.reset(std::fopen(request_.downloadFile.c_str(), "wbe"));
        if (!file_) {
            Fail(CURLE_WRITE_ERROR, "cannot write " + request_.downloadFile.string());
            return;
        }
        transfer_.file = file_.get();
    }
    Configure();

    const CURLcode code = curl_.EasyPerform(handle_.get());
    curl_.EasyGetinfo(handle_.get(), CURLINFO_RESPONSE_CODE, &reply_.status);
    curl_off_t connectTime = 0;
    curl_.EasyGetinfo(handle_.get(), CURLINFO_CONNECT_TIME_T, &connectTime);
    reply_.connected = connectTime > 0 || reply_.status != 0;

    if (file_) {
        const bool closed = std::fclose(file_.release()) == 0;
        if (code == CURLE_OK && !closed) {
            Fail(CURLE_WRITE_ERROR, "cannot write " + request_.downloadFile.string());
        }
    }
    Judge(code);
    if (!reply_.ok) {
        RemoveDownload(request_);
    }
}

void Exchange::Judge(CURLcode code) {
    // A download is the file itself or nothing: no empty (204), partial (206), cached (304)
    // or redirecting (300, 302 without a Location) reply passes for it.
    const bool unwanted = !request_.downloadFile.empty() && code == CURLE_OK &&
                          transfer_.headersEnded && !transfer_.Redirected() && reply_.status != 200;
    if (transfer_.unwantedStatus || unwanted) {
        Fail(CURLE_HTTP_RETURNED_ERROR,
             "libcurl error " + std::to_string(CURLE_HTTP_RETURNED_ERROR) + " (HTTP status " +
                 std::to_string(reply_.status) + ", not 200)");
        return;
    }
    if (code != CURLE_OK) {
        reply_.cancelled = request_.cancel != nullptr && request_.cancel->Cancelled();
        const std::string detail =
            transfer_.tooLarge
                ? "reply larger than " + std::to_string(request_.maxReplyBytes) + " bytes"
            : errorText_[0] != '\0' ? errorText_
                                    : curl_.EasyStrerror(code);
        Fail(code, "libcurl error " + std::to_string(code) + " (" + detail + ")");
        return;
    }
    if (const char* reason = NotWhole()) {
        Fail(CURLE_PARTIAL_FILE,
             "libcurl error " + std::to_string(CURLE_PARTIAL_FILE) + " (" + reason + ")");
        return;
    }
    if (transfer_.Redirected()) {
        const char* target = nullptr;
        curl_.EasyGetinfo(handle_.get(), CURLINFO_REDIRECT_URL, &target);
        redirectTarget_ = target != nullptr ? target : "";
    }
    if (reply_.errorCode == 0) {
        reply_.ok = true;
    }
}

const char* Exchange::NotWhole() const {
    if (!transfer_.headersEnded) {
        // libcurl takes a connection closed inside the headers for a whole, empty reply.
        return "reply cut before the end of its headers";
    }
    // A redirection followed is not the reply; its body does not matter.
    if (transfer_.Redirected()) {
        return nullptr;
    }
    const long status = reply_.status;
    const bool hasBody = hop_.method != "HEAD" && status != 204 && status != 304;
    // Only the TLS context installed here can tell a clean end from a cut; plain http and a
    // libcurl of another TLS library cannot.
    if (hasBody && !transfer_.hasLength && !transfer_.chunked && !tls_.closeNotify) {
        return trust_ ? "reply ended by a connection dropped without close_notify"
                      : "reply with neither a length nor chunks, over a connection whose clean "
                        "end cannot be told";
    }
    return nullptr;
}

void Exchange::Configure() {
    Set(CURLOPT_ERRORBUFFER, errorText_);
    Set(CURLOPT_URL, hop_.url.c_str());
    // The raw target belongs to the URL asked for, not to where a redirection leads.
    if (!request_.requestTarget.empty() && hop_.first) {
        Set(CURLOPT_REQUEST_TARGET, request_.requestTarget.c_str());
    }
    Set(CURLOPT_PROTOCOLS_STR, "http,https");
    SetLong(CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    Set(CURLOPT_PROXY, "");
    SetLong(CURLOPT_NOSIGNAL, 1L);
    const auto connect =
        request_.connectTimeout.count() > 0 ? request_.connectTimeout : kDefaultConnectTimeout;
    SetLong(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
    // A server trickling a byte now and then must not hold the caller for ever; the redirections
    // of one request share its bound.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        hop_.deadline - std::chrono::steady_clock::now());
    SetLong(CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(left.count(), 1)));
    // One send per call: the connection is closed when the exchange ends, a redirect included,
    // so libcurl never holds a kept connection on which it would send the request again, unasked,
    // when the server closes it without an answer. A registration or an officer's PIN reaches the
    // server once; a reply that does not come is the caller's failure.
    SetLong(CURLOPT_FORBID_REUSE, 1L);
    if (request_.idleTimeout.count() > 0) {
        SetLong(CURLOPT_LOW_SPEED_LIMIT, 1L);
        SetLong(CURLOPT_LOW_SPEED_TIME,
                static_cast<long>((request_.idleTimeout.count() + 999) / 1000));
    }
    ConfigureMethodAndBody();
    ConfigureTls();
    ConfigureHooks();

    const bool credentials = hop_.redirects.SendsCredentialsTo(hop_.url);
    for (const auto& line : request_.headers) {
        if (!credentials && (IsHeaderLine(line, "Authorization") || IsHeaderLine(line, "Cookie"))) {
            continue;
        }
        headers_.reset(curl_.SlistAppend(headers_.release(), line.c_str()));
    }
    // An empty header removes curl's own: no 100-continue wait, no invented content type.
    if (!HasHeader(request_.headers, "Expect")) {
        headers_.reset(curl_.SlistAppend(headers_.release(), "Expect:"));
    }
    if (!HasHeader(request_.headers, "Content-Type")) {
        headers_.reset(curl_.SlistAppend(headers_.release(), "Content-Type:"));
    }
    Set(CURLOPT_HTTPHEADER, headers_.get());

    const std::string& entries = routing_.connectTo;
    size_t start = 0;
    while (start <= entries.size()) {
        size_t end = entries.find(',', start);
        if (end == std::string::npos) {
            end = entries.size();
        }
        std::string entry = entries.substr(start, end - start);
        entry.erase(0, entry.find_first_not_of(" \t"));
        entry.erase(entry.find_last_not_of(" \t") + 1);
        if (!entry.empty()) {
            connectTo_.reset(curl_.SlistAppend(connectTo_.release(), entry.c_str()));
        }
        start = end + 1;
    }
    if (connectTo_) {
        Set(CURLOPT_CONNECT_TO, connectTo_.get());
    }
}

void Exchange::ConfigureMethodAndBody() {
    const std::string& method = hop_.method;
    const bool sendsBody = hop_.sendsBody;
    if (method == "POST") {
        SetLong(CURLOPT_POST, 1L);
    } else if (method == "GET" && !sendsBody) {
        SetLong(CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        SetLong(CURLOPT_NOBODY, 1L);
    } else {
        Set(CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (sendsBody) {
        Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
        Set(CURLOPT_POSTFIELDS, request_.body.data());
    }
}

CURLcode OnSslContext(CURL*, void* sslContext, void* user) {
    auto* hook = static_cast<TlsHook*>(user);
    hook->trust->InstallInto(sslContext, &hook->closeNotify);
    return CURLE_OK;
}

void Exchange::ConfigureTls() {
    SetLong(CURLOPT_SSL_VERIFYPEER, 1L);
    SetLong(CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string& extra = routing_.extraCaFile;
    const char* builtIn = nullptr;
    curl_.EasyGetinfo(handle_.get(), CURLINFO_CAINFO, &builtIn);
    const std::string systemBundle = builtIn != nullptr ? builtIn : kSystemBundleFallback;
    trust_ = CurlTrust::For(curl_, systemBundle, extra);
    if (trust_) {
        // Nothing for libcurl to load: the context gets the store that is already parsed.
        Set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
        Set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        Set(CURLOPT_SSL_CTX_FUNCTION, &OnSslContext);
        tls_.trust = trust_.get();
        Set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(&tls_));
        UseSessions(trust_->Sessions());
        return;
    }
    UseSessions(FallbackSessions(curl_));
    if (extra.empty()) {
        return;
    }
    caBundle_ = CaBundleWithExtra(systemBundle, extra);
    curl_blob blob{const_cast<char*>(caBundle_->data()), caBundle_->size(), CURL_BLOB_NOCOPY};
    Set(CURLOPT_CAINFO_BLOB, &blob);
}

void Exchange::UseSessions(const CurlSessionCache& sessions) {
    if (CURLSH* share = sessions.Share()) {
        Set(CURLOPT_SHARE, share);
    }
}

void Exchange::ConfigureHooks() {
    Set(CURLOPT_WRITEFUNCTION, &OnBody);
    Set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer_));
    Set(CURLOPT_HEADERFUNCTION, &OnHeader);
    Set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer_));
    // One connection event per request, not one per redirection followed.
    if (request_.onConnected && hop_.first) {
        Set(CURLOPT_PREREQFUNCTION, &OnPrerequest);
        Set(CURLOPT_PREREQDATA, static_cast<void*>(&transfer_));
    }
    if (request_.cancel != nullptr) {
        void* cancel = request_.cancel;
        Set(CURLOPT_OPENSOCKETFUNCTION, &OnOpenSocket);
        Set(CURLOPT_OPENSOCKETDATA, cancel);
        Set(CURLOPT_CLOSESOCKETFUNCTION, &OnCloseSocket);
        Set(CURLOPT_CLOSESOCKETDATA, cancel);
        Set(CURLOPT_XFERINFOFUNCTION, &OnProgress);
        Set(CURLOPT_XFERINFODATA, cancel);
        SetLong(CURLOPT_NOPROGRESS, 0L);
    }
}

}  // namespace

CurlRouting CurrentCurlRouting() {
    RoutingHolder& holder = Routing();
    std::lock_guard lock(holder.mutex);
    return holder.routing;
}

CurlRouting SetCurlRouting(CurlRouting routing) {
    RoutingHolder& holder = Routing();
    std::lock_guard lock(holder.mutex);
    std::swap(holder.routing, routing);
    return routing;
}

namespace {

std::chrono::milliseconds TotalTimeout(const CurlRequest& request) {
    return request.totalTimeout.count() > 0 ? request.totalTimeout
           : request.downloadFile.empty()   ? kDefaultTotalTimeout
                                            : kDefaultDownloadTimeout;
}

// Runs the request and the redirections its policy follows, each judged by that policy.
void Perform(const CurlLibrary& curl, const CurlRequest& request, CurlReply& reply) {
    const bool sendsBody =
        request.method == "POST" || request.method == "PUT" || !request.body.empty();
    RedirectPolicy redirects(RedirectsFor(request.redirects, request.method, sendsBody),
                             request.url);
    Hop hop{request.url, request.method, sendsBody, redirects,
            std::chrono::steady_clock::now() + TotalTimeout(request)};
    while (true) {
        reply = CurlReply{};
        Exchange exchange(curl, request, hop, reply);
        exchange.Run();
        if (!exchange.Redirected()) {
            return;
        }
        const std::string& target = exchange.RedirectTarget();
        if (const auto refusal = redirects.Judge(hop.url, target)) {
            FailReply(reply, refusal->code,
                      "libcurl error " + std::to_string(refusal->code) + " (redirection" +
                          (target.empty() ? "" : " to " + UrlForLog(target)) +
                          " refused: " + refusal->reason + ")");
            RemoveDownload(request);
            return;
        }
        const RedirectedMethod next = MethodAfterRedirection(hop.method, reply.status);
        hop.first = false;
        hop.url = target;
        hop.method = next.method;
        hop.sendsBody = hop.sendsBody && next.keepsBody;
    }
}

}  // namespace

CurlReply PerformCurl(const CurlRequest& request) {
    CurlReply reply;
    if (const CurlLibrary* curl = SharedCurlLibrary()) {
        Perform(*curl, request, reply);
    } else {
        reply.errorCode = CURLE_FAILED_INIT;
        reply.error = "libcurl is not available";
    }
    if (!reply.ok && !reply.cancelled && request.logFailure) {
        MainLog().Error(request.routine + " : " + reply.error + " on " + request.method + " " +
                        UrlForLog(request.url));
    }
    return reply;
}

}  // namespace mirun

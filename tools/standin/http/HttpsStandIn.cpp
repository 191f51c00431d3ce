/*
 * Runs a local HTTPS server on a loopback port that answers each request with a scripted reply.
 * The Server constructor makes or borrows a certificate authority, writes its certificate to a
 * temporary file, loads a server certificate for the given hosts and starts an accept thread. Each
 * accepted socket gets its own thread, which does the TLS handshake, reads requests, journals them
 * and writes the reply chosen from once-only and standing routes. One mutex guards the journal,
 * counters, routes, open sockets and thread list. Stop shuts the open sockets, wakes every poll
 * through an eventfd and joins all threads, while StandInRouting and ScopedCurlRouting point curl
 * at these servers for a scope.
 */
#include "tools/standin/http/HttpsStandIn.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "ApplicationSupport/http/CurlCore.h"

namespace mirun::test {
namespace {

// The head is checked against this before each read, so pending may pass it by up to one read
// buffer before the connection is given up.
constexpr size_t kMaxHead = 64 * 1024;
// A Content-Length above this ends the connection without a reply.
constexpr size_t kMaxBody = 64 * 1024 * 1024;

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Trims only spaces and tabs; all-blank input gives an empty string.
std::string Trim(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

// Unknown codes get the generic phrase "Status"; the number in the status line is still the
// scripted one.
const char* ReasonPhrase(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

// Reads errno while building the message, so it must be called straight after the failing call.
[[noreturn]] void ThrowSystem(const std::string& what) {
    throw std::runtime_error("stand-in: " + what + " failed: errno " + std::to_string(errno));
}

[[noreturn]] void ThrowTls(const std::string& what) {
    // Reports the earliest error in this thread's OpenSSL queue, which ERR_get_error also removes.
    throw std::runtime_error("stand-in: " + what + ": " +
                             ERR_error_string(ERR_get_error(), nullptr));
}

// The zeroed address has port 0, so the kernel picks a free port, and getsockname reads it back
// into `port`. The socket is bound but not listening; a failed bind closes it before throwing.
int BindLoopback(std::uint16_t& port) {
    int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        ThrowSystem("socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(socket);
        ThrowSystem("bind");
    }
    port = ntohs(address.sin_port);
    return socket;
}

// Every field of a route that is set must match.
bool Matches(const Route& route, const RecordedRequest& request) {
    // The host compares case-insensitively and without its port, through Host(). The path ignores
    // the query string.
    return (route.method.empty() || route.method == request.method) &&
           (route.path.empty() || route.path == request.Path()) &&
           (route.host.empty() || Lower(route.host) == request.Host());
}

// The weights let a host outrank method and path together: a host-only route scores 4, while
// method plus path scores 3.
int Specificity(const Route& route) {
    return (route.host.empty() ? 0 : 4) + (route.method.empty() ? 0 : 2) +
           (route.path.empty() ? 0 : 1);
}

// Parses the request line and header lines of head (which ends with the blank line).
bool ParseHead(const std::string& head, RecordedRequest& request) {
    // The request line is split at its first and last spaces. A line with no space, or with only
    // one, fails.
    size_t lineEnd = head.find("\r\n");
    const std::string line = head.substr(0, lineEnd);
    const size_t first = line.find(' ');
    const size_t last = line.rfind(' ');
    if (first == std::string::npos || last == first) {
        return false;
    }
    request.method = line.substr(0, first);
    request.target = line.substr(first + 1, last - first - 1);
    request.version = line.substr(last + 1);
    size_t start = lineEnd + 2;
    while (start < head.size()) {
        lineEnd = head.find("\r\n", start);
        // Stops at the blank line. A header line without a colon rejects the whole request. Names
        // keep their case and order, and duplicates are all kept.
        if (lineEnd == std::string::npos || lineEnd == start) {
            break;
        }
        const std::string header = head.substr(start, lineEnd - start);
        const size_t colon = header.find(':');
        if (colon == std::string::npos) {
            return false;
        }
        request.headers.emplace_back(header.substr(0, colon),
                                     Trim(std::string_view(header).substr(colon + 1)));
        start = lineEnd + 2;
    }
    return true;
}

}  // namespace

// The target without its query: "/a?b=1" gives "/a".
std::string RecordedRequest::Path() const {
    return target.substr(0, target.find('?'));
}

// Drops a trailing port unless the colon sits inside an IPv6 bracket: "Host:8443" gives "host",
// "[::1]:443" gives "[::1]", and "[::1]" stays as it is.
std::string RecordedRequest::Host() const {
    std::string host = Header("Host").value_or("");
    const size_t colon = host.rfind(':');
    if (colon != std::string::npos && host.find(']', colon) == std::string::npos) {
        host.erase(colon);
    }
    return Lower(host);
}

// Returns the first header whose name matches case-insensitively; later duplicates are not seen.
std::optional<std::string> RecordedRequest::Header(const std::string& name) const {
    const std::string wanted = Lower(name);
    for (const auto& [key, value] : headers) {
        if (Lower(key) == wanted) {
            return value;
        }
    }
    return std::nullopt;
}

// Names as sent, in order, duplicates included.
std::vector<std::string> RecordedRequest::HeaderNames() const {
    std::vector<std::string> names;
    for (const auto& header : headers) {
        names.push_back(header.first);
    }
    return names;
}

ScriptedReply ScriptedReply::Json(std::string body, int status) {
    return Text(std::move(body), status, "application/json");
}

ScriptedReply ScriptedReply::Text(std::string body, int status, std::string contentType) {
    ScriptedReply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", std::move(contentType)}};
    reply.body = std::move(body);
    return reply;
}

// Makes Converse write the whole reply one byte at a time, pausing `interval` between bytes.
ScriptedReply ScriptedReply::Trickled(std::chrono::milliseconds interval, ScriptedReply reply) {
    reply.byteInterval = interval;
    return reply;
}

// Converse waits `delay` before acting on `then`, and drops the connection if the client sends or
// hangs up first.
ScriptedReply ScriptedReply::Stalled(std::chrono::milliseconds delay, ScriptedReply then) {
    then.delay = delay;
    return then;
}

// Converse waits until the client hangs up or Stop is called, and never answers.
ScriptedReply ScriptedReply::NeverAnswer() {
    ScriptedReply reply;
    reply.kind = Kind::Silent;
    return reply;
}

ScriptedReply ScriptedReply::CloseWithoutAnswer() {
    ScriptedReply reply;
    reply.kind = Kind::Close;
    return reply;
}

// The bytes go out verbatim with no HTTP framing added, followed by a TLS close.
ScriptedReply ScriptedReply::RawThenClose(std::string bytes) {
    ScriptedReply reply;
    reply.kind = Kind::Raw;
    reply.body = std::move(bytes);
    return reply;
}

// Like RawThenClose, but with no TLS close: Serve frees the connection and closes the socket after
// the bytes are written.
ScriptedReply ScriptedReply::RawThenCut(std::string bytes) {
    ScriptedReply reply = RawThenClose(std::move(bytes));
    reply.kind = Kind::RawCut;
    return reply;
}

// No body; Converse adds Content-Length: 0.
ScriptedReply ScriptedReply::Redirect(int status, std::string location) {
    ScriptedReply reply;
    reply.status = status;
    reply.headers = {{"Location", std::move(location)}};
    return reply;
}

// Owns the TLS context, the listening socket, the eventfd and every thread. The fields under
// mutex_ are shared between the test's thread and the connection threads.
class HttpsStandIn::Server {
public:
    explicit Server(Options options);
    ~Server() { Stop(); }

    std::uint16_t port = 0;
    std::vector<std::string> hosts;
    TempDir folder;
    std::filesystem::path caFile;

    void Add(Route route, Responder responder, bool once);
    std::vector<RecordedRequest> Requests() const;
    bool WaitForRequests(size_t count, std::chrono::milliseconds timeout) const;
    size_t FailedHandshakes() const;
    size_t ResumedHandshakes() const;
    void Stop();

private:
    struct Entry {
        Route route;
        Responder responder;
    };

    void AcceptLoop();
    void Serve(int socket);
    void Converse(SSL* ssl, int socket);
    bool ReadRequest(SSL* ssl, std::string& pending, RecordedRequest& request);
    bool WriteAll(SSL* ssl, const std::string& bytes);
    // True when the stand-in stops or the client hangs up before the time is over.
    bool Interrupted(int socket, std::chrono::milliseconds timeout) const;
    ScriptedReply Choose(const RecordedRequest& request);

    // Set only when the options give no authority.
    std::unique_ptr<TestCertificateAuthority> ownAuthority_;
    SSL_CTX* context_ = nullptr;
    int listener_ = -1;
    // Stop writes it once and nothing reads it back, so from then on it stays readable for every
    // poll.
    int wake_ = -1;
    std::thread acceptor_;

    mutable std::mutex mutex_;
    mutable std::condition_variable journaled_;
    // Both are set together in Stop. stopped_ makes Stop run only once, while stopping_ turns new
    // sockets away and keeps failed handshakes uncounted.
    bool stopping_ = false;
    bool stopped_ = false;
    std::vector<RecordedRequest> journal_;
    size_t failedHandshakes_ = 0;
    size_t resumedHandshakes_ = 0;
    std::vector<std::thread> connections_;
    // Sockets of live connections; Stop shuts them down so blocked reads return.
    std::set<int> openSockets_;
    std::vector<Entry> standing_;
    // Once-only routes are erased when first used, whereas standing_ routes stay.
    std::vector<Entry> once_;
};

HttpsStandIn::Server::Server(Options options) : hosts(std::move(options.hosts)) {
    const TestCertificateAuthority* authority = options.authority;
    if (authority == nullptr) {
        ownAuthority_ = std::make_unique<TestCertificateAuthority>("Mirun Stand-in CA");
        authority = ownAuthority_.get();
    }
    caFile = folder / "stand-in-ca.pem";
    WriteFileBytes(caFile, authority->CertificatePem());
    const PemCertificate certificate = authority->IssueServerCertificate(hosts);

    context_ = SSL_CTX_new(TLS_server_method());
    if (context_ == nullptr) {
        ThrowTls("SSL_CTX_new");
    }
    SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
    // Session tickets, as real servers issue them: a client may resume its session on a new
    // connection.
    BIO* bio = BIO_new_mem_buf(certificate.certificate.data(),
                               static_cast<int>(certificate.certificate.size()));
    X509* x509 = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    bio = BIO_new_mem_buf(certificate.privateKey.data(),
                          static_cast<int>(certificate.privateKey.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    // Short-circuits, so a parse failure skips loading. SSL_CTX_use_* take their own references,
    // so the parsed copies are freed either way.
    const bool loaded = x509 != nullptr && key != nullptr &&
                        SSL_CTX_use_certificate(context_, x509) == 1 &&
                        SSL_CTX_use_PrivateKey(context_, key) == 1;
    X509_free(x509);
    EVP_PKEY_free(key);
    if (!loaded) {
        SSL_CTX_free(context_);
        ThrowTls("server certificate");
    }

    listener_ = BindLoopback(port);
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    // A listen or eventfd failure throws.
    if (::listen(listener_, 64) != 0 || wake_ < 0) {
        ThrowSystem("listen");
    }
    // An error in the accept thread is printed, not passed to the test.
    acceptor_ = std::thread([this] {
        try {
            AcceptLoop();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "stand-in: accepting failed: %s\n", e.what());
        }
    });
}

void HttpsStandIn::Server::Add(Route route, Responder responder, bool once) {
    // Routes are appended, and Choose reads them as each request arrives, so a new route affects
    // only later requests.
    std::lock_guard lock(mutex_);
    (once ? once_ : standing_).push_back({std::move(route), std::move(responder)});
}

std::vector<RecordedRequest> HttpsStandIn::Server::Requests() const {
    std::lock_guard lock(mutex_);
    return journal_;
}

bool HttpsStandIn::Server::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The predicate is checked under the lock, so requests journaled before the call count.
    // Returns false if the count is not reached in time.
    return journaled_.wait_for(lock, timeout, [&] { return journal_.size() >= count; });
}

size_t HttpsStandIn::Server::FailedHandshakes() const {
    std::lock_guard lock(mutex_);
    return failedHandshakes_;
}

size_t HttpsStandIn::Server::ResumedHandshakes() const {
    std::lock_guard lock(mutex_);
    return resumedHandshakes_;
}

// Runs once, so later calls and the destructor return at once. The acceptor is joined before
// connections_ is swapped out, so no thread can join the list afterwards. Connection threads are
// joined outside the lock because Serve takes it on its way out.
void HttpsStandIn::Server::Stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopped_) {
            return;
        }
        stopped_ = true;
        stopping_ = true;
        for (int socket : openSockets_) {
            ::shutdown(socket, SHUT_RDWR);
        }
    }
    const std::uint64_t one = 1;
    // Adds 1 to the eventfd counter, which makes it readable for the accept loop and every
    // Interrupted wait.
    [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
    if (acceptor_.joinable()) {
        acceptor_.join();
    }
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(mutex_);
        connections.swap(connections_);
    }
    for (auto& connection : connections) {
        connection.join();
    }
    ::close(listener_);
    ::close(wake_);
    SSL_CTX_free(context_);
}

void HttpsStandIn::Server::AcceptLoop() {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
    while (true) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // The wake check comes before accept, so a connection still pending at stop is never
        // accepted.
        if (fds[1].revents != 0) {
            return;
        }
        const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) {
            // A failed accept is skipped and the loop polls again.
            continue;
        }
        // Holding the lock while registering means that either Stop sees this socket in
        // openSockets_, or this loop sees stopping_.
        std::lock_guard lock(mutex_);
        if (stopping_) {
            ::close(socket);
            return;
        }
        // Replies go out at once rather than waiting for the client's delayed acknowledgement.
        const int on = 1;
        ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        openSockets_.insert(socket);
        connections_.emplace_back([this, socket] { Serve(socket); });
    }
}

void HttpsStandIn::Server::Serve(int socket) {
    // A client that hangs up mid-reply must not end the test process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // Blocks SIGPIPE for this thread only, so writing to a closed socket fails with an error
    // instead of a signal.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    SSL* ssl = SSL_new(context_);
    if (ssl != nullptr && SSL_set_fd(ssl, socket) == 1) {
        if (SSL_accept(ssl) == 1) {
            if (SSL_session_reused(ssl) == 1) {
                std::lock_guard lock(mutex_);
                ++resumedHandshakes_;
            }
            try {
                Converse(ssl, socket);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "stand-in: serving failed: %s\n", e.what());
            }
        } else {
            std::lock_guard lock(mutex_);
            // Handshakes cut short by Stop are not counted as failures.
            if (!stopping_) {
                ++failedHandshakes_;
            }
        }
    }
    // Empties this thread's OpenSSL error queue before the thread ends.
    ERR_clear_error();
    SSL_free(ssl);
    std::lock_guard lock(mutex_);
    // The socket leaves openSockets_ under the lock before it is closed, so Stop never shuts down
    // a number that has already been closed and reused.
    openSockets_.erase(socket);
    ::close(socket);
}

// Answers requests one after another on one connection. pending carries bytes read past one
// request into the next.
void HttpsStandIn::Server::Converse(SSL* ssl, int socket) {
    std::string pending;
    while (true) {
        RecordedRequest request;
        if (!ReadRequest(ssl, pending, request)) {
            return;
        }
        {
            std::lock_guard lock(mutex_);
            // Journaled before the reply is chosen, so WaitForRequests also counts requests that
            // get no answer.
            journal_.push_back(request);
        }
        journaled_.notify_all();

        const ScriptedReply reply = Choose(request);
        if (reply.kind == ScriptedReply::Kind::Close) {
            // After its delay: a server that worked on the request, then dropped it.
            if (reply.delay.count() > 0) {
                // The connection is dropped after the delay, or sooner if the client hangs up.
                Interrupted(socket, reply.delay);
            }
            return;
        }
        if (reply.kind == ScriptedReply::Kind::Silent) {
            // Waits until the client hangs up or Stop is called.
            Interrupted(socket, std::chrono::hours(24));
            return;
        }
        if (reply.delay.count() > 0 && Interrupted(socket, reply.delay)) {
            return;
        }
        if (reply.kind == ScriptedReply::Kind::Raw) {
            // A clean TLS close: only the HTTP framing can tell the client the reply is cut.
            if (WriteAll(ssl, reply.body)) {
                SSL_shutdown(ssl);
            }
            return;
        }
        if (reply.kind == ScriptedReply::Kind::RawCut) {
            // Without SSL_shutdown the client sees the TLS stream end without a close notice.
            WriteAll(ssl, reply.body);
            return;
        }
        std::string bytes =
            "HTTP/1.1 " + std::to_string(reply.status) + " " + ReasonPhrase(reply.status) + "\r\n";
        // A scripted Content-Length is kept as given. Otherwise one is added from the body's size,
        // even for HEAD, which then gets no body.
        bool hasLength = false;
        for (const auto& [name, value] : reply.headers) {
            hasLength = hasLength || Lower(name) == "content-length";
            bytes += name + ": " + value + "\r\n";
        }
        if (!hasLength) {
            bytes += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
        }
        bytes += "\r\n";
        if (request.method != "HEAD") {
            bytes += reply.body;
        }
        // Every byte of head and body goes in its own TLS write. Any data or hang-up from the
        // client during a pause ends the connection; otherwise the next request is read.
        if (reply.byteInterval.count() > 0) {
            for (const char byte : bytes) {
                if (!WriteAll(ssl, std::string(1, byte)) ||
                    Interrupted(socket, reply.byteInterval)) {
                    return;
                }
            }
            continue;
        }
        if (!WriteAll(ssl, bytes)) {
            return;
        }
    }
}

// Returns false on a closed or failed read, an oversized head or body, or a malformed head, and
// Converse then ends the connection. The body is framed by Content-Length alone.
bool HttpsStandIn::Server::ReadRequest(SSL* ssl, std::string& pending, RecordedRequest& request) {
    char buffer[16384];
    auto readMore = [&] {
        const int count = SSL_read(ssl, buffer, sizeof buffer);
        if (count <= 0) {
            return false;
        }
        pending.append(buffer, static_cast<size_t>(count));
        return true;
    };
    size_t headEnd;
    while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
        if (pending.size() > kMaxHead || !readMore()) {
            return false;
        }
    }
    const std::string head = pending.substr(0, headEnd + 4);
    if (!ParseHead(head, request)) {
        return false;
    }
    size_t length = 0;
    if (auto text = request.Header("Content-Length")) {
        // strtoull reads non-numeric text as 0, so such a request is taken to have no body.
        length = std::strtoull(text->c_str(), nullptr, 10);
        if (length > kMaxBody) {
            return false;
        }
    }
    // 100 Continue goes out only after the head has parsed and the length has passed the limit, so
    // an oversized body is refused before it is sent.
    if (Lower(request.Header("Expect").value_or("")) == "100-continue" &&
        !WriteAll(ssl, "HTTP/1.1 100 Continue\r\n\r\n")) {
        return false;
    }
    while (pending.size() < head.size() + length) {
        if (!readMore()) {
            return false;
        }
    }
    // raw keeps the head and body exactly as received.
    request.body = pending.substr(head.size(), length);
    request.raw = pending.substr(0, head.size() + length);
    pending.erase(0, head.size() + length);
    return true;
}

// Writes at most 1 MiB at a time so each length fits SSL_write's int, and loops over partial
// writes.
bool HttpsStandIn::Server::WriteAll(SSL* ssl, const std::string& bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
        const int count =
            SSL_write(ssl, bytes.data() + written,
                      static_cast<int>(std::min<size_t>(bytes.size() - written, 1 << 20)));
        if (count <= 0) {
            return false;
        }
        written += static_cast<size_t>(count);
    }
    return true;
}

// Polls in slices of at most a second and returns false once the deadline passes. Nothing is read
// from the socket, so once data arrives every later call returns true at once.
bool HttpsStandIn::Server::Interrupted(int socket, std::chrono::milliseconds timeout) const {
    pollfd fds[2] = {{socket, POLLIN | POLLRDHUP, 0}, {wake_, POLLIN, 0}};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) {
            return true;
        }
        // Anything from the client while it waits for the answer is its goodbye.
        if (ready > 0) {
            return true;
        }
    }
}

// A once-only route is tried first, in the order added, and is used up. Otherwise the most
// specific matching standing route wins, and on a tie the later one wins because of >=. The
// responder is taken under the lock but called outside it. With no match the reply is a 404 JSON
// naming the method and path; a responder that throws gives a 500.
ScriptedReply HttpsStandIn::Server::Choose(const RecordedRequest& request) {
    Responder responder;
    {
        std::lock_guard lock(mutex_);
        auto once = std::find_if(once_.begin(), once_.end(),
                                 [&](const Entry& entry) { return Matches(entry.route, request); });
        if (once != once_.end()) {
            responder = std::move(once->responder);
            once_.erase(once);
        } else {
            const Entry* best = nullptr;
            for (const auto& entry : standing_) {
                if (Matches(entry.route, request) &&
                    (best == nullptr || Specificity(entry.route) >= Specificity(best->route))) {
                    best = &entry;
                }
            }
            if (best != nullptr) {
                responder = best->responder;
            }
        }
    }
    if (!responder) {
        return ScriptedReply::Json(
            R"({"error":"no reply scripted for )" + request.method + " " + request.Path() + "\"}",
            404);
    }
    try {
        return responder(request);
    } catch (const std::exception& e) {
        return ScriptedReply::Text(std::string("stand-in responder failed: ") + e.what(), 500);
    }
}

HttpsStandIn::HttpsStandIn() : HttpsStandIn(Options{}) {}

HttpsStandIn::HttpsStandIn(Options options)
    : server_(std::make_unique<Server>(std::move(options))) {}

HttpsStandIn::~HttpsStandIn() = default;

std::uint16_t HttpsStandIn::Port() const {
    return server_->port;
}

const std::vector<std::string>& HttpsStandIn::Hosts() const {
    return server_->hosts;
}

const std::filesystem::path& HttpsStandIn::CaFile() const {
    return server_->caFile;
}

std::string HttpsStandIn::ConnectToEntries() const {
    std::string entries;
    for (const auto& host : server_->hosts) {
        entries += (entries.empty() ? "" : ",") + host + "::127.0.0.1:" + std::to_string(Port());
    }
    return entries;
}

void HttpsStandIn::Reply(Route route, ScriptedReply reply) {
    // Each call returns a copy of the same captured reply.
    Reply(std::move(route), [reply](const RecordedRequest&) { return reply; });
}

void HttpsStandIn::Reply(Route route, Responder responder) {
    server_->Add(std::move(route), std::move(responder), false);
}

void HttpsStandIn::ReplyOnce(Route route, ScriptedReply reply) {
    server_->Add(
        std::move(route), [reply](const RecordedRequest&) { return reply; }, true);
}

std::vector<RecordedRequest> HttpsStandIn::Requests() const {
    return server_->Requests();
}

size_t HttpsStandIn::RequestCount() const {
    // Copies the whole journal to count it.
    return server_->Requests().size();
}

bool HttpsStandIn::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
    return server_->WaitForRequests(count, timeout);
}

size_t HttpsStandIn::FailedHandshakes() const {
    return server_->FailedHandshakes();
}

size_t HttpsStandIn::ResumedHandshakes() const {
    return server_->ResumedHandshakes();
}

void HttpsStandIn::Stop() {
    server_->Stop();
}

// Remembers whether the variable was set and to what, and the destructor restores that state. A
// variable that was set, even to an empty value, is set back rather than unset.
ScopedEnvironment::ScopedEnvironment(std::string name, const std::string& value)
    : name_(std::move(name)) {
    if (const char* previous = std::getenv(name_.c_str())) {
        previous_ = previous;
    }
    ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnvironment::~ScopedEnvironment() {
    if (previous_) {
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

StandInRouting::StandInRouting(const HttpsStandIn& standIn)
    : StandInRouting(std::vector<const HttpsStandIn*>{&standIn}) {}

StandInRouting::StandInRouting(const std::vector<const HttpsStandIn*>& standIns)
    : refused_(std::make_unique<RefusedPort>()), caFolder_(std::make_unique<TempDir>()) {
    std::string entries;
    std::string authorities;
    for (const HttpsStandIn* standIn : standIns) {
        entries += standIn->ConnectToEntries() + ",";
        authorities += ReadFileBytes(standIn->CaFile());
    }
    // Last, so it catches only hosts that no stand-in plays.
    entries += "::127.0.0.1:" + std::to_string(refused_->Port());
    const auto caFile = *caFolder_ / "trusted-ca.pem";
    WriteFileBytes(caFile, authorities);
    routing_ =
        std::make_unique<ScopedCurlRouting>(ScopedCurlRouting::Change{entries, caFile.string()});
}

StandInRouting::~StandInRouting() = default;

// Replaces only the fields the Change sets and saves the previous connectTo and extraCaFile. The
// destructor restores both, so nested scopes must end in reverse order.
ScopedCurlRouting::ScopedCurlRouting(Change change) {
    CurlRouting routing = CurrentCurlRouting();
    previousConnectTo_ = routing.connectTo;
    previousExtraCaFile_ = routing.extraCaFile;
    if (change.connectTo) {
        routing.connectTo = *change.connectTo;
    }
    if (change.extraCaFile) {
        routing.extraCaFile = *change.extraCaFile;
    }
    SetCurlRouting(std::move(routing));
}

ScopedCurlRouting::~ScopedCurlRouting() {
    SetCurlRouting({previousConnectTo_, previousExtraCaFile_});
}

// Binds a loopback port and never listens on it.
RefusedPort::RefusedPort() {
    socket_ = BindLoopback(port_);
}

RefusedPort::~RefusedPort() {
    ::close(socket_);
}

}  // namespace mirun::test

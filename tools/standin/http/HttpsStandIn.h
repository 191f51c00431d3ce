#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/standin/TempDir.h"
#include "tools/standin/http/TestCertificates.h"

namespace mirun::test {

using HeaderLines = std::vector<std::pair<std::string, std::string>>;

// One request as it reached the stand-in.
struct RecordedRequest {
    std::string method;
    // The request line's target exactly as sent, query included.
    std::string target;
    std::string version;
    // In the order received, names as sent.
    HeaderLines headers;
    std::string body;
    // Every byte of the request: request line, header lines, blank line, body.
    std::string raw;

    // The target before any "?".
    std::string Path() const;
    // The Host header without its port, lower case.
    std::string Host() const;
    // The first header of that name (compared without regard to case), if any.
    std::optional<std::string> Header(const std::string& name) const;
    std::vector<std::string> HeaderNames() const;
};

// What the stand-in does with a request.
struct ScriptedReply {
    enum class Kind {
        Answer,  // the reply below, after `delay`
        Silent,  // keep the connection open and never answer (until the client leaves)
        Close,   // close the connection without answering (after `delay`)
        Raw,     // send `body` byte for byte as the whole answer (after `delay`), then close
        RawCut,  // the same, then drop the connection without TLS close_notify
    };
    Kind kind = Kind::Answer;
    int status = 200;
    // Sent in this order; Content-Length is added unless given here.
    HeaderLines headers;
    std::string body;
    std::chrono::milliseconds delay{0};
    // When above 0: the reply goes out one byte per this interval (a trickling server).
    std::chrono::milliseconds byteInterval{0};

    static ScriptedReply Json(std::string body, int status = 200);
    static ScriptedReply Text(std::string body, int status = 200,
                              std::string contentType = "text/plain; charset=utf-8");
    static ScriptedReply Stalled(std::chrono::milliseconds delay, ScriptedReply then);
    static ScriptedReply NeverAnswer();
    // The reply, one byte every interval.
    static ScriptedReply Trickled(std::chrono::milliseconds interval, ScriptedReply reply);
    static ScriptedReply CloseWithoutAnswer();
    // Exactly these bytes, status line and headers included, then a clean close of the
    // connection (TLS close_notify): a reply cut or malformed on purpose.
    static ScriptedReply RawThenClose(std::string bytes);
    // Exactly these bytes, then the connection dropped without close_notify, as anyone on the
    // path can cut it.
    static ScriptedReply RawThenCut(std::string bytes);
    // A redirection to location with an empty body.
    static ScriptedReply Redirect(int status, std::string location);
};

// Which requests a reply is for; an empty field matches anything.
struct Route {
    std::string method;
    // Compared with the target up to "?".
    std::string path;
    // Compared with the Host header's name, without regard to case.
    std::string host;
};

using Responder = std::function<ScriptedReply(const RecordedRequest&)>;

// An HTTPS server on an ephemeral 127.0.0.1 port that plays the station's outside services:
// TLS with a server certificate for the given host names, issued by a CA of its own; every
// request journaled byte for byte; replies from a table of routes. Serves on its own threads
// from construction until Stop() or destruction. HTTP/1.1 with Content-Length bodies, as curl
// sends them.
class HttpsStandIn {
public:
    struct Options {
        // Names in the server certificate; default: the whole service host table.
        std::vector<std::string> hosts = AllServiceHosts();
        // Issues the server certificate; default: a new CA of the stand-in's own.
        const TestCertificateAuthority* authority = nullptr;
    };

    HttpsStandIn();
    explicit HttpsStandIn(Options options);
    ~HttpsStandIn();
    HttpsStandIn(const HttpsStandIn&) = delete;
    HttpsStandIn& operator=(const HttpsStandIn&) = delete;

    std::uint16_t Port() const;
    const std::vector<std::string>& Hosts() const;
    // The CA that issued the server certificate, as a PEM file (for MIRUN_CA_FILE).
    const std::filesystem::path& CaFile() const;
    // curl connect-to entries sending every one of Hosts(), on any port, here.
    std::string ConnectToEntries() const;

    // Replies for requests matching the route, last added wins among equally specific routes;
    // a route with a host beats one without. Unmatched requests get 404 with a JSON body.
    void Reply(Route route, ScriptedReply reply);
    void Reply(Route route, Responder responder);
    // For the next matching request only; queued before the standing replies.
    void ReplyOnce(Route route, ScriptedReply reply);

    std::vector<RecordedRequest> Requests() const;
    size_t RequestCount() const;
    // Waits (bounded) until at least count requests were journaled.
    bool WaitForRequests(size_t count, std::chrono::milliseconds timeout) const;
    // TLS handshakes that failed, e.g. because the client did not trust the certificate.
    size_t FailedHandshakes() const;
    // TLS handshakes that resumed an earlier session.
    size_t ResumedHandshakes() const;

    // Stops accepting, ends open connections (waking stalled ones) and joins every thread.
    void Stop();

    class Server;

private:
    std::unique_ptr<Server> server_;
};

// Sets an environment variable for a scope and puts the earlier value back afterwards.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::string& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Changes where the station's requests go (curl connect-to entries) or which extra CA they
// trust, for a scope, through the curl core's setter; the routing before comes back afterwards.
// A field left empty keeps its current value.
class ScopedCurlRouting {
public:
    struct Change {
        std::optional<std::string> connectTo;
        std::optional<std::string> extraCaFile;
    };
    explicit ScopedCurlRouting(Change change);
    ~ScopedCurlRouting();
    ScopedCurlRouting(const ScopedCurlRouting&) = delete;
    ScopedCurlRouting& operator=(const ScopedCurlRouting&) = delete;

private:
    std::string previousConnectTo_;
    std::string previousExtraCaFile_;
};

// A loopback TCP port on which nothing listens (held bound, so no one else takes it): a
// connection is refused at once.
class RefusedPort {
public:
    RefusedPort();
    ~RefusedPort();
    RefusedPort(const RefusedPort&) = delete;
    RefusedPort& operator=(const RefusedPort&) = delete;
    std::uint16_t Port() const { return port_; }

private:
    int socket_ = -1;
    std::uint16_t port_ = 0;
};

// Routes the station's calls to the stand-in for a scope: the station's code keeps calling the
// real host names (URL, Host header, TLS name) while curl connects to 127.0.0.1, and the
// stand-in's CA is trusted. Any other host is mapped to a closed loopback port, so no call
// leaves the machine.
class StandInRouting {
public:
    explicit StandInRouting(const HttpsStandIn& standIn);
    // Several stand-ins, e.g. one per service; hosts of the first that names them win.
    explicit StandInRouting(const std::vector<const HttpsStandIn*>& standIns);
    ~StandInRouting();

private:
    std::unique_ptr<RefusedPort> refused_;
    std::unique_ptr<TempDir> caFolder_;
    std::unique_ptr<ScopedCurlRouting> routing_;
};

}  // namespace mirun::test

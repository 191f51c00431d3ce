/*
 * Lets one process per executable run. The first process to take an exclusive flock on a lock file
 * named from the executable's path hash keeps running and listens on a local socket named from the
 * same key. A later instance fails the lock, connects to that socket and sends one "raise" line.
 * The first instance reads it in OnNewConnection and runs the callback given to Acquire, which can
 * call BringWindowToFront. Release drops the server and then the lock, and the destructor calls
 * it.
 */
#include "station/startup/SingleInstanceGuard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QString>
#include <QWidget>

#include "ApplicationSupport/log/LogSession.h"

namespace mirun {
namespace {

// The whole request is this one line; OnNewConnection compares the line it reads, newline
// included, against it.
constexpr const char* raiseRequest = "raise\n";
// At worst about 5 × (200 + 100) ms = 1.5 s of retrying before AskFirstInstanceToRaise gives up,
// since the pause follows every failed attempt, the last one included.
constexpr int connectAttempts = 5;
constexpr int connectTimeoutMs = 200;
constexpr int retryPauseMs = 100;
constexpr int writeTimeoutMs = 1000;

std::filesystem::path RuntimeFolder() {
    // XDG_RUNTIME_DIR is used only when it is set, not empty and an existing folder; otherwise
    // every instance falls back to /tmp.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code error;
    if (runtime != nullptr && *runtime != '\0' && std::filesystem::is_directory(runtime, error)) {
        return runtime;
    }
    // Not the user's TMPDIR: every instance has to agree on the folder.
    return "/tmp";
}

QString ServerName(const std::filesystem::path& executable) {
    return QString::fromStdString(SingleInstanceGuard::ServerNameFor(executable).string());
}

}  // namespace

SingleInstanceGuard::SingleInstanceGuard(std::filesystem::path executable)
    : executable_(std::move(executable)) {}

SingleInstanceGuard::~SingleInstanceGuard() {
    Release();
}

std::string SingleInstanceGuard::KeyFor(const std::filesystem::path& executable) {
    std::error_code error;
    // canonical resolves links but fails on a missing path; the absolute, lexically normalised
    // path then stands in, so a key is always produced. Lower-casing before hashing makes
    // /opt/Mirun/app and /opt/mirun/app share one key, and only the first 32 hex digits (128 bits)
    // of the SHA-256 are kept.
    auto real = std::filesystem::canonical(executable, error);
    if (error) {
        real = std::filesystem::absolute(executable, error).lexically_normal();
    }
    const QString lowered = QString::fromStdString(real.string()).toLower();
    const QByteArray digest =
        QCryptographicHash::hash(lowered.toUtf8(), QCryptographicHash::Sha256).toHex();
    return digest.left(32).toStdString();
}

std::filesystem::path SingleInstanceGuard::LockFileFor(const std::filesystem::path& executable) {
    return RuntimeFolder() / ("mirun-ekyc-" + KeyFor(executable) + ".lock");
}

std::filesystem::path SingleInstanceGuard::ServerNameFor(const std::filesystem::path& executable) {
    return RuntimeFolder() / ("mirun-ekyc-" + KeyFor(executable) + ".socket");
}

bool SingleInstanceGuard::Acquire(std::function<void()> onRaiseRequest) {
    // A second Acquire on a held guard keeps the first callback and server.
    if (Held()) {
        return true;
    }
    // In a shared /tmp a planted symbolic link must not choose the file we lock.
    const auto lockFile = LockFileFor(executable_);
    // 0600 keeps the file to its owner; O_CLOEXEC keeps the descriptor, and with it the lock, from
    // passing to programs this process starts.
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        // Without a lock file no instance can be counted; refusing to start would be worse.
        return true;
    }
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK, which means another instance runs
    // and yields false; any other flock error counts as first instance, as a failed open does.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        return error != EWOULDBLOCK;
    }
    // Stored only once the lock is held, so Held() reports the lock itself.
    lockFd_ = fd;
    onRaiseRequest_ = std::move(onRaiseRequest);

    server_ = std::make_unique<QLocalServer>();
    // UserAccessOption limits connections to the same user.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_.get(), &QLocalServer::newConnection, this,
            &SingleInstanceGuard::OnNewConnection);
    const QString name = ServerName(executable_);
    // We hold the lock, so a socket file there is the leftover of a dead instance.
    QLocalServer::removeServer(name);
    // When listening fails, later instances still end; they just cannot raise this one.
    server_->listen(name);
    return true;
}

bool SingleInstanceGuard::AskFirstInstanceToRaise() {
    const QString name = ServerName(executable_);
    QLocalSocket socket;
    // The first instance takes the lock a moment before it listens.
    for (int attempt = 0; attempt < connectAttempts; ++attempt) {
        socket.connectToServer(name);
        if (socket.waitForConnected(connectTimeoutMs)) {
            break;
        }
        socket.abort();
        std::this_thread::sleep_for(std::chrono::milliseconds(retryPauseMs));
    }
    // The state is checked rather than the last wait, because the loop also ends after its last
    // failed attempt.
    if (socket.state() != QLocalSocket::ConnectedState) {
        return false;
    }
    socket.write(raiseRequest);
    const bool written = socket.waitForBytesWritten(writeTimeoutMs);
    // The disconnect may finish at once; only a socket still open is waited on, so the request is
    // flushed before the socket goes.
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) {
        socket.waitForDisconnected(writeTimeoutMs);
    }
    return written;
}

void SingleInstanceGuard::Release() {
    // The server goes first, so no request is accepted once the lock is given up; closing the
    // descriptor drops the flock.
    server_.reset();
    if (lockFd_ >= 0) {
        // The lock file stays: removing it would let two processes lock two different files.
        ::close(lockFd_);
        lockFd_ = -1;
    }
}

void SingleInstanceGuard::OnNewConnection() {
    // Drains every pending connection in one signal; each socket deletes itself after it
    // disconnects.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Runs at once for a line that already arrived and again on readyRead for one that comes
        // later; it waits until a whole line is buffered, reads only that line and disconnects
        // before acting on it.
        auto serve = [this, socket] {
            if (!socket->canReadLine()) {
                return;
            }
            const QByteArray request = socket->readLine();
            socket->disconnectFromServer();
            if (request != raiseRequest || !onRaiseRequest_) {
                return;
            }
            // Exceptions from the callback are logged here, so none escapes into Qt's event loop.
            try {
                onRaiseRequest_();
            } catch (const std::exception& e) {
                MainLog().Error(std::string("SingleInstanceGuard : ") + e.what());
            } catch (...) {
                MainLog().Error("SingleInstanceGuard : unknown error");
            }
        };
        connect(socket, &QLocalSocket::readyRead, this, serve);
        serve();
    }
}

void BringWindowToFront(QWidget* window) {
    MainLog().Message(
        "SingleInstanceGuard : another instance started, bringing the window to the front");
    // The request is logged even when there is no window to raise.
    if (window == nullptr) {
        return;
    }
    if (window->isMinimized()) {
        // Only the minimised bit is cleared, so a maximised or full-screen window comes back as it
        // was.
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    }
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace mirun

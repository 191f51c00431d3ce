#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <QObject>

class QLocalServer;
class QWidget;

namespace mirun {

// One running instance per executable file. Copies at different paths run side by side; paths
// that differ only in case count as the same file. The lock is an flock, so a lock file left
// behind by a dead process never blocks a new start.
class SingleInstanceGuard : public QObject {
    Q_OBJECT

public:
    explicit SingleInstanceGuard(std::filesystem::path executable);
    ~SingleInstanceGuard() override;
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // True when this is the first instance: it then holds the lock and listens for later
    // instances, whose requests run onRaiseRequest on this thread.
    bool Acquire(std::function<void()> onRaiseRequest);

    // Asks the first instance to bring its window to the front; false when it could not be
    // reached.
    bool AskFirstInstanceToRaise();

    // Gives the executable free for a new instance (before an update restarts the program).
    void Release();

    bool Held() const { return lockFd_ >= 0; }

    // Hash of the lower-cased real path: names the lock file and the local server.
    static std::string KeyFor(const std::filesystem::path& executable);
    static std::filesystem::path LockFileFor(const std::filesystem::path& executable);
    static std::filesystem::path ServerNameFor(const std::filesystem::path& executable);

private:
    void OnNewConnection();

    std::filesystem::path executable_;
    int lockFd_ = -1;
    std::unique_ptr<QLocalServer> server_;
    std::function<void()> onRaiseRequest_;
};

// Restores a minimised window and brings it to the front.
void BringWindowToFront(QWidget* window);

}  // namespace mirun

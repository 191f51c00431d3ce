/*
 * Moves the calling thread into new mount and network namespaces and prepares a private /run/pcscd
 * and a working loopback interface there. When the plain unshare is refused, it falls back to a
 * user namespace. The constructor keeps handles to the thread's old namespaces before entering,
 * and Enter's result becomes the refusal text, so any failing step is reported that way. The
 * destructor unmounts the tmpfs and, when the plain unshare succeeded, switches the thread back.
 */
#include "tools/standin/card/PcscdBenchNamespace.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace mirun::test {
namespace {

constexpr const char* kPcscdRunFolder = "/run/pcscd";

std::string Failure(const std::string& what) {
    // Reads errno, so it must be called right after the failing call, before anything else can
    // change errno.
    return what + ": " + std::strerror(errno);
}

bool WriteProcFile(const char* path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    // Flushing makes a failed write to the proc file show in the stream state before it is
    // returned.
    out.flush();
    return static_cast<bool>(out);
}

std::optional<std::string> BringLoopbackUp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return Failure("socket for the loopback interface");
    }
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    std::optional<std::string> failure;
    if (::ioctl(fd, SIOCGIFFLAGS, &request) < 0) {
        failure = Failure("reading the loopback interface's flags");
    } else {
        // Existing flags are kept and only up and running are added; a new network namespace
        // starts with loopback down.
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
        if (::ioctl(fd, SIOCSIFFLAGS, &request) < 0) {
            failure = Failure("bringing the loopback interface up");
        }
    }
    ::close(fd);
    return failure;
}

}  // namespace

PcscdBenchNamespace::PcscdBenchNamespace() {
    // Opened before unshare, so these handles name the namespaces the thread came from;
    // thread-self because namespaces here belong to the thread.
    savedMountNamespace_ = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
    savedNetworkNamespace_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    refusal_ = Enter();
}

std::optional<std::string> PcscdBenchNamespace::Enter() {
    if (::unshare(CLONE_NEWNS | CLONE_NEWNET) == 0) {
        canReturn_ = savedMountNamespace_ >= 0 && savedNetworkNamespace_ >= 0;
    } else {
        // Captured now because the second unshare overwrites errno.
        const std::string privileged = Failure("unshare(mount, network)");
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) != 0) {
            return "this machine refuses the namespaces the pcscd bench needs (" + privileged +
                   "; " + Failure("unshare(user, mount, network)") + ")";
        }
        // setgroups must be denied before gid_map can be written without privilege; each map gives
        // id 0 inside the namespace to the caller's effective id, for one id.
        if (!WriteProcFile("/proc/self/setgroups", "deny") ||
            !WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            return "this machine refuses the user namespace mapping the pcscd bench needs";
        }
    }
    // Mounts below must not leak back into the namespace we came from.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return Failure("making the bench's mounts private");
    }
    struct stat folder {};
    if (::stat(kPcscdRunFolder, &folder) != 0 && ::mkdir(kPcscdRunFolder, 0755) != 0) {
        // Without the right to create it (a user namespace), cover /run with a tmpfs of our own.
        if (::mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0 ||
            ::mkdir(kPcscdRunFolder, 0755) != 0) {
            return Failure("creating /run/pcscd");
        }
    }
    if (::mount("tmpfs", kPcscdRunFolder, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0755") !=
        0) {
        return Failure("mounting a tmpfs on /run/pcscd");
    }
    // Set only after the tmpfs is mounted, so the destructor unmounts only what this object
    // mounted.
    mounted_ = true;
    return BringLoopbackUp();
}

PcscdBenchNamespace::~PcscdBenchNamespace() {
    if (mounted_) {
        ::umount2(kPcscdRunFolder, MNT_DETACH);
    }
    if (canReturn_) {
        ::setns(savedMountNamespace_, CLONE_NEWNS);
        ::setns(savedNetworkNamespace_, CLONE_NEWNET);
    }
    if (savedMountNamespace_ >= 0) {
        ::close(savedMountNamespace_);
    }
    if (savedNetworkNamespace_ >= 0) {
        ::close(savedNetworkNamespace_);
    }
}

}  // namespace mirun::test

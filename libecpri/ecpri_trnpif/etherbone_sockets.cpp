// Process-wide record of the Etherbone sockets opened by the driver objects.
#include "etherbone_sockets.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

struct OpenedSocket {
    int fd;
    ino_t inode;  // tells our socket from another file that later got its number
    std::vector<const void *> users;  // the driver objects set up with it
};

std::mutex &registry_mutex() {
    static std::mutex m;
    return m;
}

std::vector<OpenedSocket> &registry() {
    static std::vector<OpenedSocket> sockets;
    return sockets;
}

bool is_same_socket(const OpenedSocket &s) {
    struct stat st;
    return fstat(s.fd, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == s.inode;
}

bool is_bound_to(int fd, const sockaddr_in &me) {
    sockaddr_in bound{};
    socklen_t len = sizeof(bound);
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &len) != 0) {
        return false;
    }
    return bound.sin_family == AF_INET && bound.sin_addr.s_addr == me.sin_addr.s_addr &&
           bound.sin_port == me.sin_port;
}

bool used_by(const OpenedSocket &s, const void *owner) {
    return std::find(s.users.begin(), s.users.end(), owner) != s.users.end();
}

// The owner moves away from its sockets other than `kept`; one nobody else uses is closed.
void leave_other_sockets(std::vector<OpenedSocket> &sockets, const void *owner, int kept) {
    std::erase_if(sockets, [owner, kept](OpenedSocket &s) {
        if (s.fd == kept || !used_by(s, owner)) {
            return false;
        }
        std::erase(s.users, owner);
        if (!s.users.empty()) {
            return false;
        }
        close(s.fd);
        return true;
    });
}

}  // namespace

namespace ecpri {

int reusable_etherbone_socket(const void *owner, const sockaddr_in &me) {
    std::lock_guard<std::mutex> lock(registry_mutex());
    auto &sockets = registry();
    // A socket closed meanwhile is forgotten: its number may belong to someone else now.
    std::erase_if(sockets, [](const OpenedSocket &s) { return !is_same_socket(s); });
    auto found = std::find_if(sockets.begin(), sockets.end(),
                              [&me](const OpenedSocket &s) { return is_bound_to(s.fd, me); });
    const int fd = found != sockets.end() ? found->fd : -1;
    if (found != sockets.end() && !used_by(*found, owner)) {
        found->users.push_back(owner);
    }
    leave_other_sockets(sockets, owner, fd);
    return fd;
}

void remember_etherbone_socket(const void *owner, int fd) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(registry_mutex());
    registry().push_back({fd, st.st_ino, {owner}});
}

}  // namespace ecpri

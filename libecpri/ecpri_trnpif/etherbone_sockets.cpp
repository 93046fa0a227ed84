// Process-wide record of the Etherbone sockets opened per driver object.
#include "etherbone_sockets.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <vector>

namespace {

struct OpenedSocket {
    const void *owner;
    int fd;
    ino_t inode;  // tells our socket from another file that later got the same number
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

}  // namespace

namespace ecpri {

int reusable_etherbone_socket(const void *owner, const sockaddr_in &me) {
    std::lock_guard<std::mutex> lock(registry_mutex());
    auto &sockets = registry();
    for (auto it = sockets.begin(); it != sockets.end(); ++it) {
        if (it->owner != owner) {
            continue;
        }
        const OpenedSocket s = *it;
        sockets.erase(it);
        if (!is_same_socket(s)) {
            return -1;  // closed meanwhile; the number may belong to someone else now
        }
        if (!is_bound_to(s.fd, me)) {
            close(s.fd);
            return -1;
        }
        sockets.push_back(s);
        return s.fd;
    }
    return -1;
}

void remember_etherbone_socket(const void *owner, int fd) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(registry_mutex());
    registry().push_back({owner, fd, st.st_ino});
}

}  // namespace ecpri

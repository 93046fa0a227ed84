#include "loopback_udp.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdlib>

namespace fuzz {

int bound_udp(const char *ip) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    me.sin_addr.s_addr = inet_addr(ip);
    me.sin_port = 0;
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr *>(&me), sizeof(me)) != 0) {
        std::abort();
    }
    return fd;
}

sockaddr_in local_address(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        std::abort();
    }
    return a;
}

void send_datagram(int fd, const sockaddr_in &to, const uint8_t *data, size_t size) {
    const ssize_t sent =
        sendto(fd, data, size, 0, reinterpret_cast<const sockaddr *>(&to), sizeof(to));
    if (sent != static_cast<ssize_t>(size)) {
        std::abort();
    }
}

long receive_now(int fd, uint8_t *buf, size_t size, sockaddr_in *from) {
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    const ssize_t n =
        recvfrom(fd, buf, size, MSG_DONTWAIT | MSG_TRUNC, reinterpret_cast<sockaddr *>(&a), &len);
    if (from != nullptr) {
        *from = a;
    }
    return n;
}

void drain(int fd) {
    uint8_t buf[1];
    while (receive_now(fd, buf, sizeof(buf)) >= 0) {
    }
}

}  // namespace fuzz

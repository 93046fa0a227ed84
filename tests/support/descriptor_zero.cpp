#include "descriptor_zero.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace ecpri_test {

namespace {

constexpr char kDatagram[] = "the host's own datagram";

sockaddr_in address(uint32_t addr_n, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = addr_n;
    a.sin_port = htons(port);
    return a;
}

bool readable_soon(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 2000) == 1;
}

}  // namespace

HostSocketAtZero::HostSocketAtZero(const LoopbackPair &pair, uint16_t port) : saved_(dup(0)) {
    close(0);
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return;
    }
    const sockaddr_in me = address(pair.host_n, port);
    if (bind(0, reinterpret_cast<const sockaddr *>(&me), sizeof(me)) != 0) {
        return;
    }
    const int peer = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in from = address(pair.board_n, 0);
    const bool sent =
        peer >= 0 && bind(peer, reinterpret_cast<const sockaddr *>(&from), sizeof(from)) == 0 &&
        sendto(peer, kDatagram, sizeof(kDatagram), 0, reinterpret_cast<const sockaddr *>(&me),
               sizeof(me)) == static_cast<ssize_t>(sizeof(kDatagram));
    if (peer >= 0) {
        close(peer);
    }
    ok_ = sent && readable_soon(0);
}

HostSocketAtZero::~HostSocketAtZero() {
    if (saved_ >= 0) {
        dup2(saved_, 0);
        close(saved_);
    } else {
        close(0);
    }
}

bool HostSocketAtZero::datagram_kept() {
    char buf[sizeof(kDatagram) + 8];
    const ssize_t n = recv(0, buf, sizeof(buf), MSG_DONTWAIT);
    return n == static_cast<ssize_t>(sizeof(kDatagram)) && memcmp(buf, kDatagram, n) == 0;
}

}  // namespace ecpri_test

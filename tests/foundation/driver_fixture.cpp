/*
 * Gives the tests a driver object in known memory, converters between hex text and bytes, IPv4
 * address helpers and a UDP peer. A DriverObject starts as pattern bytes; defaults_on writes the
 * defaults and the loopback addresses, and open_transports then creates sockets and buffers and
 * remembers that it ran. The destructor undoes the transport set-up just when that was recorded,
 * and frees the driver memory in either case. UdpPeer binds on construction, so its address can be
 * handed to a sender before any datagram moves.
 */
#include "driver_fixture.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace ft {

Bytes hex(const std::string &text) {
    Bytes out;
    std::istringstream in(text);
    std::string byte;
    // Splits at white space, so "10 02" gives the bytes 0x10 and 0x02; a token that is not hex
    // makes stoul throw.
    while (in >> byte) {
        out.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
    }
    return out;
}

std::string to_hex(const uint8_t *p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof(b), i ? " %02X" : "%02X", p[i]);
        s += b;
    }
    return s;
}

DriverObject::DriverObject()
    : drv_(static_cast<ecpri_driver_st *>(malloc(sizeof(ecpri_driver_st)))) {
    memset(drv_, kPattern, sizeof(*drv_));
}

DriverObject::~DriverObject() {
    // Before a set-up the descriptors and buffer pointers may still be pattern bytes, which must
    // not be closed or freed.
    if (opened_) {
        close_stream_sockets();
        release_buffers();
        for (int fd : etherbone_fds_) {
            close(fd);
        }
    }
    free(drv_);
}

void DriverObject::defaults_on(const ecpri_test::LoopbackPair &pair) {
    ecpri_init_value(drv_);
    ecpri_test::aim_driver_at(*drv_, pair);
}

int DriverObject::open_transports() {
    if (opened_) {
        release_buffers();  // a second set-up allocates fresh ones
    }
    const int rc = ecpri_transport_init(drv_, "");
    opened_ = true;
    const int fd = drv_->ctr_xports.sockfd;
    // When a second set-up leaves the same descriptor in place it is not recorded again, so the
    // destructor closes it once.
    if (fd >= 0 && (etherbone_fds_.empty() || etherbone_fds_.back() != fd)) {
        etherbone_fds_.push_back(fd);
    }
    return rc;
}

void DriverObject::close_stream_sockets() {
    // The bound is inclusive: with n_channels at 4, entries 0 to 4 are visited.
    for (uint32_t k = 0; k <= drv_->block_node.n_channels; ++k) {
        int &fd = drv_->src_xports[k].sockfd;
        if (fd >= 0) {
            close(fd);
        }
        // Both sides become -1 although just the source descriptor is closed, so a repeated call
        // finds nothing to close.
        fd = -1;
        drv_->snk_xports[k].sockfd = -1;
    }
}

void DriverObject::release_buffers() {
    for (uint32_t k = 0; k <= drv_->block_node.n_channels; ++k) {
        for (xports_st *x : {&drv_->src_xports[k], &drv_->snk_xports[k]}) {
            for (auto &b : x->buf_rds) {
                free(b);
                b = nullptr;
            }
        }
    }
}

bool untouched(const void *p, size_t n) {
    const auto *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; ++i) {
        if (b[i] != DriverObject::kPattern) {
            return false;
        }
    }
    return true;
}

sockaddr_in address_of(const std::string &ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = inet_addr(ip.c_str());
    return a;
}

sockaddr_in bound_address(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    return a;
}

UdpPeer::UdpPeer(const std::string &ip, uint16_t port)
    : fd_(socket(AF_INET, SOCK_DGRAM, 0)), me_(address_of(ip, port)) {
    timeval tv{2, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    if (bind(fd_, reinterpret_cast<sockaddr *>(&me_), sizeof(me_)) != 0) {
        throw std::runtime_error("peer bind failed on " + ip);
    }
    // With port 0 the system picks the port, so the address is read back after the bind.
    me_ = bound_address(fd_);
}

UdpPeer::~UdpPeer() {
    close(fd_);
}

Bytes UdpPeer::receive() {
    Bytes b(ECPRI_RECV_BUF_SIZE);
    const ssize_t n = recv(fd_, b.data(), b.size(), 0);
    b.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return b;
}

void UdpPeer::send_to(const sockaddr_in &to, const Bytes &datagram) const {
    sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr *>(&to),
           sizeof(to));
}

int open_socket_count() {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (dirent *e = readdir(d)) {
        // The entries are links; flag 0 makes fstatat follow them to the open object. The
        // directory's own descriptor is no socket and does not count.
        struct stat st;
        if (fstatat(dirfd(d), e->d_name, &st, 0) == 0 && S_ISSOCK(st.st_mode)) {
            ++n;
        }
    }
    closedir(d);
    return n;
}

}  // namespace ft

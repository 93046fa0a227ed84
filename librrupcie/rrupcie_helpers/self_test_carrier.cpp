/*
 * Moves datagrams from the transport's socket through the DMA device and back to that socket.
 * attach has to succeed first: it opens both sockets and keeps the address to which carried
 * datagrams return. carry then drains the peer without blocking on it and hands each datagram that
 * fits to carry_one, which puts a length in front, writes one full buffer, waits for one buffer
 * back and sends its content on. The two DMA buffers are reused for each datagram, so only one is
 * carried at a time.
 */
#include "self_test_carrier.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace rrupcie::self_test {

namespace {

constexpr size_t kBuffer = RRUPCIE_DMA_BUFFER_SIZE;
constexpr size_t kLengthField = 2;  // big-endian datagram length in front of each datagram
constexpr size_t kMaxDatagram = kBuffer - kLengthField;
constexpr int kReturnTimeoutMs = 100;

// A UDP socket bound to the loopback address on a port of the system's choice.
bool open_loopback_socket(Socket *s, sockaddr_in *addr) {
    *s = Socket(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (s->fd() < 0) {
        return false;
    }
    *addr = {};
    addr->sin_family = AF_INET;
    addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr->sin_port = 0;
    socklen_t len = sizeof(*addr);
    // Port 0 lets the system choose, so the real port is known only after getsockname reads it
    // back.
    return bind(s->fd(), reinterpret_cast<sockaddr *>(addr), sizeof(*addr)) == 0 &&
           getsockname(s->fd(), reinterpret_cast<sockaddr *>(addr), &len) == 0;
}

}  // namespace

Socket::~Socket() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

Socket &Socket::operator=(Socket &&other) noexcept {
    // Without this test, self-assignment would close the descriptor it is about to keep.
    if (this != &other) {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

bool DmaCarrier::attach(xports_st *transport) {
    sockaddr_in peer_addr;
    if (!open_loopback_socket(&transport_, &transport_addr_) ||
        !open_loopback_socket(&peer_, &peer_addr)) {
        return false;
    }
    // The transport only borrows the descriptor: transport_ closes it when the carrier is
    // destroyed.
    transport->sockfd = transport_.fd();
    transport->si_me = transport_addr_;
    transport->si_other = peer_addr;
    transport->si_me_addr_size = sizeof(transport_addr_);
    transport->si_other_addr_size = sizeof(peer_addr);
    return true;
}

void DmaCarrier::carry() {
    uint8_t datagram[kMaxDatagram];
    for (;;) {
        // MSG_TRUNC returns the datagram's full length even if it was cut, so an oversized one is
        // noticed and dropped below.
        const ssize_t n = recv(peer_.fd(), datagram, sizeof(datagram), MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0) {
            return;
        }
        if (static_cast<size_t>(n) <= sizeof(datagram)) {
            carry_one(datagram, static_cast<size_t>(n));
        }
    }
}

bool DmaCarrier::carry_one(const uint8_t *datagram, size_t len) {
    const int fd = dma_->fds.fd;
    uint8_t *out = dma_->buf_wr;
    // A length of 300 (0x012C) is stored as 0x01, 0x2C and read back below as 1 * 256 + 44.
    out[0] = static_cast<uint8_t>(len >> 8);
    out[1] = static_cast<uint8_t>(len);
    memcpy(out + kLengthField, datagram, len);
    // Clears what a longer earlier datagram left behind; len must not exceed kMaxDatagram, or the
    // subtraction wraps.
    memset(out + kLengthField + len, 0, kMaxDatagram - len);
    if (write(fd, out, kBuffer) != static_cast<ssize_t>(kBuffer)) {
        return false;
    }
    pollfd back = {fd, POLLIN, 0};
    if (poll(&back, 1, kReturnTimeoutMs) <= 0 || !(back.revents & POLLIN)) {
        return false;
    }
    const uint8_t *in = dma_->buf_rd;
    if (read(fd, dma_->buf_rd, kBuffer) != static_cast<ssize_t>(kBuffer)) {
        return false;
    }
    const size_t back_len = static_cast<size_t>(in[0]) << 8 | in[1];
    // The returned length is checked because sendto would otherwise read past the buffer.
    if (back_len > kMaxDatagram) {
        return false;
    }
    return sendto(peer_.fd(), in + kLengthField, back_len, 0,
                  reinterpret_cast<const sockaddr *>(&transport_addr_),
                  sizeof(transport_addr_)) == static_cast<ssize_t>(back_len);
}

}  // namespace rrupcie::self_test

/*
 * Bounces one datagram at a time between two bound sockets. The caller sends from the near socket
 * and waits, while an echo thread returns what reaches the far socket to its sender. That thread
 * runs from construction to destruction, and the sockets are closed after it has been joined.
 */
#include "udp_ping_pong.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace bench {

namespace {

sockaddr_in address(const std::string &ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = inet_addr(ip.c_str());
    return a;
}

int bound_socket(const sockaddr_in &a) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof(a)) != 0) {
        throw std::runtime_error("cannot bind the ping-pong socket");
    }
    return fd;
}

bool readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms) > 0;
}

}  // namespace

// The echo thread starts in the last initializer; echo_ is also declared last, so the sockets,
// size and stop flag are ready when it first reads them.
UdpPingPong::UdpPingPong(const std::string &near_ip, const std::string &far_ip, uint16_t port,
                         std::size_t datagram_bytes)
    : near_fd_(bound_socket(address(near_ip, port))),
      far_fd_(bound_socket(address(far_ip, port))),
      far_(address(far_ip, port)),
      bytes_(datagram_bytes),
      echo_([this] { echo_loop(); }) {}

UdpPingPong::~UdpPingPong() {
    stop_ = true;
    echo_.join();
    close(near_fd_);
    close(far_fd_);
}

void UdpPingPong::echo_loop() {
    std::vector<unsigned char> buf(bytes_ + 64);
    while (!stop_) {
        // The 50 ms limit lets an idle thread see stop_ soon, which bounds the destructor's wait
        // in join().
        if (!readable(far_fd_, 50)) {
            continue;
        }
        sockaddr_in from{};
        socklen_t len = sizeof(from);
        const ssize_t n =
            recvfrom(far_fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr *>(&from), &len);
        if (n > 0) {
            sendto(far_fd_, buf.data(), static_cast<size_t>(n), 0,
                   reinterpret_cast<sockaddr *>(&from), len);
        }
    }
}

// Waits up to 1,000 ms. A reply passes on its length alone; its contents are not compared.
bool UdpPingPong::round_trip() {
    std::vector<unsigned char> buf(bytes_, 0x5A);
    sendto(near_fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr *>(&far_), sizeof(far_));
    if (!readable(near_fd_, 1000)) {
        return false;
    }
    return recv(near_fd_, buf.data(), buf.size(), 0) == static_cast<ssize_t>(bytes_);
}

}  // namespace bench

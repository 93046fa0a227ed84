/*
 * Gives the board tests a UDP socket on the host side and the helpers to build, read and print
 * datagrams. A test assembles bytes from hex text or big-endian values, sends them through a
 * HostPeer and compares what recv() returns. A peer owns its socket from construction to
 * destruction, so it cannot be copied. Receiving waits in poll(), which turns a missing datagram
 * into an empty result instead of a hang.
 */
#include "host_peer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "loopback.h"

namespace boardsim_test {

// Collects the hex digits first and pairs them afterwards, so spaces may fall anywhere. Other
// characters are skipped too, but letters a to f in stray text would count as digits.
Bytes hex(const std::string &text) {
    Bytes out;
    std::string digits;
    for (const char c : text) {
        // The cast matters: isxdigit() is undefined for negative char values.
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            digits += c;
        }
    }
    if (digits.size() % 2) {
        throw std::invalid_argument("odd number of hex digits");
    }
    for (size_t i = 0; i < digits.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string to_hex(const Bytes &b) {
    std::string s;
    // Room for a space, two digits and the terminating zero.
    char buf[4];
    for (size_t i = 0; i < b.size(); ++i) {
        std::snprintf(buf, sizeof(buf), i ? " %02X" : "%02X", b[i]);
        s += buf;
    }
    return s;
}

boardsim::BoardConfig board_config(uint8_t area, uint8_t index) {
    const auto pair = ecpri_test::loopback_pair(area, index);
    boardsim::BoardConfig c;
    c.host_addr = pair.host;
    c.board_addr = pair.board;
    return c;
}

HostPeer::HostPeer(const std::string &addr, uint16_t port) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Asks for 4 MiB so that bursts from the board can wait while a test is busy; the kernel may
    // grant less.
    int big = 4 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, addr.c_str(), &a.sin_addr);
    if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
        // The destructor does not run when a constructor throws, so the socket must be closed
        // here.
        close(fd_);
        throw std::runtime_error("host peer cannot bind " + addr + ":" + std::to_string(port));
    }
}

HostPeer::~HostPeer() {
    close(fd_);
}

// The datagram leaves from the port this peer is bound to, so an answer to its source comes back
// to recv().
void HostPeer::send(const std::string &addr, uint16_t port, const Bytes &b) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, addr.c_str(), &a.sin_addr);
    sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof(a));
}

std::optional<Bytes> HostPeer::recv(std::chrono::milliseconds timeout, sockaddr_in *from) const {
    pollfd p{fd_, POLLIN, 0};
    // A timeout (0) and a poll error (-1) both end as nullopt.
    if (poll(&p, 1, static_cast<int>(timeout.count())) != 1) {
        return std::nullopt;
    }
    // Larger than any UDP payload, so nothing is cut off. An empty datagram gives empty Bytes,
    // which is different from nullopt.
    Bytes b(65536);
    sockaddr_in src{};
    socklen_t len = sizeof(src);
    const ssize_t n =
        recvfrom(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr *>(&src), &len);
    if (n < 0) {
        return std::nullopt;
    }
    b.resize(static_cast<size_t>(n));
    if (from) {
        *from = src;
    }
    return b;
}

// The quiet time starts again after each datagram, so stop a continuous sender first or this may
// not return.
std::vector<Bytes> HostPeer::recv_all(std::chrono::milliseconds quiet) const {
    std::vector<Bytes> all;
    while (auto b = recv(quiet)) {
        all.push_back(std::move(*b));
    }
    return all;
}

uint16_t port_of(const sockaddr_in &a) {
    return ntohs(a.sin_port);
}

std::string addr_of(const sockaddr_in &a) {
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, buf, sizeof(buf));
    return buf;
}

}  // namespace boardsim_test

namespace boardsim_test {

Bytes be16(uint16_t v) {
    return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

Bytes be32(uint32_t v) {
    return cat(be16(static_cast<uint16_t>(v >> 16)), be16(static_cast<uint16_t>(v)));
}

Bytes be64(uint64_t v) {
    return cat(be32(static_cast<uint32_t>(v >> 32)), be32(static_cast<uint32_t>(v)));
}

// Takes the first part by value and returns it, so the caller's buffer is untouched and calls can
// be nested.
Bytes cat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// at() throws std::out_of_range on a datagram that is too short, rather than reading past its end.
uint16_t get_be16(const Bytes &b, size_t at) {
    return static_cast<uint16_t>(b.at(at) << 8 | b.at(at + 1));
}

uint32_t get_be32(const Bytes &b, size_t at) {
    return static_cast<uint32_t>(get_be16(b, at)) << 16 | get_be16(b, at + 2);
}

}  // namespace boardsim_test

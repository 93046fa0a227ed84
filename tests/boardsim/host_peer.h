// The host's end of the wire for the simulated board's tests: plain UDP sockets on the host
// address, and hex text for the datagrams.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "eventually.h"
#include "board_sim.h"

namespace boardsim_test {

using Bytes = std::vector<uint8_t>;

// "10 02 00 14" -> bytes; spaces are ignored.
Bytes hex(const std::string &text);
std::string to_hex(const Bytes &b);

// A default board for one loopback pair of the board's test area.
boardsim::BoardConfig board_config(uint8_t area, uint8_t index);

class HostPeer {
  public:
    // Binds H:port (host address of the config).
    HostPeer(const std::string &addr, uint16_t port);
    ~HostPeer();
    HostPeer(const HostPeer &) = delete;
    HostPeer &operator=(const HostPeer &) = delete;

    void send(const std::string &addr, uint16_t port, const Bytes &b) const;
    // The next datagram within the timeout; nullopt when none came.
    std::optional<Bytes> recv(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000),
                              sockaddr_in *from = nullptr) const;
    // Every datagram arriving within the quiet period after the last one.
    std::vector<Bytes> recv_all(std::chrono::milliseconds quiet) const;
    int fd() const { return fd_; }

  private:
    int fd_;
};

uint16_t port_of(const sockaddr_in &a);

using ecpri_test::eventually;

// Big-endian bytes of a value, and concatenation.
Bytes be16(uint16_t v);
Bytes be32(uint32_t v);
Bytes be64(uint64_t v);
Bytes cat(Bytes a, const Bytes &b);
uint32_t get_be32(const Bytes &b, size_t at);
uint16_t get_be16(const Bytes &b, size_t at);
std::string addr_of(const sockaddr_in &a);

}  // namespace boardsim_test

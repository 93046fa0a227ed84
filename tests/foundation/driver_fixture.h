// Fixtures of the foundation tests: a driver object as a caller allocates it, loopback
// addressing, and a plain UDP peer that stands for the board.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ecpri_driver.h"
#include "loopback.h"

namespace ft {

using Bytes = std::vector<uint8_t>;

// Hex text ("10 02 00 14 ...") to bytes.
Bytes hex(const std::string &text);
std::string to_hex(const uint8_t *p, size_t n);
inline std::string to_hex(const Bytes &b) {
    return to_hex(b.data(), b.size());
}

// A driver object on the heap, filled with a byte pattern as a caller's allocation leaves it
// undefined. Frees the receive buffers and closes the sockets the transport set-up made.
class DriverObject {
  public:
    static constexpr uint8_t kPattern = 0xA5;
    DriverObject();
    ~DriverObject();
    DriverObject(const DriverObject &) = delete;
    DriverObject &operator=(const DriverObject &) = delete;

    ecpri_driver_st *get() { return drv_; }
    ecpri_driver_st *operator->() { return drv_; }

    // Defaults, then the loopback pair in place of the build's addresses.
    void defaults_on(const ecpri_test::LoopbackPair &pair);
    // ecpri_transport_init, remembering what it made for the clean-up; returns its result.
    int open_transports();
    // What the driver's stop does to the transports: close each stream socket once.
    void close_stream_sockets();

  private:
    void release_buffers();
    ecpri_driver_st *drv_;
    bool opened_ = false;
    std::vector<int> etherbone_fds_;
};

// True when all n bytes at p still hold the allocation pattern.
bool untouched(const void *p, size_t n);

sockaddr_in address_of(const std::string &ip, uint16_t port);
sockaddr_in bound_address(int fd);

// A UDP socket bound to ip:port with a receive time-out, standing for the board.
class UdpPeer {
  public:
    UdpPeer(const std::string &ip, uint16_t port);
    ~UdpPeer();
    UdpPeer(const UdpPeer &) = delete;
    UdpPeer &operator=(const UdpPeer &) = delete;

    int fd() const { return fd_; }
    const sockaddr_in &address() const { return me_; }
    // One datagram, or an empty vector after the time-out.
    Bytes receive();
    void send_to(const sockaddr_in &to, const Bytes &datagram) const;

  private:
    int fd_;
    sockaddr_in me_;
};

// Number of sockets the process has open.
int open_socket_count();

}  // namespace ft

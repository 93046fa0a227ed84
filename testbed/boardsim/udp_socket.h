// RAII UDP socket of the simulated board.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace boardsim {

sockaddr_in make_addr(const std::string &dotted, uint16_t port);  // throws BoardError

class UdpSocket {
  public:
    UdpSocket() = default;
    // Creates a socket, asks for the buffer sizes and binds it; throws BoardError.
    UdpSocket(const sockaddr_in &bind_to, int buffer_bytes);
    ~UdpSocket();
    UdpSocket(UdpSocket &&other) noexcept;
    UdpSocket &operator=(UdpSocket &&other) noexcept;
    UdpSocket(const UdpSocket &) = delete;
    UdpSocket &operator=(const UdpSocket &) = delete;

    int fd() const { return fd_; }
    uint16_t port() const;  // the bound port (host order)
    int send_buffer() const;
    int receive_buffer() const;
    // One datagram; false when the socket refused it.
    bool send_to(const sockaddr_in &to, const void *data, size_t len) const;
    // n datagrams in batches of up to 64 per system call; returns how many the socket took.
    size_t send_many(const sockaddr_in &to, uint8_t *const *bufs, const size_t *lens,
                     size_t n) const;
    void close();

  private:
    int fd_ = -1;
};

}  // namespace boardsim

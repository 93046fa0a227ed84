// Carrier of the PCIe self test: the datagrams that the test's transport sends reach a local
// peer socket, travel one per DMA buffer through the board's DMA loopback (host to board,
// then board to host) and are sent back from the peer to the transport, where the packet
// reader receives them. Internal to the driver library.
#pragma once

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>

#include "ecpri_dev_type.h"

namespace rrupcie::self_test {

class Socket {
  public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket();
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    Socket &operator=(Socket &&other) noexcept;
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
};

class DmaCarrier {
  public:
    // dma: an open program-mode DMA with library buffers in both directions.
    explicit DmaCarrier(rrupcie_dma_ctrl *dma) : dma_(dma) {}

    // Opens the transport's socket and the peer on the host's loopback (ports chosen by the
    // system) and points the transport at the peer. False, with errno set, on failure.
    bool attach(xports_st *transport);
    // Carries every datagram that is waiting at the peer; a datagram whose buffer does not
    // come back in time is lost.
    void carry();

  private:
    bool carry_one(const uint8_t *datagram, size_t len);

    rrupcie_dma_ctrl *dma_;
    Socket transport_;
    Socket peer_;
    sockaddr_in transport_addr_ = {};
};

}  // namespace rrupcie::self_test

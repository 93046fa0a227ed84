// The baseline of the benchmarks: a raw UDP ping-pong on loopback between two sockets, the
// far one answered by an echo thread, with datagrams of the size the driver exchanges.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

namespace bench {

class UdpPingPong {
  public:
    UdpPingPong(const std::string &near_ip, const std::string &far_ip, uint16_t port,
                std::size_t datagram_bytes);
    ~UdpPingPong();
    UdpPingPong(const UdpPingPong &) = delete;
    UdpPingPong &operator=(const UdpPingPong &) = delete;

    // One datagram there and its echo back; false when no echo came within a second.
    bool round_trip();

  private:
    void echo_loop();
    int near_fd_;
    int far_fd_;
    sockaddr_in far_;
    std::size_t bytes_;
    std::atomic<bool> stop_{false};
    std::thread echo_;
};

}  // namespace bench

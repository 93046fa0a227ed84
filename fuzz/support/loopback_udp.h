// UDP sockets of the fuzz targets on loopback addresses, each on a port of the kernel's
// choosing so that targets and tests running beside each other never meet.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

namespace fuzz {

// A UDP socket bound to ip, port 0; aborts when it cannot be made.
int bound_udp(const char *ip);

// The address a socket is bound to.
sockaddr_in local_address(int fd);

// Sends one datagram; aborts unless all of it went out.
void send_datagram(int fd, const sockaddr_in &to, const uint8_t *data, size_t size);

// Receives one datagram into buf (cut to size) without waiting: its full length, or -1 when
// none is queued.
long receive_now(int fd, uint8_t *buf, size_t size, sockaddr_in *from = nullptr);

// Discards every datagram queued on the socket.
void drain(int fd);

}  // namespace fuzz

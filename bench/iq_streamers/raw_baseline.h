// The raw loopback baseline: the same datagrams the streamers move, sent with sendmmsg from
// one socket and received with recvmmsg on another, with no driver in between.
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace iqbench {

// CPU seconds the calling thread has used so far.
inline double this_thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct RawResult {
    uint64_t sent = 0;
    uint64_t received = 0;
    double seconds = 0;
    double cpu_seconds = 0;  // sender and receiver threads together
    double packets_per_second() const { return seconds > 0 ? received / seconds : 0; }
    double cpu_us_per_packet() const { return received ? cpu_seconds * 1e6 / received : 0; }
};

// Moves datagrams of `size` bytes from sender_ip to receiver_ip (ports 6100) for `seconds`,
// as fast as the receiver takes them: the receiver polls without blocking (as the receive
// streamer does), and the sender keeps at most `window` datagrams ahead of it so that the
// socket buffer never overflows and the rate is the path's own.
RawResult raw_loopback(const std::string &sender_ip, const std::string &receiver_ip, size_t size,
                       double seconds, unsigned window);

// How many datagrams of `size` bytes a socket on `ip` (port 6101) holds before the kernel drops
// further ones, with its receive buffer at `effective_bytes` as SO_RCVBUF reports it: what a
// receiver's socket covers while its thread does not run.
size_t datagrams_held(const std::string &ip, int effective_bytes, size_t size);

}  // namespace iqbench

// The kernel's UDP counters of the calling thread's network namespace.
#pragma once

#include <cstdint>

namespace ecpri_test {

// Datagrams dropped because a receive buffer was full (Udp RcvbufErrors), all UDP sockets of
// the namespace together; 0 when the counters cannot be read.
uint64_t udp_receive_buffer_errors();

}  // namespace ecpri_test

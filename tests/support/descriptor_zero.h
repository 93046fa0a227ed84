// A host's own UDP socket as descriptor 0, with one datagram of its own queued on it: what a
// call that wrongly takes a zero-filled descriptor field for a socket would send on or read
// from. The earlier descriptor 0 comes back at the end of the scope.
#pragma once

#include <string>

#include "loopback_addresses.h"

namespace ecpri_test {

class HostSocketAtZero {
  public:
    // Binds the socket to pair.host:port and queues one datagram from pair.board on it.
    // ok() tells whether that worked.
    HostSocketAtZero(const LoopbackPair &pair, uint16_t port);
    ~HostSocketAtZero();
    HostSocketAtZero(const HostSocketAtZero &) = delete;
    HostSocketAtZero &operator=(const HostSocketAtZero &) = delete;

    bool ok() const { return ok_; }
    // True when the queued datagram is still there, whole and untouched (it is then taken).
    bool datagram_kept();

  private:
    int saved_ = -1;
    bool ok_ = false;
};

}  // namespace ecpri_test

// Dropping what a channel's receive side holds from an earlier run of its RX core.
#include "rx_leftovers.h"

#include <sys/socket.h>

#include "queue_handoff.h"
#include "worker_lock.h"

namespace ecpri {

namespace {

// More than a socket's receive buffer holds: a board that is still streaming cannot keep the
// discard going for ever.
constexpr int kMostDatagrams = 1 << 14;

void discard_waiting_datagrams(int fd) {
    unsigned char byte;
    for (int k = 0; k < kMostDatagrams; ++k) {
        // A datagram read into a shorter buffer is consumed whole.
        if (recv(fd, &byte, sizeof(byte), MSG_DONTWAIT | MSG_TRUNC) < 0) {
            return;
        }
    }
}

}  // namespace

void discard_received_iq(channel_st &ch) {
    discard_waiting_datagrams(ch.ecpri_driver->src_xports[ch.channel_index + 1].sockfd);
    Queue_ecpkt *q = ch.rx_channel.rxstream_worker.rxiqpkt_queue;
    HeldLock lock(q);
    drain_queue(q);
}

}  // namespace ecpri

// Packet hand-over through the shared queues.
#include "queue_handoff.h"

#include <stdlib.h>

#include "ecpri_driver.h"
#include "ecpri_worker_state.h"
#include "worker_lock.h"

namespace ecpri {

// The caller holds the queue's mutex and has checked that the queue is not empty. The copy comes
// first because deQueue_ecpkt frees the node.
ecpri_pkt_t pop_front(Queue_ecpkt *q) {
    const ecpri_pkt_t pkt = q->front->key;
    deQueue_ecpkt(q);
    return pkt;
}

// Other packet types carry no sample buffer to free.
void free_sample_buffer(const ecpri_pkt_t &pkt) {
    if (pkt.ec_cmnh.pkt_type == ECPRI_PKT_IQ) {
        free(pkt.pkt_iq.buf_data);
    }
}

void drain_queue(Queue_ecpkt *q) {
    while (q->front != nullptr) {
        free_sample_buffer(pop_front(q));
    }
}

void post_packet(Queue_ecpkt *q, const ecpri_pkt_t &pkt) {
    HeldLock lock(q);
    enQueue_ecpkt(q, pkt);
    pthread_cond_signal(&q->moreq_cond);
}

bool take_packet(Queue_ecpkt *q, const ecpri_driver_st &drv, ecpri_pkt_t *out) {
    for (;;) {
        HeldLock lock(q);
        if (q->front == nullptr) {
            // A wake-up proves nothing about the queue, since another consumer may have emptied
            // it, so the loop tests it again.
            lock.wait(q->moreq_cond);
            if (!driver_running(drv)) {
                return false;
            }
            continue;  // test the queue again
        }
        // Once the driver stops, packets still queued are left for the stop to drain.
        if (!driver_running(drv)) {
            return false;
        }
        *out = pop_front(q);
        return true;
    }
}

// Returns -1 when no configured channel has this id.
int channel_of(const ecpri_driver_st &drv, uint16_t id) {
    const block_node_st &node = drv.block_node;
    const int n = static_cast<int>(configured_channels(drv));
    for (int i = 0; i < n; ++i) {
        if (node.channel[i].crnt_src_id == id) {
            return i;
        }
    }
    return -1;
}

channel_st *indexed_channel(const channel_st &ch) {
    const int i = ch.channel_index;
    block_node_st &node = ch.ecpri_driver->block_node;
    // The index must fit both the array and the configured count; otherwise the result is null.
    if (i < 0 || i >= ECPRI_MAX_CHANNELS || static_cast<uint32_t>(i) >= node.n_channels) {
        return nullptr;
    }
    return &node.channel[i];
}

}  // namespace ecpri

// Write worker: takes the packets of the queue it serves, a few per pass, and sends each with
// the packet writer on its send transport.
#include <time.h>

#include "ecpri_driver.h"
#include "ecpri_trnpif/ecpri_packet.h"
#include "ecpri_worker_state.h"
#include "queue_handoff.h"
#include "worker_lock.h"

namespace {

constexpr int kSendQueueBatch = 4;   // from the shared send queue
constexpr int kRingQueueBatch = 10;  // from a channel's transmit ring
constexpr long kPauseAfterSendNs = 100;

// Worker 0 serves the shared send queue; worker k >= 1 the transmit ring of channel k-1.
struct ServedQueue {
    Queue_ecpkt *queue;
    int batch;
    bool ring;  // producers of a ring wait for room: signal lessq_cond after each take
};

ServedQueue served_queue(ecpri_driver_st &drv, int number) {
    wr_worker_st &w = drv.block_node.wr_worker;
    if (number == 0) {
        return {w.wrwk_all_queue, kSendQueueBatch, false};
    }
    return {w.txrb_queue[number - 1], kRingQueueBatch, true};
}

// Takes the oldest packet, each take under a hold of its own. False when the queue is empty.
bool take_one(const ServedQueue &s, ecpri_pkt_t *out) {
    ecpri::HeldLock lock(s.queue);
    if (s.queue->front == nullptr) {
        return false;
    }
    *out = ecpri::pop_front(s.queue);
    if (s.ring) {
        pthread_cond_signal(&s.queue->lessq_cond);
    }
    return true;
}

// Waits until the served queue holds a packet (or the stop wakes the worker).
void wait_for_packets(const ServedQueue &s) {
    ecpri::HeldLock lock(s.queue);
    if (s.queue->front == nullptr) {
        lock.wait(s.queue->moreq_cond);
        if (s.queue->front == nullptr) {  // woken early: the packet is on its way
            lock.release();
            ecpri::spin_until_queued(s.queue, ecpri::kEarlyWakeSpin);
        }
    }
}

bool is_rtc_request(const ecpri_pkt_t &pkt) {
    return pkt.ec_cmnh.pkt_type == ECPRI_PKT_RTC && pkt.ec_cmnh.c_ack == 0;
}

void pause_after_send() {
    const timespec pause{0, kPauseAfterSendNs};
    nanosleep(&pause, nullptr);
}

void write_loop(ecpri_driver_st &drv, const ServedQueue &s, xports_st &xport) {
    Queue_ecpkt *acks = drv.block_node.rd_worker.rdwk_rtcack_queue;
    ecpri_pkt_t batch[kRingQueueBatch];
    while (ecpri::driver_running(drv)) {
        int taken = 0;
        while (taken < s.batch && take_one(s, &batch[taken])) {
            ++taken;
        }
        if (taken == 0) {
            wait_for_packets(s);
            continue;
        }
        // The writer's result is not examined: a packet that cannot be sent is lost.
        for (int k = 0; k < taken; ++k) {
            // The acknowledgement worker wakes while the board answers a request.
            const bool request = is_rtc_request(batch[k]);
            write_packet_buffer(&batch[k], &xport);
            if (request) {
                ecpri::wake_consumer_early(acks);
            }
            pause_after_send();
        }
    }
}

}  // namespace

extern "C" {

void *wr_worker(void *arg) {
    auto &drv = *static_cast<ecpri_driver_st *>(arg);
    const int number = ecpri::take_worker_number(drv, drv.block_node.wr_worker_index);
    thread_configure("wr_worker");
    if (number < 0 || number > ECPRI_MAX_CHANNELS ||
        static_cast<uint32_t>(number) > drv.block_node.n_channels) {
        return nullptr;  // no queue and no transport for this worker
    }
    pthread_cleanup_push(exiting_wr_worker, arg);
    write_loop(drv, served_queue(drv, number), drv.snk_xports[number]);
    pthread_cleanup_pop(0);
    return nullptr;
}

void exiting_wr_worker(void *) {
    // Gives back the served queue's mutex when the worker was cancelled holding it.
    ecpri::release_held_lock();
}

}  // extern "C"

// Read worker: receives batches of datagrams on its stream transport, sorts the packets by type
// and channel into private queues, applies the board's flow-control responses to the channels'
// transmit credit, and moves each private queue into its shared queue once per pass.
#include <stdio.h>
#include <stdlib.h>

#include <memory>

#include "ecpri_driver.h"
#include "ecpri_trnpif/build_flavor.h"
#include "ecpri_trnpif/ecpri_packet.h"
#include "ecpri_worker_state.h"
#include "flow_credit.h"
#include "queue_handoff.h"
#include "ecpri_trnpif/driver_clock.h"
#include "worker_lock.h"

extern "C" {
volatile sig_atomic_t new_fcreap = 0;
}

namespace {

constexpr uint32_t kPrivateQueueCapacity = 20;
// A shared inbound queue whose consumer lags keeps at most this many packets plus the newest.
constexpr uint32_t kSharedQueueBound = 64;
constexpr long kMoveSlowNs = 50000;
constexpr long kMovePhaseSlowNs = 130000;
constexpr long kReceiveGapSlowNs = 300000;

// What the read worker owns for its whole life: its receive batch and its private sorting
// queues. Released when the worker ends, also when it is cancelled.
class ReadWorkerState {
  public:
    explicit ReadWorkerState(uint32_t n_channels) : n_channels_(n_channels) {
        for (int k = 0; k < ECPRI_RECV_BATCH; ++k) {
            buffers_[k] = static_cast<unsigned char *>(malloc(ECPRI_RECV_BUF_SIZE));
            slots_[k] = &records_[k];
        }
        for (uint32_t i = 0; i < n_channels_; ++i) {
            fciq_[i] = createQueue_ecpkt(kPrivateQueueCapacity, "pktchn_fciq_queue[%d]",
                                         static_cast<int>(i));
        }
        rtcreq_ = createQueue_ecpkt(kPrivateQueueCapacity, "pktchn_rtcreq_queue");
        rtcack_ = createQueue_ecpkt(kPrivateQueueCapacity, "pktchn_rtcack_queue");
    }

    ~ReadWorkerState() {
        for (Queue_ecpkt *q : {rtcack_, rtcreq_}) {
            release_queue(q);
        }
        for (uint32_t i = 0; i < n_channels_; ++i) {
            release_queue(fciq_[i]);
        }
        for (unsigned char *b : buffers_) {
            free(b);
        }
    }

    ReadWorkerState(const ReadWorkerState &) = delete;
    ReadWorkerState &operator=(const ReadWorkerState &) = delete;

    unsigned char **buffers() { return buffers_; }
    ecpri_pkt_t **slots() { return slots_; }
    const ecpri_pkt_t &record(int k) const { return records_[k]; }
    uint32_t channels() const { return n_channels_; }
    Queue_ecpkt *fciq(int i) { return fciq_[i]; }
    Queue_ecpkt *rtcreq() { return rtcreq_; }
    Queue_ecpkt *rtcack() { return rtcack_; }

  private:
    static void release_queue(Queue_ecpkt *q) {
        ecpri::drain_queue(q);
        destroyQueue_ecpkt(q);
    }

    uint32_t n_channels_;
    unsigned char *buffers_[ECPRI_RECV_BATCH];
    ecpri_pkt_t records_[ECPRI_RECV_BATCH];
    ecpri_pkt_t *slots_[ECPRI_RECV_BATCH];
    Queue_ecpkt *fciq_[ECPRI_MAX_CHANNELS] = {};
    Queue_ecpkt *rtcreq_ = nullptr;
    Queue_ecpkt *rtcack_ = nullptr;
};

// Channel index of a packet for the private fciq queues, or -1 when it names no channel.
int sorting_channel(const ecpri_driver_st &drv, const ReadWorkerState &st, uint16_t id) {
    const int i = ecpri::channel_of(drv, id);
    return i < static_cast<int>(st.channels()) ? i : -1;
}

void sort_packet(ecpri_driver_st &drv, ReadWorkerState &st, const ecpri_pkt_t &pkt) {
    const bool ack = pkt.ec_cmnh.c_ack != 0;
    switch (pkt.ec_cmnh.pkt_type) {
        case ECPRI_PKT_RTC:
            if (ecpri::channel_of(drv, pkt.pkt_rtc.dstid) >= 0) {
                enQueue_ecpkt(ack ? st.rtcack() : st.rtcreq(), pkt);
            }
            break;
        case ECPRI_PKT_FC: {
            const int i = sorting_channel(drv, st, pkt.pkt_fc.dstid);
            if (i < 0) {
                break;
            }
            if (ack) {
                enQueue_ecpkt(st.fciq(i), pkt);
            } else {
                ecpri::flow::apply_response(drv.block_node.channel[i].tx_channel, pkt.pkt_fc);
            }
            break;
        }
        case ECPRI_PKT_IQ: {
            const int i = sorting_channel(drv, st, pkt.pkt_iq.pcid);
            if (i < 0) {
                ecpri::free_sample_buffer(pkt);
            } else {
                enQueue_ecpkt(st.fciq(i), pkt);
            }
            break;
        }
        default:
            break;
    }
}

// Moves a private queue into its shared queue under one hold of the shared queue's mutex,
// keeping the shared queue bounded, and signals its consumer once.
void move_queue(Queue_ecpkt *priv, Queue_ecpkt *shared, const char *slow_message) {
    if (priv->front == nullptr) {
        return;
    }
    const timespec start = ecpri::realtime_now();
    {
        ecpri::HeldLock lock(shared);
        if (lock.locked()) {
            while (priv->front != nullptr) {
                const ecpri_pkt_t pkt = ecpri::pop_front(priv);
                if (shared->n_pkt_inq > kSharedQueueBound) {
                    ecpri::free_sample_buffer(ecpri::pop_front(shared));
                }
                enQueue_ecpkt(shared, pkt);
            }
            pthread_cond_signal(&shared->moreq_cond);
        }
    }
    const long ns = ecpri::elapsed_ns_field(start, ecpri::realtime_now());
    if (ns > kMoveSlowNs) {
        printf(slow_message, ns);
    }
}

void move_phase(ecpri_driver_st &drv, ReadWorkerState &st) {
    rd_worker_st &shared = drv.block_node.rd_worker;
    const timespec start = ecpri::realtime_now();
    move_queue(st.rtcack(), shared.rdwk_rtcack_queue, "readworker PKT_RTC_ack ts_nsec[%ld] \n");
    move_queue(st.rtcreq(), shared.rdwk_rtcreq_queue, "readworker PKT_RTC_req ts_nsec[%ld] \n");
    const uint32_t n = ecpri::configured_channels(drv);
    for (uint32_t i = 0; i < n && i < st.channels(); ++i) {
        move_queue(st.fciq(static_cast<int>(i)), shared.rdwk_fca_iq_queue[i],
                   "readworker PKT_IQ ts_nsec[%ld] \n");
    }
    const long ns = ecpri::elapsed_ns_field(start, ecpri::realtime_now());
    if (ns > kMovePhaseSlowNs) {
        printf("rdworker queue longtime ts_nsec[%ld] \n", ns);
    }
}

// The SDR call library's build also reports a long gap between two receives that brought
// packets.
void report_receive_gap(timespec &last_receive, int32_t received, int worker_number) {
    if constexpr (ecpri::kSdrtarvoBuild) {
        const timespec now = ecpri::realtime_now();
        const long ns = ecpri::elapsed_ns_field(last_receive, now);
        if (ns > kReceiveGapSlowNs) {
            printf("recvfrom longtime ts_nsec[%ld] recv_length[%ld] wr_num[%d]\n", ns,
                   static_cast<long>(received), worker_number);
        }
        last_receive = now;
    } else {
        (void)last_receive;
        (void)received;
        (void)worker_number;
    }
}

void read_loop(ecpri_driver_st &drv, xports_st &xport, int worker_number) {
    auto st = std::make_unique<ReadWorkerState>(ecpri::configured_channels(drv));
    timespec last_receive = ecpri::realtime_now();
    while (ecpri::driver_running(drv)) {
        uint8_t received = 0;
        const int32_t n =
            read_buffer_packet(&xport, st->slots(), ECPRI_RECV_BATCH, &received, st->buffers());
        if (n > 0) {
            report_receive_gap(last_receive, n, worker_number);
            for (int k = 0; k < n; ++k) {
                sort_packet(drv, *st, st->record(k));
            }
        }
        move_phase(drv, *st);
    }
}

}  // namespace

extern "C" {

void *rd_worker(void *arg) {
    auto &drv = *static_cast<ecpri_driver_st *>(arg);
    const int number = ecpri::take_worker_number(drv, drv.block_node.rd_worker_index);
    thread_configure("rd_worker");
    if (number < 0 || number >= ECPRI_MAX_XPORTS ||
        static_cast<uint32_t>(number) > drv.block_node.n_channels) {
        return nullptr;  // no transport for this worker
    }
    pthread_cleanup_push(exiting_rd_worker, arg);
    read_loop(drv, drv.src_xports[number], number);
    pthread_cleanup_pop(0);
    return nullptr;
}

void exiting_rd_worker(void *) {
    // The read worker holds no queue mutex where it can be cancelled; its own buffers and
    // queues are released by the unwinding.
    ecpri::release_held_lock();
}

}  // extern "C"

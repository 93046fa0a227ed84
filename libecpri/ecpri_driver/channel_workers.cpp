// The optional queued IQ pipeline of one channel: the receive worker moves what the read worker
// sorted to the channel into its received-IQ queue and answers with flow-control responses;
// the send worker hands queued IQ packets to the channel's ring queue of the write worker
// within flow-control credit.
//
// Both end by cancellation or when they find the run flag cleared. A cancelled worker can hold
// at most one queue mutex (that of a condition wait); the mutex is noted per thread, so that
// the unwinding and the clean-up give back exactly that one.
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "ecpri_driver.h"
#include "ecpri_worker_state.h"
#include "flow_credit.h"
#include "queue_handoff.h"
#include "shared_fields.h"
#include "worker_lock.h"

namespace {

namespace S = ecpri::shared;
using ecpri::HeldLock;

constexpr uint32_t kSendBatch = 16;
constexpr uint32_t kResponseBytes = 16;  // unpadded flow-control response
constexpr struct timespec kNoSourceFlowPause { 0, 10 * 1000 * 1000 };
constexpr struct timespec kNoCreditPause { 0, 10 * 1000 };

// Waits once for more packets while the queue is empty.
void wait_once_if_empty(HeldLock &lock, Queue_ecpkt *q) {
    if (q->front == nullptr) {
        lock.wait(q->moreq_cond);
    }
}

// Takes the queue's mutex and wakes its consumers; returns quietly if the mutex cannot be had.
void wake_consumers(Queue_ecpkt *q) {
    if (q == nullptr || pthread_mutex_lock_rc_errors(&q->queue_mutex) != 0) {
        return;
    }
    pthread_cond_broadcast_rc_errors(&q->moreq_cond);
    pthread_mutex_unlock_rc_errors(&q->queue_mutex);
}

// The pauses are cancellation points. A worker cancelled there unwinds through frames that
// have no clean-up at that point, so those frames keep no addressable locals (the pause times
// are constants, the locked steps have functions of their own): the address sanitizer's
// runtime trips over the stack poison such skipped frames would leave behind.
void pause_for(const struct timespec &length) {
    nanosleep(&length, nullptr);
}

bool running(const channel_st &ch) {
    return ecpri::driver_running(*ch.ecpri_driver);
}

// ---- receive worker ----

struct ReceivePipeline {
    channel_st &ch;
    Queue_ecpkt *input;
    Queue_ecpkt *received;
    Queue_ecpkt *to_board;
    uint16_t expected_seqid = 0;
};

ReceivePipeline receive_pipeline(channel_st &ch) {
    block_node_st &node = ch.ecpri_driver->block_node;
    return ReceivePipeline{ch, node.rd_worker.rdwk_fca_iq_queue[ch.channel_index],
                           ch.rx_channel.rxstream_worker.rxiqpkt_queue,
                           node.wr_worker.wrwk_all_queue};
}

void apply_fc_ack(rx_channel_st &rx, const pkt_fc_t &fc) {
    S::store(rx.flowcontrol_credit.num_bytes_recv, fc.byt_cnt);
    S::store(rx.flowcontrol_credit.num_pkt_recv, fc.pkt_cnt);
    rx.flowcontrol_ack.seq_num = static_cast<uint16_t>(fc.seqnum + 1);
}

// Applies the flow-control acknowledgements at the head of the input queue and takes the IQ
// packet behind them, if any (the caller holds the input queue's mutex).
bool take_input(ReceivePipeline &p, ecpri_pkt_t &iq) {
    Queue_ecpkt *q = p.input;
    while (q->front != nullptr) {
        const ecpri_pkt_t &pkt = q->front->key;
        if (pkt.ec_cmnh.pkt_type != ECPRI_PKT_FC) {
            iq = ecpri::pop_front(q);
            return true;
        }
        if (pkt.ec_cmnh.c_ack == 1) {
            apply_fc_ack(p.ch.rx_channel, pkt.pkt_fc);
        }
        deQueue_ecpkt(q);
    }
    return false;
}

// A bound below 1 would ask to drop from an empty queue for ever: the queue keeps at least the
// newest packet.
uint32_t queue_bound(const rx_channel_st &rx) {
    return rx.max_qunum > 0 ? rx.max_qunum : 1;
}

struct Dropped {
    bool any = false;
    uint16_t first = 0;
    uint16_t next = 0;
};

// Drops the oldest packets in batches until the late consumer's queue has room (the caller
// holds its mutex).
Dropped drop_for_late_consumer(Queue_ecpkt *q, uint32_t bound, uint16_t incoming) {
    Dropped d;
    const uint32_t batch = bound / 8 + 1;
    while (q->n_pkt_inq >= bound && q->front != nullptr) {
        for (uint32_t k = 0; k < batch && q->front != nullptr; ++k) {
            if (!d.any) {
                d.any = true;
                d.first = q->front->key.pkt_iq.seqid;
            }
            ecpri::free_sample_buffer(ecpri::pop_front(q));
        }
    }
    d.next = q->front != nullptr ? q->front->key.pkt_iq.seqid : incoming;
    return d;
}

// Queues the IQ packet before anything that may be a cancellation point, so that a
// cancelled worker never holds a sample buffer of its own.
void deliver(ReceivePipeline &p, const ecpri_pkt_t &iq) {
    const uint16_t seqid = iq.pkt_iq.seqid;
    Dropped d;
    {
        HeldLock lock(p.received);
        d = drop_for_late_consumer(p.received, queue_bound(p.ch.rx_channel), seqid);
        enQueue_ecpkt(p.received, iq);
        pthread_cond_signal(&p.received->moreq_cond);
    }

    if (seqid != p.expected_seqid) {
        printf("probably IQpacket drope in recv expc[%u] recv[%u] \n", p.expected_seqid, seqid);
    }
    p.expected_seqid = static_cast<uint16_t>(seqid + 1);
    if (d.any) {
        printf("dropping as result of late sdr call from seqnum[%u] t0 [%u] \n", d.first, d.next);
    }
    flowcontrol_credit_st &c = p.ch.rx_channel.flowcontrol_credit;
    S::add(c.num_pkt_recv, 1);
    S::add(c.num_bytes_recv, static_cast<uint32_t>(iq.ec_cmnh.payload_length) + 4);
}

ecpri_pkt_t fc_response(channel_st &ch) {
    rx_channel_st &rx = ch.rx_channel;
    ecpri_pkt_t rsp = ecpri::flow::fc_packet(false, kResponseBytes);
    rsp.pkt_fc.dstid = rx.prv_src_id;
    rsp.pkt_fc.srcid = ch.crnt_src_id;
    rsp.pkt_fc.seqnum = rx.flowcontrol_rsp.seq_num;
    rx.flowcontrol_rsp.seq_num = static_cast<uint16_t>(rx.flowcontrol_rsp.seq_num + 1);
    rsp.pkt_fc.pkt_cnt = S::load(rx.flowcontrol_credit.num_pkt_send);
    rsp.pkt_fc.byt_cnt = S::load(rx.flowcontrol_credit.num_bytes_send);
    return rsp;
}

// Confirms what arrived once a response's worth of bytes has come in since the last one.
void respond_if_due(ReceivePipeline &p) {
    rx_channel_st &rx = p.ch.rx_channel;
    flowcontrol_credit_st &c = rx.flowcontrol_credit;
    const uint32_t unconfirmed = S::load(c.num_bytes_recv) - S::load(c.num_bytes_send);
    if (rx.fc_sink_setting.encnsumd != 1 || unconfirmed < rx.fc_sink_setting.byteprsp) {
        return;
    }
    S::store(c.num_bytes_send, S::load(c.num_bytes_recv));
    S::store(c.num_pkt_send, S::load(c.num_pkt_recv));
    ecpri::post_packet(p.to_board, fc_response(p.ch));
}

void receive_loop(ReceivePipeline &p) {
    for (;;) {
        ecpri_pkt_t iq;
        bool got_iq = false;
        {
            HeldLock lock(p.input);
            wait_once_if_empty(lock, p.input);
            if (!running(p.ch)) {
                return;
            }
            got_iq = take_input(p, iq);
        }
        if (got_iq) {
            deliver(p, iq);
        }
        respond_if_due(p);
    }
}

// ---- send worker ----

// A send worker cancelled while it waits for credit still owns the rest of its batch: the
// unwinding frees it.
struct SendPipeline {
    explicit SendPipeline(channel_st &c)
        : ch(c),
          input(c.tx_channel.txstream_worker.txiqpkt_queue),
          ring(c.ecpri_driver->block_node.wr_worker.txrb_queue[c.channel_index]) {}
    ~SendPipeline() {
        for (uint32_t k = next; k < count; ++k) {
            ecpri::free_sample_buffer(batch[k]);
        }
    }
    SendPipeline(const SendPipeline &) = delete;
    SendPipeline &operator=(const SendPipeline &) = delete;

    channel_st &ch;
    Queue_ecpkt *input;
    Queue_ecpkt *ring;
    ecpri_pkt_t batch[kSendBatch] = {};
    uint32_t count = 0;
    uint32_t next = 0;  // first packet of the batch not yet in the ring queue
};

uint32_t packet_len(const ecpri_pkt_t &pkt) {
    return static_cast<uint32_t>(pkt.ec_cmnh.payload_length) + 4;
}

// Packets that no credit could ever let out: larger than the window less an acknowledgement,
// or a packet limit that leaves no room beside the acknowledgement.
bool never_sendable(const fc_source_setting_st &src, uint32_t len) {
    return (src.window_enable && src.windsize <= len + ecpri::flow::kFcAckBytes) ||
           (src.pkt_limit_enable && src.pktlimit <= 1);
}

// Takes up to a batch of packets from the send queue, dropping those that can never be sent
// (the caller holds the send queue's mutex). With source flow control off nothing is taken.
void take_batch(SendPipeline &p) {
    const fc_source_setting_st &src = p.ch.tx_channel.fc_source_setting;
    Queue_ecpkt *q = p.input;
    p.count = 0;
    for (uint32_t looked = 0; looked < kSendBatch && q->front != nullptr; ++looked) {
        if (never_sendable(src, packet_len(q->front->key))) {
            ecpri::free_sample_buffer(ecpri::pop_front(q));
        } else if (src.sfc_enable != 0) {
            p.batch[p.count++] = ecpri::pop_front(q);
        } else {
            break;
        }
    }
}

void wait_for_credit(const tx_channel_st &tx, uint32_t len) {
    while (!ecpri::flow::tx_credit_available(tx, len)) {
        pause_for(kNoCreditPause);
        if (ecpri::flow::response_arrived()) {
            ecpri::flow::clear_response_arrived();
        }
    }
}

// Appends the next packets of the batch to the ring queue while credit lasts (the first has
// credit), the acknowledgement ahead of the batch's first packet.
void append_credited(SendPipeline &p) {
    tx_channel_st &tx = p.ch.tx_channel;
    HeldLock lock(p.ring);
    if (p.next == 0) {
        enQueue_ecpkt(p.ring, ecpri::flow::take_fc_ack(p.ch, p.batch[0].pkt_iq.seqid));
    }
    do {
        enQueue_ecpkt(p.ring, p.batch[p.next]);
        ecpri::flow::count_sent(tx, packet_len(p.batch[p.next]));
        ++p.next;
    } while (p.next < p.count && ecpri::flow::tx_credit_available(tx, packet_len(p.batch[p.next])));
    pthread_cond_signal(&p.ring->moreq_cond);
}

// Moves the batch to the ring queue as credit allows.
void send_batch(SendPipeline &p) {
    p.next = 0;
    while (p.next < p.count) {
        wait_for_credit(p.ch.tx_channel, packet_len(p.batch[p.next]));
        append_credited(p);
    }
    p.count = 0;
    p.next = 0;
}

// Takes a batch from the send queue, waiting once when it is empty; false when the worker is
// to end.
bool take_from_queue(SendPipeline &p) {
    HeldLock lock(p.input);
    wait_once_if_empty(lock, p.input);
    if (!running(p.ch)) {
        return false;
    }
    take_batch(p);
    pthread_cond_signal(&p.input->lessq_cond);
    return true;
}

// One pass over the send queue; false when the worker is to end.
bool send_pass(SendPipeline &p) {
    if (p.ch.tx_channel.fc_source_setting.sfc_enable == 0) {
        pause_for(kNoSourceFlowPause);
        if (!running(p.ch)) {
            return false;
        }
    }
    if (!take_from_queue(p)) {
        return false;
    }
    send_batch(p);
    return running(p.ch);
}

}  // namespace

extern "C" {

void exiting_ecpri_recv(void *arg) {
    auto *ch = static_cast<channel_st *>(arg);
    ecpri::release_held_lock();
    wake_consumers(ch->rx_channel.rxstream_worker.rxiqpkt_queue);
}

void exiting_ecpri_send(void *arg) {
    auto *ch = static_cast<channel_st *>(arg);
    ecpri::release_held_lock();
    wake_consumers(ch->tx_channel.txstream_worker.txiqpkt_queue);
}

void *ecpri_recv(void *arg) {
    auto *ch = static_cast<channel_st *>(arg);
    thread_configure("ecpri_recv chn[%d]", ch->channel_index);
    pthread_cleanup_push(exiting_ecpri_recv, arg);
    {
        ReceivePipeline p = receive_pipeline(*ch);
        receive_loop(p);
    }
    pthread_cleanup_pop(0);
    pthread_exit(nullptr);
}

void *ecpri_send(void *arg) {
    auto *ch = static_cast<channel_st *>(arg);
    thread_configure("ecpri_send chn[%d]", ch->channel_index);
    pthread_cleanup_push(exiting_ecpri_send, arg);
    {
        SendPipeline p(*ch);
        while (send_pass(p)) {
        }
    }
    pthread_cleanup_pop(0);
    pthread_exit(nullptr);
}

}  // extern "C"

// Receive streamer: fills the caller's buffers from the IQ packets of one channel, taking them
// straight from the channel's IQ transport in the caller's thread.
//
// The received-IQ queues are always used under their mutex, so that the optional receive worker
// of a channel may fill its queue while the streamer empties it.
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "ecpri_driver.h"
#include "ecpri_trnpif/build_flavor.h"
#include "ecpri_trnpif/ecpri_packet.h"
#include "queue_handoff.h"
#include "started_drivers.h"
#include "stream_conversion.h"
#include "timespec.h"
#include "ecpri_trnpif/driver_clock.h"
#include "worker_lock.h"

namespace {

constexpr int32_t kNothingInTime = -19;
constexpr int32_t kNothingTaken = -10;
constexpr int32_t kWrongPacket = -20;
constexpr uint8_t kRevision1 = 8;
constexpr uint32_t kFrameBytes = 8;  // one time-stamp tick

// The earlier build fills the queue with batch receives; this one polls one datagram a call.
constexpr uint8_t kDatagramsPerRead = ecpri::kSdrtarvoBuild ? ECPRI_RECV_BATCH : 1;

Queue_ecpkt *rx_queue(channel_st &ch) {
    return ch.rx_channel.rxstream_worker.rxiqpkt_queue;
}

// Hands each received IQ packet to the queue of the channel it is addressed to.
void sort_received(ecpri_driver_st &drv, ecpri_pkt_t **pkts, uint8_t count) {
    for (uint8_t k = 0; k < count; ++k) {
        const ecpri_pkt_t &pkt = *pkts[k];
        if (pkt.ec_cmnh.pkt_type != ECPRI_PKT_IQ) {
            continue;
        }
        const int i = ecpri::channel_of(drv, pkt.pkt_iq.pcid);
        if (i < 0) {
            ecpri::free_sample_buffer(pkt);
            printf("error in destiation id ");
            continue;
        }
        Queue_ecpkt *q = rx_queue(drv.block_node.channel[i]);
        ecpri::HeldLock lock(q);
        enQueue_ecpkt(q, pkt);
    }
}

// The earlier build's stream transports have no receive time-out and its batch receive waits
// until a datagram arrives, so the wait for the first datagram is bounded here by the call's
// deadline: a silent board ends the call with -19 instead of holding the caller for ever.
bool readable_before(const xports_st &x, const struct timespec &deadline) {
    const struct timespec left = timespec_sub(deadline, ecpri::realtime_now());
    const long ms = left.tv_sec < 0 ? 0 : static_cast<long>(timespec_to_ms(left)) + 1;
    pollfd p{x.sockfd, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(ms)) > 0;
}

void read_transport(channel_st &ch, const struct timespec &deadline) {
    ecpri_driver_st &drv = *ch.ecpri_driver;
    xports_st &x = drv.src_xports[ch.channel_index + 1];
    if constexpr (ecpri::kSdrtarvoBuild) {
        if (!readable_before(x, deadline)) {
            return;
        }
    } else {
        (void)deadline;
    }
    uint8_t received = 0;
    if (read_buffer_packet(&x, x.ecpri_pkt_recv_ptnr, kDatagramsPerRead, &received, x.buf_rds) >
        0) {
        sort_received(drv, x.ecpri_pkt_recv_ptnr, received);
    }
}

bool queue_empty(Queue_ecpkt *q) {
    ecpri::HeldLock lock(q);
    return q->front == nullptr;
}

// Reads the transport until the channel's queue holds a packet; false at the deadline.
bool wait_for_packet(channel_st &ch, const struct timespec &deadline) {
    while (queue_empty(rx_queue(ch))) {
        read_transport(ch, deadline);
        if (queue_empty(rx_queue(ch)) && timespec_gt(ecpri::realtime_now(), deadline)) {
            return false;
        }
    }
    return true;
}

bool is_iq_revision1(const ecpri_pkt_t &pkt) {
    return pkt.ec_cmnh.pkt_type == ECPRI_PKT_IQ && pkt.ec_cmnh.rev_res == kRevision1;
}

// Sample bytes that lie inside the packet's receive buffer: a header that claims more than
// the datagram held never makes the streamer read past it.
uint32_t sample_bytes_in_buffer(const pkt_iq_t &iq) {
    if (iq.buf_offset >= ECPRI_RECV_BUF_SIZE) {
        return 0;
    }
    const uint32_t room = ECPRI_RECV_BUF_SIZE - iq.buf_offset;
    return iq.data_length < room ? iq.data_length : room;
}

enum class Take { refused, whole, part };

// Takes the head packet of the queue, whole when it fits between the packet-byte offset and
// length, else its first part (the rest stays queued with its offset and time stamp advanced).
// head receives the packet as it was; n the packet bytes taken. The caller holds the queue's
// mutex.
Take take_head(Queue_ecpkt *q, const ecpri::iq::PacketSpan &span, ecpri_pkt_t &head, uint32_t &n) {
    ecpri_pkt_t &queued = q->front->key;
    head = queued;
    if (!is_iq_revision1(head)) {
        ecpri::free_sample_buffer(ecpri::pop_front(q));
        return Take::refused;
    }
    head.pkt_iq.data_length = static_cast<uint16_t>(sample_bytes_in_buffer(head.pkt_iq));
    if (head.pkt_iq.data_length <= span.left()) {
        n = head.pkt_iq.data_length;
        deQueue_ecpkt(q);
        return Take::whole;
    }
    n = static_cast<uint32_t>(span.left());
    pkt_iq_t &rest = queued.pkt_iq;
    rest.buf_offset = static_cast<uint16_t>(head.pkt_iq.buf_offset + n);
    rest.data_length = static_cast<uint16_t>(head.pkt_iq.data_length - n);
    rest.time_stamp += n / kFrameBytes;
    return Take::part;
}

void check_sequence(rx_channel_st &rx, uint16_t seqid) {
    if (seqid != rx.seq_num) {
        printf("rx_channel seqnum error expd%u recvd%u \n", rx.seq_num, seqid);
    }
    rx.seq_num = static_cast<uint16_t>(seqid + 1);
}

// True once the call has all it asked for: the caller length, or (for FC32X1, whose halved
// lengths can leave a last caller byte that stands for no packet byte) every packet byte.
bool call_filled(conv_mode mode, uint32_t offset, uint32_t data_length) {
    return offset >= data_length ||
           ecpri::iq::packet_bytes(mode, offset) >= ecpri::iq::packet_bytes(mode, data_length);
}

bool call_done(const pkt_info_st &info, uint8_t recv_mode, uint32_t packets) {
    return (recv_mode == 1 && packets > 0) || (recv_mode == 2 && info.eob == 1);
}

}  // namespace

extern "C" {

int32_t rx_streamer_onepkt(channel_st *driver_channel_ptnr, void **data_buff,
                           uint32_t ochn_buff_length, uint32_t ochn_offset_buff,
                           pkt_info_st *pkt_info, struct timespec ts2, conv_mode conv_mode) {
    channel_st &ch = *driver_channel_ptnr;
    const ecpri::iq::PacketSpan span =
        ecpri::iq::packet_span(conv_mode, ochn_buff_length, ochn_offset_buff);
    if (!wait_for_packet(ch, ts2)) {
        return kNothingInTime;
    }
    ecpri_pkt_t head;
    uint32_t n = 0;
    int32_t placed = 0;
    Take take;
    {
        // A packet taken in part stays queued, where the receive worker may drop it and free
        // its buffer: it is converted before the queue's mutex is given back.
        ecpri::HeldLock lock(rx_queue(ch));
        take = take_head(rx_queue(ch), span, head, n);
        if (take == Take::refused) {
            return kWrongPacket;
        }
        if (take == Take::whole) {
            check_sequence(ch.rx_channel, head.pkt_iq.seqid);
        }
        pkt_info->data_bytes = n;
        pkt_info->eob = head.ec_cmnh.c_ack;
        pkt_info->sob = 0;
        pkt_info->has_ts = head.ec_cmnh.time_stamp;
        pkt_info->time_stamp = head.pkt_iq.time_stamp;
        rxstrm_tpye_convertor(&placed, conv_mode, data_buff, ochn_offset_buff,
                              &head.pkt_iq.buf_data, head.pkt_iq.buf_offset, n);
    }
    if (take == Take::whole) {
        free(head.pkt_iq.buf_data);
    }
    return placed;
}

int64_t rx_streamer(channel_st *driver_channel_ptnr, void **data_buff, uint32_t data_length,
                    pkt_info_st *pkt_info, uint8_t recv_mode, uint16_t timeout,
                    conv_mode conv_mode) {
    *pkt_info = pkt_info_st{};
    // A stopped driver's queues and sockets are gone; one never started has none.
    if (!ecpri::channel_started(driver_channel_ptnr)) {
        puts("rx_streamer: channel of a driver that is not running, nothing taken");
        return kNothingTaken;
    }
    const struct timespec deadline = ecpri::iq::call_deadline(timeout);
    uint32_t offset = 0;
    uint32_t packets = 0;
    int64_t result = kNothingTaken;
    pkt_info_st one{};
    for (;;) {
        const int32_t rc = rx_streamer_onepkt(driver_channel_ptnr, data_buff, data_length, offset,
                                              &one, deadline, conv_mode);
        if (rc > 0) {
            offset += static_cast<uint32_t>(rc);
            packets += 1;
            pkt_info->eob = one.eob;
            pkt_info->sob = one.sob;
            pkt_info->data_bytes = one.data_bytes;
            if (one.has_ts == 1 && pkt_info->has_ts == 0) {
                pkt_info->has_ts = one.has_ts;
                pkt_info->time_stamp = one.time_stamp;
            }
            result = offset;
        } else if (rc == kNothingInTime) {
            return offset > 0 ? static_cast<int64_t>(offset) : kNothingInTime;
        }
        if (call_filled(conv_mode, offset, data_length) ||
            call_done(*pkt_info, recv_mode, packets)) {
            return result;
        }
    }
}

}  // extern "C"

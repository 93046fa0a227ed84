// Send streamer: cuts the caller's samples into IQ packets of one channel and sends them on
// the channel's IQ transport in the caller's thread, holding each packet back for a bounded
// time until the board's flow-control credit lets it out.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <time.h>

#include <memory>

#include "ecpri_driver.h"
#include "ecpri_trnpif/build_flavor.h"
#include "ecpri_trnpif/ecpri_packet.h"
#include "ecpri_trnpif/packet_layout.h"
#include "flow_credit.h"
#include "shared_fields.h"
#include "started_drivers.h"
#include "stream_conversion.h"
#include "timespec.h"
#include "tx_pacing.h"
#include "ecpri_trnpif/driver_clock.h"

namespace {

namespace L = ecpri::layout;
namespace S = ecpri::shared;

constexpr int32_t kTooLarge = -16;
constexpr int32_t kNoMemory = -12;
constexpr int32_t kNothingTaken = -10;
constexpr uint32_t kLargestDatagram = 65491;
constexpr uint16_t kPduReserve = 16;  // header and time value within the MTU
constexpr uint8_t kRevision1 = 8;
constexpr uint32_t kLargestConverterUnit = 8;  // a frame, or the widest swapped word

// The earlier build waits for credit up to the caller's time-out, tests it more slowly and
// paces the packets it sends (tx_pacing.h).
constexpr long kCreditWaitNs = 400 * 1000;
constexpr long kCreditPollNs = ecpri::kSdrtarvoBuild ? 80 * 1000 : 70 * 1000;
constexpr uint32_t kFrameBytes = 8;

void pause_ns(long ns) {
    const struct timespec ts { 0, ns };
    nanosleep(&ts, nullptr);
}

struct timespec credit_deadline(uint16_t timeout_ms) {
    if constexpr (ecpri::kSdrtarvoBuild) {
        return ecpri::iq::call_deadline(timeout_ms);
    } else {
        (void)timeout_ms;
        return ecpri::realtime_after_ns(kCreditWaitNs);
    }
}

// A packet that the datagram limit or, with the window on, the window less one response's
// worth of bytes can never carry.
bool too_large(const tx_channel_st &tx, uint32_t padded_len) {
    const uint32_t window = tx.fc_source_setting.windsize - tx.fc_sink_setting.byteprsp;
    return padded_len > kLargestDatagram ||
           (tx.fc_source_setting.window_enable && padded_len > window);
}

// The caller's time-stamp switch, read once: 1 means a time value goes out (any other value
// means none), and the header size and the wire flag both follow from this one answer.
bool timed(const pkt_info_st &info) {
    return info.has_ts == 1;
}

ecpri_pkt_t iq_packet(const channel_st &ch, const pkt_info_st &info, unsigned char *buf,
                      uint32_t header, uint32_t n) {
    const tx_channel_st &tx = ch.tx_channel;
    ecpri_pkt_t pkt{};
    pkt.ec_cmnh.rev_res = kRevision1;
    pkt.ec_cmnh.c_ack = info.eob;
    pkt.ec_cmnh.time_stamp = timed(info) ? 1 : 0;
    pkt.ec_cmnh.pkt_type = ECPRI_PKT_IQ;
    pkt.ec_cmnh.payload_length = static_cast<uint16_t>(header + n - 4);
    pkt.pkt_iq.pcid = tx.next_dst_id;
    pkt.pkt_iq.seqid = tx.seq_num;
    pkt.pkt_iq.time_stamp = info.time_stamp;
    pkt.pkt_iq.data_length = static_cast<uint16_t>(n);
    pkt.pkt_iq.buf_offset = static_cast<uint16_t>(header);
    pkt.pkt_iq.buf_data = buf;
    return pkt;
}

// Converts n packet bytes into the packet buffer. A caller length that is not whole frames
// leaves a last partial unit that no converter writes: it goes out as zeros, never as stale
// heap contents.
void fill_samples(ecpri_pkt_t &pkt, void **data_buff, uint32_t caller_offset, conv_mode mode) {
    const uint32_t n = pkt.pkt_iq.data_length;
    const uint32_t tail = n < kLargestConverterUnit ? n : kLargestConverterUnit;
    memset(pkt.pkt_iq.buf_data + pkt.pkt_iq.buf_offset + n - tail, 0, tail);
    int32_t unused = 0;
    txstrm_tpye_convertor(&unused, mode, data_buff, caller_offset, &pkt.pkt_iq.buf_data,
                          pkt.pkt_iq.buf_offset, n);
}

// The caller's thread usually carries the default timer slack of 50 us, which would stretch
// each pause of the credit wait by up to that much: the pauses of one wait are taken without
// it, and the caller's own slack is given back afterwards.
class PrecisePauses {
  public:
    PrecisePauses() : saved_(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)) {
        if (saved_ > 1) {
            prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
        }
    }
    ~PrecisePauses() {
        if (saved_ > 1) {
            prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(saved_), 0, 0, 0);
        }
    }
    PrecisePauses(const PrecisePauses &) = delete;
    PrecisePauses &operator=(const PrecisePauses &) = delete;

  private:
    const int saved_;
};

bool credit_or_deadline(const tx_channel_st &tx, uint32_t len, const struct timespec &deadline) {
    return timespec_gt(ecpri::realtime_now(), deadline) ||
           ecpri::flow::tx_credit_available(tx, len);
}

// Waits, in pauses, until there is credit for len bytes or the deadline has passed.
void wait_for_credit(const tx_channel_st &tx, uint32_t len, const struct timespec &deadline) {
    if (credit_or_deadline(tx, len, deadline)) {
        return;
    }
    const PrecisePauses precise;
    do {
        pause_ns(kCreditPollNs);
    } while (!credit_or_deadline(tx, len, deadline));
}

// Ahead of IQ packets whose sequence id ends in 3, tells the board what was sent, when it has
// answered since the last time.
void acknowledge_responses(channel_st &ch, xports_st &x, uint16_t next_seqid) {
    if (next_seqid % 10 != 3 || !ecpri::flow::response_arrived()) {
        return;
    }
    ecpri::flow::clear_response_arrived();
    ecpri_pkt_t ack = ecpri::flow::take_fc_ack(ch, next_seqid);
    write_packet_buffer(&ack, &x);
}

}  // namespace

extern "C" {

int32_t tx_streamer_onepkt(channel_st *driver_channel_ptnr, void **data_buff,
                           uint32_t ichn_buff_length, uint32_t ichn_data_offset,
                           pkt_info_st *pkt_info, struct timespec ts2, conv_mode conv_mode) {
    channel_st &ch = *driver_channel_ptnr;
    tx_channel_st &tx = ch.tx_channel;
    const uint64_t left =
        ecpri::iq::packet_span(conv_mode, ichn_buff_length, ichn_data_offset).left();
    const uint32_t n =
        static_cast<uint32_t>(left < pkt_info->data_bytes ? left : pkt_info->data_bytes);
    pkt_info->data_bytes = n;

    const uint32_t header = static_cast<uint32_t>(L::body_offset(timed(*pkt_info)));
    const uint64_t len = static_cast<uint64_t>(header) + n;
    if (len > kLargestDatagram || too_large(tx, static_cast<uint32_t>(L::padded(len)))) {
        return kTooLarge;
    }
    const uint32_t datagram = static_cast<uint32_t>(len);
    // Owned here until the send takes it over: a caller's thread cancelled in the credit wait
    // gives it back on its way out.
    std::unique_ptr<unsigned char, decltype(&free)> owned(
        static_cast<unsigned char *>(malloc(L::padded(datagram))), free);
    if (owned == nullptr) {
        return kNoMemory;
    }
    unsigned char *buf = owned.get();
    buf[1] = ECPRI_IQ_BUFFER_MARK;
    ecpri_pkt_t pkt = iq_packet(ch, *pkt_info, buf, header, n);
    fill_samples(pkt, data_buff, ichn_data_offset, conv_mode);

    wait_for_credit(tx, datagram, ts2);
    xports_st &x = ch.ecpri_driver->snk_xports[ch.channel_index + 1];
    acknowledge_responses(ch, x, pkt.pkt_iq.seqid);
    owned.release();  // the send frees it
    write_packet_buffer(&pkt, &x);
    if constexpr (ecpri::kSdrtarvoBuild) {
        ecpri::iq::pace_sent_packet(ch, n / kFrameBytes);
    }
    S::store(tx.seq_num, static_cast<uint16_t>(tx.seq_num + 1));
    ecpri::flow::count_sent(tx, datagram);
    return static_cast<int32_t>(ecpri::iq::caller_bytes(conv_mode, n));
}

int64_t tx_streamer(channel_st *driver_channel_ptnr, void **data_buff, uint32_t data_length,
                    pkt_info_st pkt_info, uint16_t timeout, conv_mode conv_mode) {
    // A stopped driver's sockets are closed; one never started has none.
    if (!ecpri::channel_started(driver_channel_ptnr)) {
        puts("tx_streamer: channel of a driver that is not running, nothing sent");
        return kNothingTaken;
    }
    const uint16_t pdu =
        static_cast<uint16_t>(driver_channel_ptnr->tx_channel.mtu_size - kPduReserve);
    pkt_info_st one{};
    one.has_ts = timed(pkt_info) ? 1 : 0;
    one.time_stamp = pkt_info.time_stamp;
    one.data_bytes = pkt_info.data_bytes < pdu ? pkt_info.data_bytes : pdu;
    const struct timespec deadline = credit_deadline(timeout);
    const uint64_t total = ecpri::iq::packet_bytes(conv_mode, data_length);
    uint32_t offset = 0;
    int64_t result = 0;
    bool last_sent = false;
    do {
        const uint64_t remaining = total - ecpri::iq::packet_bytes(conv_mode, offset);
        // Once the last packet is out, a halved length may still leave an odd caller byte:
        // whatever follows is sent as a last packet too.
        const bool last = last_sent || remaining <= one.data_bytes;
        if (last) {
            one.data_bytes = static_cast<uint32_t>(remaining);
            one.eob = pkt_info.eob == 1 || pkt_info.eob == 2;
        } else {
            one.data_bytes = pdu;
            one.eob = pkt_info.eob == 2;
        }
        one.sob = 0;
        const int32_t rc = tx_streamer_onepkt(driver_channel_ptnr, data_buff, data_length, offset,
                                              &one, deadline, conv_mode);
        last_sent = last;
        if (rc > 0) {
            offset += static_cast<uint32_t>(rc);
            result = offset;
            one.has_ts = 0;
            one.time_stamp = 0;
        } else if (rc == 0) {
            return result;
        } else if (rc == kTooLarge) {
            return kTooLarge;
        } else {
            return offset > 0 ? static_cast<int64_t>(offset) : rc;
        }
    } while (offset < data_length);
    return result;
}

}  // extern "C"

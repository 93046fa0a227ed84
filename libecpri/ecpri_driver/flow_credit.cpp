#include "flow_credit.h"

#include "ecpri_worker_state.h"
#include "shared_fields.h"

namespace ecpri::flow {

namespace S = ecpri::shared;

bool tx_credit_available(const tx_channel_st &tx, uint32_t len) {
    const fc_source_setting_st &src = tx.fc_source_setting;
    const flowcontrol_credit_st &c = tx.flowcontrol_credit;
    if (src.window_enable) {
        // The bound is strict. With a window of 131072 bytes, 130000 sent and none received, 1072
        // are free: 1071 bytes pass, 1072 do not.
        const int32_t window_free = static_cast<int32_t>(S::load(c.num_bytes_recv) + src.windsize -
                                                         S::load(c.num_bytes_send));
        if (!(static_cast<int32_t>(len) < window_free)) {
            return false;
        }
    }
    if (src.pkt_limit_enable) {
        // The 16-bit counts are widened before they are subtracted.
        const int32_t in_flight = static_cast<int32_t>(S::load(c.num_pkt_send)) -
                                  static_cast<int32_t>(S::load(c.num_pkt_recv));
        // With a limit of 2, one packet in flight allows another; two do not.
        if (!(static_cast<int32_t>(src.pktlimit) - in_flight > 0)) {
            return false;
        }
    }
    return true;
}

ecpri_pkt_t fc_packet(bool ack, uint32_t len) {
    ecpri_pkt_t pkt{};
    pkt.ec_cmnh.rev_res = 8;
    pkt.ec_cmnh.c_ack = ack ? 1 : 0;
    pkt.ec_cmnh.time_stamp = 0;
    pkt.ec_cmnh.pkt_type = ECPRI_PKT_FC;
    // The length field leaves out the first 4 bytes: 24 gives 20.
    pkt.ec_cmnh.payload_length = static_cast<uint16_t>(len - 4);
    return pkt;
}

ecpri_pkt_t take_fc_ack(channel_st &ch, uint16_t ndseqid) {
    tx_channel_st &tx = ch.tx_channel;
    ecpri_pkt_t ack = fc_packet(true, kFcAckBytes);
    pkt_fc_t &fc = ack.pkt_fc;
    fc.dstid = tx.next_dst_id;
    fc.srcid = ch.crnt_src_id;
    fc.seqnum = S::load(tx.flowcontrol_rsp.seq_num);
    fc.ndpcid = tx.next_dst_id;
    fc.ndseqid = ndseqid;
    // The counts include the acknowledgement itself.
    fc.pkt_cnt = static_cast<uint16_t>(S::load(tx.flowcontrol_credit.num_pkt_send) + 1);
    fc.byt_cnt = S::load(tx.flowcontrol_credit.num_bytes_send) + kFcAckBytes;
    // Already counted here, so the caller must not count it again.
    count_sent(tx, kFcAckBytes);
    return ack;
}

void count_sent(tx_channel_st &tx, uint32_t len) {
    S::add(tx.flowcontrol_credit.num_bytes_send, len);
    S::add(tx.flowcontrol_credit.num_pkt_send, 1);
}

// The streamers read the counts in other threads, so the stores are atomic.
void apply_response(tx_channel_st &tx, const pkt_fc_t &rsp) {
    __atomic_store_n(&tx.flowcontrol_credit.num_bytes_recv, rsp.byt_cnt, __ATOMIC_RELAXED);
    __atomic_store_n(&tx.flowcontrol_rsp.seq_num, rsp.seqnum, __ATOMIC_RELAXED);
    __atomic_store_n(&tx.flowcontrol_credit.num_pkt_recv, rsp.pkt_cnt, __ATOMIC_RELAXED);
    __atomic_store_n(&new_fcreap, 1, __ATOMIC_RELEASE);
}

bool response_arrived() {
    return S::load(new_fcreap) == 1;
}

void clear_response_arrived() {
    S::store(new_fcreap, 0);
}

}  // namespace ecpri::flow

// Fuzz target of the flow-control response decoding: a script of datagrams from the board,
// each parsed as the read worker parses it; a response for a configured channel is applied to
// that channel's transmit credit as the read worker applies it. After each datagram the send
// side's credit test runs for a packet length of the input, and the acknowledgement that would
// go ahead of the next IQ packet is built, framed by the packet writer and read back.
//
// Input: window and packet-limit switches (bits 0 and 1), window size (4 bytes), packet limit
// (2), then steps: one datagram (one byte of length and its bytes), a packet length (2 bytes)
// and the next IQ packet's sequence id (2).
#include <cstring>
#include <vector>

#include "ecpri_driver/flow_credit.h"
#include "ecpri_driver/queue_handoff.h"
#include "ecpri_trnpif/ecpri_packet.h"
#include "ecpri_trnpif/wire_bytes.h"
#include "support/driver_channels.h"
#include "support/fuzz_check.h"
#include "support/input_reader.h"
#include "support/packet_line.h"

namespace {

using fuzz::check;
namespace flow = ecpri::flow;
namespace W = ecpri::wire;

constexpr uint32_t kChannels = 2;
constexpr size_t kMaxSteps = 48;
constexpr long kFcAckDatagramBytes = 32;  // 24 bytes padded

fuzz::DriverChannels &channels() {
    static fuzz::DriverChannels d(kChannels);
    return d;
}

fuzz::PacketLine &ack_line() {
    static fuzz::PacketLine l("127.0.79.3", "127.0.79.4");
    return l;
}

struct Credit {
    uint16_t pkt_send, pkt_recv, rsp_seq;
    uint32_t bytes_send, bytes_recv;
};

Credit credit_of(const tx_channel_st &tx) {
    return {tx.flowcontrol_credit.num_pkt_send, tx.flowcontrol_credit.num_pkt_recv,
            tx.flowcontrol_rsp.seq_num, tx.flowcontrol_credit.num_bytes_send,
            tx.flowcontrol_credit.num_bytes_recv};
}

bool same(const Credit &a, const Credit &b) {
    return memcmp(&a, &b, sizeof(a)) == 0;
}

// The credit after one datagram: a response for a channel sets that channel's received counts
// to the values on the wire; nothing else changes any credit.
void apply_datagram(const fuzz::Bytes &dgram) {
    std::vector<unsigned char> buf(dgram.data, dgram.data + dgram.size);  // exact size
    ecpri_pkt_t pkt{};
    if (buf.empty() ||
        parse_buffer_packet(&pkt, buf.data(), static_cast<ssize_t>(buf.size())) != 1) {
        return;
    }
    fuzz::DriverChannels &d = channels();
    Credit before[kChannels];
    for (uint32_t c = 0; c < kChannels; ++c) {
        before[c] = credit_of(d.channel(c).tx_channel);
    }
    const bool response = pkt.ec_cmnh.pkt_type == ECPRI_PKT_FC && pkt.ec_cmnh.c_ack == 0;
    const int target = response ? ecpri::channel_of(d.driver(), pkt.pkt_fc.dstid) : -1;
    if (target >= 0) {
        flow::apply_response(d.channel(target).tx_channel, pkt.pkt_fc);
        check(flow::response_arrived());
        // Response fields as laid out on the wire: sequence number, packet count, byte count.
        const uint8_t *f = buf.data() + (pkt.ec_cmnh.time_stamp ? 16 : 8);
        const Credit after = credit_of(d.channel(target).tx_channel);
        check(after.rsp_seq == W::get16(f) && after.pkt_recv == W::get16(f + 2) &&
              after.bytes_recv == W::get32(f + 4));
        check(after.pkt_send == before[target].pkt_send &&
              after.bytes_send == before[target].bytes_send);
    }
    for (uint32_t c = 0; c < kChannels; ++c) {
        check(static_cast<int>(c) == target || same(before[c], credit_of(d.channel(c).tx_channel)));
    }
}

// The acknowledgement ahead of the next IQ packet, as the send side builds it, and its framing.
void check_next_ack(channel_st &ch, uint16_t ndseqid) {
    const Credit before = credit_of(ch.tx_channel);
    ecpri_pkt_t ack = flow::take_fc_ack(ch, ndseqid);
    const Credit after = credit_of(ch.tx_channel);
    check(after.pkt_send == static_cast<uint16_t>(before.pkt_send + 1) &&
          after.bytes_send == before.bytes_send + flow::kFcAckBytes);
    const pkt_fc_t &a = ack.pkt_fc;
    check(a.seqnum == before.rsp_seq && a.pkt_cnt == after.pkt_send &&
          a.byt_cnt == after.bytes_send && a.ndseqid == ndseqid);

    const ecpri_pkt_t back = ack_line().round_trip(ack, kFcAckDatagramBytes);
    const pkt_fc_t &b = back.pkt_fc;
    check(back.ec_cmnh.pkt_type == ECPRI_PKT_FC && back.ec_cmnh.c_ack == 1 &&
          back.ec_cmnh.time_stamp == 0 && back.ec_cmnh.payload_length == 20);
    check(b.dstid == a.dstid && b.srcid == a.srcid && b.seqnum == a.seqnum &&
          b.ndpcid == a.ndpcid && b.ndseqid == a.ndseqid && b.pkt_cnt == a.pkt_cnt &&
          b.byt_cnt == a.byt_cnt && b.cmd == 0 && b.res4 == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::InputReader in(data, size);
    fuzz::DriverChannels &d = channels();
    d.reset();
    flow::clear_response_arrived();
    const uint8_t switches = in.u8();
    const uint32_t windsize = in.u32();
    const uint16_t pktlimit = in.u16();
    for (uint32_t c = 0; c < kChannels; ++c) {
        fc_source_setting_st &s = d.channel(c).tx_channel.fc_source_setting;
        s.window_enable = switches & 1;
        s.pkt_limit_enable = (switches >> 1) & 1;
        s.windsize = windsize;
        s.pktlimit = pktlimit;
    }
    for (size_t k = 0; k < kMaxSteps && !in.empty(); ++k) {
        apply_datagram(in.datagram());
        const uint16_t len = in.u16();
        const uint16_t ndseqid = in.u16();
        for (uint32_t c = 0; c < kChannels; ++c) {
            channel_st &ch = d.channel(c);
            const bool open = flow::tx_credit_available(ch.tx_channel, len);
            // With both limits off, the send side never waits.
            check(open || ch.tx_channel.fc_source_setting.window_enable ||
                  ch.tx_channel.fc_source_setting.pkt_limit_enable);
            // Room for a packet is room for any smaller one.
            check(!open || len == 0 || flow::tx_credit_available(ch.tx_channel, len - 1u));
            check_next_ack(ch, ndseqid);
        }
    }
    return 0;
}

// Packet writer and parser: one record framed into one datagram, one datagram into one record.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

#include "ecpri_packet.h"
#include "packet_layout.h"
#include "wire_bytes.h"

namespace {

namespace L = ecpri::layout;
namespace W = ecpri::wire;

constexpr size_t kSmallPacketMax = 32;  // largest RTC or FC datagram, padding included

void put_common_header(unsigned char *b, const ec_cmnh_t &h, uint8_t type) {
    b[0] = static_cast<unsigned char>(h.rev_res << 1 | (h.c_ack & 1));
    b[1] = static_cast<unsigned char>((h.time_stamp & 1) << 7 | (type & 0x7F));
    W::put16(b + 2, h.payload_length);
}

// Ids and, when the header says so, the time value; returns the body offset.
size_t put_ids(unsigned char *b, bool timed, uint16_t first, uint16_t second, uint64_t tv) {
    W::put16(b + 4, first);
    W::put16(b + 6, second);
    if (timed) {
        W::put64(b + L::kIdsEnd, tv);
    }
    return L::body_offset(timed);
}

size_t frame_rtc(const ecpri_pkt_t &pkt, unsigned char *b) {
    const pkt_rtc_t &r = pkt.pkt_rtc;
    const bool timed = pkt.ec_cmnh.time_stamp & 1;
    put_common_header(b, pkt.ec_cmnh, ECPRI_PKT_RTC);
    const size_t e = put_ids(b, timed, r.dstid, r.srcid, r.time_stamp);
    W::put16(b + e, r.seqnum);
    b[e + 2] = W::nibbles(r.noop, r.rtc_type);
    b[e + 3] = W::nibbles(r.ack_plc, r.lcknm);
    W::put32(b + e + 4, r.reserve);
    b[e + 8] = static_cast<unsigned char>(r.addr >> 12);
    b[e + 9] = static_cast<unsigned char>(r.addr >> 4);
    b[e + 10] = W::nibbles(static_cast<uint8_t>(r.addr), r.status);
    b[e + 11] = W::nibbles(r.ndata, r.opcode);
    W::put32(b + e + 12, r.data_word);
    return kSmallPacketMax;
}

size_t frame_fc(const ecpri_pkt_t &pkt, unsigned char *b) {
    const pkt_fc_t &f = pkt.pkt_fc;
    const bool timed = pkt.ec_cmnh.time_stamp & 1;
    const bool ack = pkt.ec_cmnh.c_ack & 1;
    put_common_header(b, pkt.ec_cmnh, ECPRI_PKT_FC);
    const size_t e = put_ids(b, timed, f.dstid, f.srcid, f.time_stamp);
    W::put16(b + e, f.seqnum);
    if (ack) {
        b[e + 2] = W::nibbles(f.cmd, f.res1);
        b[e + 3] = W::nibbles(f.res2, f.res3);
        W::put16(b + e + 4, f.ndpcid);
        W::put16(b + e + 6, f.ndseqid);
        W::put16(b + e + 8, f.res4);
        W::put16(b + e + 10, f.pkt_cnt);
        W::put32(b + e + 12, f.byt_cnt);
    } else {
        W::put16(b + e + 2, f.pkt_cnt);
        W::put32(b + e + 4, f.byt_cnt);
    }
    return L::padded(L::min_length(ECPRI_PKT_FC, ack, timed));
}

// Writes the header in place in front of the samples and zeroes the padding after them.
size_t frame_iq(const ecpri_pkt_t &pkt, unsigned char *b) {
    const pkt_iq_t &q = pkt.pkt_iq;
    const bool timed = pkt.ec_cmnh.time_stamp & 1;
    const size_t len = L::body_offset(timed) + q.data_length;
    const size_t padded = L::padded(len);
    memset(b + len, 0, padded - len);
    put_common_header(b, pkt.ec_cmnh, pkt.ec_cmnh.pkt_type);
    put_ids(b, timed, q.pcid, q.seqid, q.time_stamp);
    return padded;
}

ssize_t send_datagram(const xports_st &x, const unsigned char *b, size_t len) {
    return sendto(x.sockfd, b, len, 0, reinterpret_cast<const sockaddr *>(&x.si_other),
                  sizeof(x.si_other));
}

void count_written() {
    __atomic_fetch_add(&neveri, 1, __ATOMIC_RELAXED);
}

// Bytes of a received datagram; positions past its end read as zero.
class Datagram {
  public:
    Datagram(const unsigned char *b, size_t n) : b_(b), n_(n) {}
    unsigned char at(size_t i) const { return i < n_ ? b_[i] : 0; }
    size_t size() const { return n_; }

  private:
    const unsigned char *b_;
    size_t n_;
};

void report_wrong_header(const Datagram &d) {
    printf(
        "wrong packet recived in ethernet recv-len %lu %x %x %x %x %x %x %x %x %x %x %x %x %x "
        "%x %x %x \n",
        static_cast<unsigned long>(d.size()), d.at(0), d.at(1), d.at(2), d.at(3), d.at(4), d.at(5),
        d.at(6), d.at(7), d.at(8), d.at(9), d.at(10), d.at(11), d.at(12), d.at(13), d.at(14),
        d.at(15));
}

void check_length(uint16_t payload_length, size_t n) {
    const size_t pkt_len = static_cast<size_t>(payload_length) + 4;
    if (pkt_len % 8 != 0 || pkt_len > n) {
        printf("something went wrong in packet length from ethernet pkt-lenth %d recv-len %d \n ",
               static_cast<int>(pkt_len), static_cast<int>(n));
    }
}

void check_iq_sequence(uint16_t seqid) {
    const uint16_t expected = __atomic_load_n(&readbufff07v_expected_seqnum, __ATOMIC_RELAXED);
    if (seqid != expected) {
        printf("@# probably IQpacket drope in recv expc[%u] recv[%u] \n", expected, seqid);
    }
    __atomic_store_n(&readbufff07v_expected_seqnum, static_cast<uint16_t>(seqid + 1),
                     __ATOMIC_RELAXED);
}

// The two ids and, when flagged, the time value; returns the start of the body.
const unsigned char *get_ids(const unsigned char *b, bool timed, uint16_t &first, uint16_t &second,
                             uint64_t &tv) {
    first = W::get16(b + 4);
    second = W::get16(b + 6);
    if (timed) {
        tv = W::get64(b + L::kIdsEnd);
    }
    return b + L::body_offset(timed);
}

// Sample bytes of an IQ datagram: as many as the header claims, but never more than arrived.
uint16_t iq_sample_bytes(uint16_t payload_length, size_t offset, size_t n) {
    const long claimed = static_cast<long>(payload_length) + 4 - static_cast<long>(offset);
    const long arrived = static_cast<long>(n) - static_cast<long>(offset);
    if (claimed < 0) {
        return 0;
    }
    return static_cast<uint16_t>(claimed < arrived ? claimed : arrived);
}

void parse_iq(ecpri_pkt_t &pkt, const Datagram &d, unsigned char *b) {
    pkt_iq_t &q = pkt.pkt_iq;
    const unsigned char *samples =
        get_ids(b, pkt.ec_cmnh.time_stamp, q.pcid, q.seqid, q.time_stamp);
    check_iq_sequence(q.seqid);
    q.buf_offset = static_cast<uint16_t>(samples - b);
    q.data_length = iq_sample_bytes(pkt.ec_cmnh.payload_length, q.buf_offset, d.size());
    q.buf_data = b;
}

void parse_rtc(ecpri_pkt_t &pkt, const unsigned char *b) {
    pkt_rtc_t &r = pkt.pkt_rtc;
    const unsigned char *f = get_ids(b, pkt.ec_cmnh.time_stamp, r.dstid, r.srcid, r.time_stamp);
    r.seqnum = W::get16(f);
    r.noop = f[2] >> 7;
    r.rtc_type = f[2] & 0x7F;
    r.ack_plc = f[3] >> 4;
    r.lcknm = f[3] & 0x0F;
    r.reserve = W::get32(f + 4);
    r.addr = static_cast<uint32_t>(f[8]) << 12 | static_cast<uint32_t>(f[9]) << 4 | f[10] >> 4;
    r.status = f[10] & 0x0F;
    r.ndata = f[11] >> 4;
    r.opcode = f[11] & 0x0F;
    r.data_word = W::get32(f + 12);
}

void parse_fc(ecpri_pkt_t &pkt, const unsigned char *b) {
    pkt_fc_t &c = pkt.pkt_fc;
    const unsigned char *f = get_ids(b, pkt.ec_cmnh.time_stamp, c.dstid, c.srcid, c.time_stamp);
    c.seqnum = W::get16(f);
    if (pkt.ec_cmnh.c_ack) {
        c.cmd = f[2] >> 4;
        c.res1 = f[2] & 0x0F;
        c.res2 = f[3] >> 4;
        c.res3 = f[3] & 0x0F;
        c.ndpcid = W::get16(f + 4);
        c.ndseqid = W::get16(f + 6);
        c.res4 = W::get16(f + 8);
        c.pkt_cnt = W::get16(f + 10);
        c.byt_cnt = W::get32(f + 12);
    } else {
        c.pkt_cnt = W::get16(f + 2);
        c.byt_cnt = W::get32(f + 4);
    }
}

}  // namespace

extern "C" {

int32_t write_packet_buffer(ecpri_pkt_t *ecpri_pkt, xports_st *strm_xports) {
    unsigned char small[kSmallPacketMax] = {};
    switch (ecpri_pkt->ec_cmnh.pkt_type) {
        case ECPRI_PKT_RTC: {
            const size_t len = frame_rtc(*ecpri_pkt, small);
            const ssize_t rc = send_datagram(*strm_xports, small, len);
            count_written();
            return static_cast<int32_t>(rc);
        }
        case ECPRI_PKT_FC: {
            const size_t len = frame_fc(*ecpri_pkt, small);
            const ssize_t rc = send_datagram(*strm_xports, small, len);
            count_written();
            return static_cast<int32_t>(rc);
        }
        case ECPRI_PKT_IQ: {
            unsigned char *buf = ecpri_pkt->pkt_iq.buf_data;
            if (buf == nullptr || buf[1] != ECPRI_IQ_BUFFER_MARK) {
                return ECPRI_PKT_ERR_NO_BUFFER;
            }
            const size_t len = frame_iq(*ecpri_pkt, buf);
            const ssize_t rc = send_datagram(*strm_xports, buf, len);
            free(buf);
            ecpri_pkt->pkt_iq.buf_data = nullptr;
            count_written();
            return static_cast<int32_t>(rc);
        }
        default:
            count_written();
            return ECPRI_PKT_ERR_BAD_TYPE;
    }
}

int parse_buffer_packet(ecpri_pkt_t *ecpri_pkt, unsigned char *buf_rd, ssize_t recv_len) {
    if (recv_len <= 0) {
        return 0;
    }
    const Datagram d(buf_rd, static_cast<size_t>(recv_len));
    const uint8_t type = d.at(1) & 0x7F;
    if ((d.at(0) >> 1) != L::kRevision1 || !L::known_type(type)) {
        report_wrong_header(d);
        return 0;
    }
    const bool ack = d.at(0) & 1;
    const bool timed = d.at(1) >> 7;
    const size_t needed = L::min_length(type, ack, timed);
    if (d.size() < needed) {
        printf("dropped short datagram: type 0x%x %s needs %zu bytes, recv-len %zu \n", type,
               timed ? "with time value" : "without time value", needed, d.size());
        return 0;
    }
    const uint16_t payload_length = W::get16(buf_rd + 2);
    check_length(payload_length, d.size());

    __atomic_fetch_add(&neverj, 1, __ATOMIC_RELAXED);
    ec_cmnh_t &h = ecpri_pkt->ec_cmnh;
    clock_gettime(CLOCK_REALTIME, &h.creation_time);
    h.rev_res = L::kRevision1;
    h.c_ack = ack;
    h.pkt_type = type;
    h.time_stamp = timed;
    h.payload_length = payload_length;
    switch (type) {
        case ECPRI_PKT_IQ:
            parse_iq(*ecpri_pkt, d, buf_rd);
            break;
        case ECPRI_PKT_RTC:
            parse_rtc(*ecpri_pkt, buf_rd);
            break;
        default:
            parse_fc(*ecpri_pkt, buf_rd);
            break;
    }
    return 1;
}

}  // extern "C"

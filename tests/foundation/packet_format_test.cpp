// Packet writer and parser: golden datagrams, round trips, and the checks of received bytes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "driver_fixture.h"
#include "ecpri_trnpif/ecpri_packet.h"
#include "stdout_capture.h"

namespace {

using ft::Bytes;
using ft::hex;

constexpr uint8_t kArea = 21;

// The first two wire bytes come from these fields: revision 8 with c_ack 1 goes out as 8 * 2 + 1 =
// 0x11, and the time flag is the top bit of the second byte, so a timed RTC packet has 0x82 there.
ecpri_pkt_t header(uint8_t type, uint8_t c_ack, uint8_t timed, uint16_t payload_length) {
    ecpri_pkt_t p{};
    p.ec_cmnh.rev_res = 8;
    p.ec_cmnh.c_ack = c_ack;
    p.ec_cmnh.time_stamp = timed;
    p.ec_cmnh.pkt_type = type;
    p.ec_cmnh.payload_length = payload_length;
    return p;
}

// The payload length is given by the caller, not derived. It leaves out the first 4 bytes and the
// padding: 20 for an untimed record of 24 bytes, 28 for a timed one of 32.
ecpri_pkt_t rtc(uint8_t c_ack, uint8_t timed, uint16_t payload_length, pkt_rtc_t r) {
    ecpri_pkt_t p = header(ECPRI_PKT_RTC, c_ack, timed, payload_length);
    p.pkt_rtc = r;
    return p;
}

// The length depends on both flags: an acknowledgement takes 20 untimed or 28 timed, a response 12
// or 20.
ecpri_pkt_t fc(uint8_t c_ack, uint8_t timed, uint16_t payload_length, pkt_fc_t f) {
    ecpri_pkt_t p = header(ECPRI_PKT_FC, c_ack, timed, payload_length);
    p.pkt_fc = f;
    return p;
}

// An IQ record over a buffer prepared as the TX streamer does: padded size, mark in byte 1,
// samples from the body offset, garbage in the padding.
ecpri_pkt_t iq(uint8_t c_ack, uint8_t timed, uint16_t pcid, uint16_t seqid, uint64_t tv,
               const Bytes &samples) {
    // Samples start after 8 bytes of header and ids, or after 16 when the 8-byte time value lies
    // in between.
    const size_t offset = timed ? 16 : 8;
    // Rounds up to a multiple of 16: 6 untimed samples give 8 + 6 = 14, padded to 16, and 9
    // samples give 17, padded to 32.
    const size_t padded = (offset + samples.size() + 15) / 16 * 16;
    ecpri_pkt_t p =
        header(ECPRI_PKT_IQ, c_ack, timed, static_cast<uint16_t>(samples.size() + offset - 4));
    p.pkt_iq.pcid = pcid;
    p.pkt_iq.seqid = seqid;
    p.pkt_iq.time_stamp = tv;
    p.pkt_iq.data_length = static_cast<uint16_t>(samples.size());
    p.pkt_iq.buf_offset = static_cast<uint16_t>(offset);
    // The buffer belongs to the record. write_packet_buffer frees it once it accepts the record;
    // after a refusal the test has to free it.
    p.pkt_iq.buf_data = static_cast<unsigned char *>(malloc(padded));
    // The expected datagrams have zeros in the padding, so any 0xEE that the writer leaves behind
    // shows up as a mismatch.
    memset(p.pkt_iq.buf_data, 0xEE, padded);
    p.pkt_iq.buf_data[1] = ECPRI_IQ_BUFFER_MARK;
    memcpy(p.pkt_iq.buf_data + offset, samples.data(), samples.size());
    return p;
}

// A write of 2 to register 0x14 of core 0xBAD0.
pkt_rtc_t write_request() {
    pkt_rtc_t r{};
    r.dstid = 0xBAD0;
    r.srcid = 0xACE0;
    r.seqnum = 5;
    r.rtc_type = 1;
    // The 20-bit address and the 4-bit status share three wire bytes, so 0x14 with status 0 is
    // sent as 00 01 40.
    r.addr = 0x14;
    r.ndata = 1;
    r.opcode = ECPRI_RTC_OP_WRITE;
    r.data_word = 2;
    return r;
}

// Uses distinct values so that a misplaced field shows in the golden bytes: ack_plc 1 and lcknm 2
// become 12, address 0xABCDE with status 0 becomes AB CD E0, and ndata 1 with opcode 2 becomes 12.
pkt_rtc_t timed_read_request() {
    pkt_rtc_t r{};
    r.dstid = 0xBAD1;
    r.srcid = 0xACE1;
    r.time_stamp = 0x0102030405060708ull;
    r.seqnum = 0xFFFE;
    r.rtc_type = 1;
    r.ack_plc = 1;
    r.lcknm = 2;
    r.reserve = 0xCAFEBABE;
    r.addr = 0xABCDE;
    r.ndata = 1;
    r.opcode = ECPRI_RTC_OP_READ;
    return r;
}

// Fields wider than their nibbles, and an address wider than its 20 wire bits.
pkt_rtc_t oversized_acknowledgement() {
    pkt_rtc_t r{};
    r.dstid = 0xBAD0;
    r.srcid = 0xACE0;
    r.seqnum = 5;
    r.noop = 1;
    r.rtc_type = 1;
    // Just the low bits reach the wire: 0x1F and 0x13 give F3, address 0x1FFFFF with status 0x16
    // gives FF FF F6, and 0x21 with 0x13 gives 13.
    r.ack_plc = 0x1F;
    r.lcknm = 0x13;
    r.addr = 0x1FFFFF;
    r.status = 0x16;
    r.ndata = 0x21;
    r.opcode = 0x13;
    r.data_word = 0x12345678;
    return r;
}

// The four small fields travel as nibbles in two bytes: 0xA, 0xB, 0xC and 0xD are sent as AB CD.
pkt_fc_t fc_acknowledgement(uint64_t tv, uint8_t cmd, uint8_t res1, uint8_t res2, uint8_t res3) {
    pkt_fc_t f{};
    f.dstid = 0xBAD0;
    f.srcid = 0xACE0;
    f.time_stamp = tv;
    f.seqnum = 0x0102;
    f.cmd = cmd;
    f.res1 = res1;
    f.res2 = res2;
    f.res3 = res3;
    f.ndpcid = 0xBAD0;
    f.ndseqid = 0x33;
    f.pkt_cnt = 4;
    f.byt_cnt = 0x8000;
    return f;
}

// Sets no cmd, res or nd fields, because the shorter response layout does not carry them;
// expect_same_fc skips them for the same reason.
pkt_fc_t fc_response(uint64_t tv) {
    pkt_fc_t f{};
    f.dstid = 0xACE0;
    f.srcid = 0xBAD0;
    f.time_stamp = tv;
    f.seqnum = 7;
    f.pkt_cnt = 3;
    f.byt_cnt = 0x1000;
    return f;
}

// The record is built by a function rather than stored, since writing an IQ record frees its
// buffer and more than one test walks the table.
struct WriterCase {
    const char *name;
    std::function<ecpri_pkt_t()> make;
    const char *wire;
};

// The wire text is the whole datagram with its padding, while bytes 2 and 3 count neither the
// padding nor the first 4 bytes. The first case claims 0x14 = 20, so 24 bytes carry content and 8
// zeros fill up to 32.
const WriterCase kWriterCases[] = {
    {"RTC write request, untimed, padded to 32", [] { return rtc(0, 0, 20, write_request()); },
     "10 02 00 14 BA D0 AC E0 00 05 01 00 00 00 00 00 00 01 40 11 00 00 00 02"
     " 00 00 00 00 00 00 00 00"},
    {"RTC read request with time value, 32", [] { return rtc(0, 1, 28, timed_read_request()); },
     "10 82 00 1C BA D1 AC E1 01 02 03 04 05 06 07 08 FF FE 01 12 CA FE BA BE AB CD E0 12"
     " 00 00 00 00"},
    {"RTC acknowledgement, nibbles masked",
     [] { return rtc(1, 0, 20, oversized_acknowledgement()); },
     "11 02 00 14 BA D0 AC E0 00 05 11 F3 00 00 00 00 FF FF F6 13 12 34 56 78"
     " 00 00 00 00 00 00 00 00"},
    {"FC acknowledgement, untimed, padded to 32",
     [] { return fc(1, 0, 20, fc_acknowledgement(0, 0, 0, 0, 0)); },
     "11 40 00 14 BA D0 AC E0 01 02 00 00 BA D0 00 33 00 00 00 04 00 00 80 00"
     " 00 00 00 00 00 00 00 00"},
    {"FC acknowledgement with time value, 32",
     [] { return fc(1, 1, 28, fc_acknowledgement(0x1112131415161718ull, 0xA, 0xB, 0xC, 0xD)); },
     "11 C0 00 1C BA D0 AC E0 11 12 13 14 15 16 17 18 01 02 AB CD BA D0 00 33 00 00 00 04"
     " 00 00 80 00"},
    {"FC response, untimed, 16 without padding", [] { return fc(0, 0, 12, fc_response(0)); },
     "10 40 00 0C AC E0 BA D0 00 07 00 03 00 00 10 00"},
    {"FC response with time value, padded to 32",
     [] { return fc(0, 1, 20, fc_response(0x2122232425262728ull)); },
     "10 C0 00 14 AC E0 BA D0 21 22 23 24 25 26 27 28 00 07 00 03 00 00 10 00"
     " 00 00 00 00 00 00 00 00"},
    {"IQ untimed, 14 padded to 16", [] { return iq(0, 0, 0xBAD0, 9, 0, hex("01 02 03 04 05 06")); },
     "10 00 00 0A BA D0 00 09 01 02 03 04 05 06 00 00"},
    {"IQ untimed, 17 padded to 32",
     [] { return iq(0, 0, 0xBAD0, 2, 0, hex("F0 F1 F2 F3 F4 F5 F6 F7 F8")); },
     "10 00 00 0D BA D0 00 02 F0 F1 F2 F3 F4 F5 F6 F7 F8 00 00 00 00 00 00 00 00 00 00 00 00"
     " 00 00 00"},
    {"IQ end of burst with time value, 32 without padding",
     [] {
         return iq(1, 1, 0xBAD0, 10, 0x0A0B0C0D0E0F1011ull,
                   hex("80 81 82 83 84 85 86 87 88 89 8A 8B 8C 8D 8E 8F"));
     },
     "11 80 00 1C BA D0 00 0A 0A 0B 0C 0D 0E 0F 10 11 80 81 82 83 84 85 86 87 88 89 8A 8B"
     " 8C 8D 8E 8F"},
};

// A sending transport: a plain UDP socket on the host address aimed at the peer.
class Writer : public testing::Test {
  protected:
    // The peer is bound before the sender is aimed at it, so a datagram sent straight away waits
    // in the peer's socket. The sender itself takes port 0 and lets the system choose.
    void SetUp() override {
        pair_ = ecpri_test::loopback_pair_for_test(kArea);
        peer_ = std::make_unique<ft::UdpPeer>(pair_.board, 6000);
        x_ = {};
        x_.sockfd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in me = ft::address_of(pair_.host, 0);
        ASSERT_EQ(bind(x_.sockfd, reinterpret_cast<sockaddr *>(&me), sizeof(me)), 0);
        x_.si_other = peer_->address();
        x_.si_other_addr_size = sizeof(x_.si_other);
    }
    // A test that has closed the socket itself must leave -1 here, so that this close fails
    // harmlessly instead of hitting a reused descriptor number.
    void TearDown() override { close(x_.sockfd); }

    ecpri_test::LoopbackPair pair_;
    std::unique_ptr<ft::UdpPeer> peer_;
    xports_st x_;
};

// Sends and receives one record at a time, so a datagram that is split, lost or doubled upsets
// this case or the next. The result must be the padded size, 32 for a payload length of 20, and
// neveri must grow by one per write.
TEST_F(Writer, FramesEachTypeIntoOnePaddedDatagram) {
    for (const WriterCase &c : kWriterCases) {
        SCOPED_TRACE(c.name);
        ecpri_pkt_t p = c.make();
        // The counter is global and other tests move it too, so differences are checked and not
        // absolute values.
        const uint64_t written = neveri;
        const Bytes expected = hex(c.wire);
        EXPECT_EQ(write_packet_buffer(&p, &x_), static_cast<int32_t>(expected.size()));
        EXPECT_EQ(ft::to_hex(peer_->receive()), ft::to_hex(expected));
        EXPECT_EQ(neveri, written + 1);
        if (p.ec_cmnh.pkt_type == ECPRI_PKT_IQ) {
            EXPECT_EQ(p.pkt_iq.buf_data, nullptr);  // sent and freed
        }
    }
}

// An IQ record without a buffer or without the mark gives -18 and leaves neveri alone. An unknown
// type gives -20 and is still counted.
TEST_F(Writer, RefusesUnpreparedAndUnknownRecords) {
    ecpri_pkt_t no_buffer = header(ECPRI_PKT_IQ, 0, 0, 10);
    ecpri_pkt_t unmarked = iq(0, 0, 0xBAD0, 1, 0, hex("01 02"));
    unmarked.pkt_iq.buf_data[1] = 0x00;
    ecpri_pkt_t unknown = header(0x05, 0, 0, 20);
    struct Case {
        ecpri_pkt_t *p;
        int32_t result;
        uint64_t counted;
    };
    const Case cases[] = {{&no_buffer, -18, 0}, {&unmarked, -18, 0}, {&unknown, -20, 1}};
    for (const Case &c : cases) {
        const uint64_t written = neveri;
        EXPECT_EQ(write_packet_buffer(c.p, &x_), c.result);
        EXPECT_EQ(neveri, written + c.counted);
    }
    // The refused buffer is left to its owner, as it was.
    ASSERT_NE(unmarked.pkt_iq.buf_data, nullptr);
    // Index 8 is the first sample byte of an untimed record.
    EXPECT_EQ(unmarked.pkt_iq.buf_data[8], 0x01);
    free(unmarked.pkt_iq.buf_data);
    // Nothing reached the peer: the next datagram it sees is the next one written.
    ecpri_pkt_t next = rtc(0, 0, 20, write_request());
    // Had the unmarked record gone out, its 8 + 2 bytes would arrive first as a 16-byte datagram
    // instead of the 32 bytes of this request.
    write_packet_buffer(&next, &x_);
    EXPECT_EQ(peer_->receive().size(), 32u);
}

// Once an IQ record has passed the checks its buffer is the writer's to free, whether or not the
// send succeeds. A caller must therefore not free or resend it after -1, unlike after the -18
// refusal.
TEST_F(Writer, FailedSendReturnsMinusOneAndStillFreesTheBuffer) {
    close(x_.sockfd);
    x_.sockfd = -1;
    ecpri_pkt_t p = iq(0, 0, 0xBAD0, 1, 0, hex("01 02"));
    EXPECT_EQ(write_packet_buffer(&p, &x_), -1);
    EXPECT_EQ(p.pkt_iq.buf_data, nullptr);  // the leak check of the sanitizer run holds it
    ecpri_pkt_t r = rtc(0, 0, 20, write_request());
    EXPECT_EQ(write_packet_buffer(&r, &x_), -1);
}

// The time value is compared just for timed packets, as an untimed datagram does not carry one.
// The caller must first reduce the sent record to what its wire bits can hold.
void expect_same_rtc(const pkt_rtc_t &a, const pkt_rtc_t &b, bool timed) {
    EXPECT_EQ(a.dstid, b.dstid);
    EXPECT_EQ(a.srcid, b.srcid);
    if (timed) {
        EXPECT_EQ(a.time_stamp, b.time_stamp);
    }
    EXPECT_EQ(a.seqnum, b.seqnum);
    EXPECT_EQ(a.noop, b.noop);
    EXPECT_EQ(a.rtc_type, b.rtc_type);
    EXPECT_EQ(a.ack_plc, b.ack_plc);
    EXPECT_EQ(a.lcknm, b.lcknm);
    EXPECT_EQ(a.reserve, b.reserve);
    EXPECT_EQ(a.addr, b.addr);
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.ndata, b.ndata);
    EXPECT_EQ(a.opcode, b.opcode);
    EXPECT_EQ(a.data_word, b.data_word);
}

// The flags say which fields the layout carries: cmd, the res fields and the nd ids exist in
// acknowledgements alone, the time value in timed packets alone.
void expect_same_fc(const pkt_fc_t &a, const pkt_fc_t &b, bool ack, bool timed) {
    EXPECT_EQ(a.dstid, b.dstid);
    EXPECT_EQ(a.srcid, b.srcid);
    if (timed) {
        EXPECT_EQ(a.time_stamp, b.time_stamp);
    }
    EXPECT_EQ(a.seqnum, b.seqnum);
    EXPECT_EQ(a.pkt_cnt, b.pkt_cnt);
    EXPECT_EQ(a.byt_cnt, b.byt_cnt);
    if (ack) {
        EXPECT_EQ(a.cmd, b.cmd);
        EXPECT_EQ(a.res1, b.res1);
        EXPECT_EQ(a.res2, b.res2);
        EXPECT_EQ(a.res3, b.res3);
        EXPECT_EQ(a.ndpcid, b.ndpcid);
        EXPECT_EQ(a.ndseqid, b.ndseqid);
        EXPECT_EQ(a.res4, b.res4);
    }
}

// Parses bytes held in an exactly sized heap buffer, so that a read past the datagram shows
// in the sanitizer run. Keeps the buffer, the parser's result and what it printed.
struct Parsed {
    // For an IQ packet pkt points into this buffer, so the samples are valid as long as this
    // object lives and its buffer is not replaced.
    Bytes buf;
    int filled;
    ecpri_pkt_t pkt;
    std::string printed;
};

// Passes on the first n bytes, which lets a test cut a datagram short; n must not exceed the
// datagram's size. The capture starts before the parser runs, so its reports land in the result
// and not in the test log.
Parsed parse(const Bytes &datagram, size_t n) {
    Parsed r{Bytes(datagram.begin(), datagram.begin() + static_cast<long>(n)), 0, {}, {}};
    ecpri_test::OutputCapture out;
    r.filled = parse_buffer_packet(&r.pkt, r.buf.data(), static_cast<ssize_t>(n));
    r.printed = out.take();
    return r;
}

Parsed parse(const Bytes &datagram) {
    return parse(datagram, datagram.size());
}

// Sends each table record through a real socket and parses what arrives. The expectation is the
// sent record reduced to its wire widths, not the record as it was filled in.
TEST_F(Writer, WrittenDatagramsParseBackToTheirRecords) {
    for (const WriterCase &c : kWriterCases) {
        SCOPED_TRACE(c.name);
        const ecpri_pkt_t sent = c.make();
        // The writer clears buf_data in the copy; the original keeps its other fields for the
        // comparison.
        ecpri_pkt_t copy = sent;
        Bytes samples;
        if (sent.ec_cmnh.pkt_type == ECPRI_PKT_IQ) {
            const unsigned char *s = sent.pkt_iq.buf_data + sent.pkt_iq.buf_offset;
            // Saved before the write, because the writer frees the buffer that both records point
            // to.
            samples.assign(s, s + sent.pkt_iq.data_length);
            // The cases use unrelated sequence ids, so the expected id is set to this one to avoid
            // a gap report.
            readbufff07v_expected_seqnum = sent.pkt_iq.seqid;
        }
        write_packet_buffer(&copy, &x_);
        const Parsed r = parse(peer_->receive());
        ASSERT_EQ(r.filled, 1);
        // Sample counts that are no multiple of 8 draw the length report; nothing else.
        EXPECT_EQ(r.printed.find("wrong packet"), std::string::npos) << r.printed;
        EXPECT_EQ(r.printed.find("IQpacket drope"), std::string::npos) << r.printed;
        const ecpri_pkt_t &got = r.pkt;
        const ec_cmnh_t &h = got.ec_cmnh;
        EXPECT_EQ(h.rev_res, 8);
        EXPECT_EQ(h.c_ack, sent.ec_cmnh.c_ack);
        EXPECT_EQ(h.time_stamp, sent.ec_cmnh.time_stamp);
        EXPECT_EQ(h.pkt_type, sent.ec_cmnh.pkt_type);
        EXPECT_EQ(h.payload_length, sent.ec_cmnh.payload_length);
        const bool timed = h.time_stamp;
        if (h.pkt_type == ECPRI_PKT_RTC) {
            pkt_rtc_t masked = sent.pkt_rtc;
            // Byte e+2 goes out as two nibbles and is read back as a bit and seven bits.
            const uint8_t type_byte =
                static_cast<uint8_t>((masked.noop & 0xF) << 4 | (masked.rtc_type & 0xF));
            // The oversized acknowledgement sends noop 1 and type 1 as 0x11; bit 7 is clear, so it
            // reads back as noop 0 and type 0x11.
            masked.noop = type_byte >> 7;
            masked.rtc_type = type_byte & 0x7F;
            // The remaining masks repeat what the writer cuts off: four bits for each of these
            // fields, 20 for the address.
            masked.ack_plc &= 0xF;
            masked.lcknm &= 0xF;
            masked.addr &= 0xFFFFF;
            masked.status &= 0xF;
            masked.ndata &= 0xF;
            masked.opcode &= 0xF;
            expect_same_rtc(got.pkt_rtc, masked, timed);
        } else if (h.pkt_type == ECPRI_PKT_FC) {
            expect_same_fc(got.pkt_fc, sent.pkt_fc, h.c_ack, timed);
        } else {
            EXPECT_EQ(got.pkt_iq.pcid, sent.pkt_iq.pcid);
            EXPECT_EQ(got.pkt_iq.seqid, sent.pkt_iq.seqid);
            if (timed) {
                EXPECT_EQ(got.pkt_iq.time_stamp, sent.pkt_iq.time_stamp);
            }
            EXPECT_EQ(got.pkt_iq.buf_offset, sent.pkt_iq.buf_offset);
            ASSERT_EQ(got.pkt_iq.data_length, samples.size());
            // The parser copies no samples: buf_data is the start of the received buffer, and the
            // samples begin buf_offset bytes into it.
            EXPECT_EQ(got.pkt_iq.buf_data, r.buf.data());
            EXPECT_EQ(ft::to_hex(r.buf.data() + got.pkt_iq.buf_offset, samples.size()),
                      ft::to_hex(samples));
        }
    }
}

TEST(Parser, ReadsTheWriteRequestAndBothReadingsOfTheTypeByte) {
    // These are the 24 content bytes without padding, which the parser accepts without a report.
    Bytes wire = hex("10 02 00 14 BA D0 AC E0 00 05 01 00 00 00 00 00 00 01 40 11 00 00 00 02");
    Parsed r = parse(wire);
    ASSERT_EQ(r.filled, 1);
    EXPECT_EQ(r.printed, "");
    expect_same_rtc(r.pkt.pkt_rtc, write_request(), false);
    wire[10] = 0x81;  // received reading: noop is bit 7, the type bits 6-0
    r = parse(wire);
    EXPECT_EQ(r.pkt.pkt_rtc.noop, 1);
    EXPECT_EQ(r.pkt.pkt_rtc.rtc_type, 1);
}

TEST(Parser, FillsTheCommonHeaderAndCountsParsedPackets) {
    timespec before;
    clock_gettime(CLOCK_REALTIME, &before);
    // Taken before the parse, since neverj keeps counting across tests.
    const uint64_t parsed = neverj;
    // A timed acknowledgement needs 32 bytes, and 32 are given, although the length field accounts
    // for just 20 + 4 = 24.
    const Parsed r =
        parse(hex("11 C0 00 14 AC E0 BA D0 21 22 23 24 25 26 27 28 00 07 00 03 00 00"
                  " 10 00 00 00 00 00 00 00 00 00"));
    ASSERT_EQ(r.filled, 1);
    EXPECT_EQ(neverj, parsed + 1);
    EXPECT_EQ(r.pkt.ec_cmnh.rev_res, 8);
    EXPECT_EQ(r.pkt.ec_cmnh.c_ack, 1);
    EXPECT_EQ(r.pkt.ec_cmnh.time_stamp, 1);
    EXPECT_EQ(r.pkt.ec_cmnh.pkt_type, ECPRI_PKT_FC);
    EXPECT_EQ(r.pkt.ec_cmnh.payload_length, 20);
    EXPECT_GE(r.pkt.ec_cmnh.creation_time.tv_sec, before.tv_sec);
    EXPECT_EQ(r.pkt.pkt_fc.time_stamp, 0x2122232425262728ull);
}

// A wrong revision or an unknown type gives result 0, leaves neverj unchanged and prints a line
// with 16 byte values in hex without leading zeros. The FF at the end of the 17-byte case
// therefore does not appear, and the 3-byte case is filled up with zeros.
TEST(Parser, DropsWrongHeadersWithTheirFirstBytes) {
    struct Case {
        const char *wire;
        const char *printed;
    };
    const Case cases[] = {
        {"20 02 00 14 BA D0 AC E0 00 05 01 00 00 00 00 00 00 01 40 11 00 00 00 02",
         "wrong packet recived in ethernet recv-len 24 20 2 0 14 ba d0 ac e0 0 5 1 0 0 0 0 0 \n"},
        {"10 05 00 14 BA D0 AC E0 00 05 01 00 00 00 00 00 FF",
         "wrong packet recived in ethernet recv-len 17 10 5 0 14 ba d0 ac e0 0 5 1 0 0 0 0 0 \n"},
        {"12 40 00 0C AC E0 BA D0 00 07 00 03 00 00 10 00",  // revision 9
         "wrong packet recived in ethernet recv-len 16 12 40 0 c ac e0 ba d0 0 7 0 3 0 0 10 0 \n"},
        // Shorter than 16 bytes: nothing past the datagram is read.
        {"10 C1 00",
         "wrong packet recived in ethernet recv-len 3 10 c1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 \n"},
    };
    for (const Case &c : cases) {
        const uint64_t parsed = neverj;
        const Parsed r = parse(hex(c.wire));
        EXPECT_EQ(r.filled, 0) << c.wire;
        EXPECT_EQ(r.printed, c.printed);
        EXPECT_EQ(neverj, parsed);
    }
}

// Tries both sides of the limit for each layout: one byte less is dropped with a message, the
// exact size is parsed. For an untimed RTC packet that means 23 and 24 bytes.
TEST(Parser, DropsDatagramsShorterThanTheirLayout) {
    struct Case {
        const char *head;  // header byte 0 and 1
        size_t layout;
    };
    const Case cases[] = {
        {"10 00", 8},  {"10 80", 16},  // IQ
        {"10 02", 24}, {"10 82", 32},  // RTC
        {"11 40", 24}, {"11 C0", 32},  // FC acknowledgement
        {"10 40", 16}, {"10 C0", 24},  // FC response
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.head);
        Bytes wire = hex(c.head);
        wire.resize(c.layout, 0);
        // The length field matches the full layout, so the missing last byte is the one thing
        // wrong with the shortened datagram.
        wire[3] = static_cast<uint8_t>(c.layout - 4);
        const Parsed shorter = parse(wire, c.layout - 1);
        EXPECT_EQ(shorter.filled, 0);
        EXPECT_NE(shorter.printed.find("dropped short datagram"), std::string::npos);
        EXPECT_NE(shorter.printed.find("needs " + std::to_string(c.layout) + " bytes, recv-len " +
                                       std::to_string(c.layout - 1)),
                  std::string::npos)
            << shorter.printed;
        // The zero-filled IQ cases carry sequence id 0, so the expected id is set to match.
        readbufff07v_expected_seqnum = 0;
        EXPECT_EQ(parse(wire).filled, 1);
    }
}

// A length that does not fit draws a line but does not stop the parse. With 24 bytes received, 21
// claims 25 and 28 claims 32, and both are reported; 20 bytes of payload in a padded 32-byte
// datagram are not.
TEST(Parser, ReportsInconsistentLengthsAndParsesAllTheSame) {
    struct Case {
        uint16_t payload_length;
        size_t n;
        bool reported;
    };
    const Case cases[] = {
        {20, 24, false}, {20, 32, false}, {21, 24, true}, {28, 24, true}, {12, 24, false},
    };
    for (const Case &c : cases) {
        Bytes wire = hex("10 02 00 14 BA D0 AC E0 00 05 01 00 00 00 00 00 00 01 40 11 00 00 00 02");
        wire.resize(c.n, 0);
        wire[2] = static_cast<uint8_t>(c.payload_length >> 8);
        wire[3] = static_cast<uint8_t>(c.payload_length);
        const Parsed r = parse(wire);
        EXPECT_EQ(r.filled, 1);
        const std::string line = "something went wrong in packet length from ethernet pkt-lenth " +
                                 std::to_string(c.payload_length + 4) + " recv-len " +
                                 std::to_string(c.n) + " \n ";
        EXPECT_EQ(r.printed, c.reported ? line : "") << c.payload_length << "/" << c.n;
    }
}

// The sample count is the smaller of the claimed total and the received size, less the offset, and
// not below 0. A claim of 1000 with 24 bytes received gives 24 - 8 = 16; a claim of 0 gives 4 - 8,
// which becomes 0.
TEST(Parser, IqSampleCountNeverReachesPastTheDatagram) {
    struct Case {
        const char *head;
        uint16_t payload_length;
        size_t n;
        uint16_t data_length;
        uint16_t offset;
    };
    const Case cases[] = {
        {"10 00", 12, 16, 8, 8},     // as claimed
        {"10 00", 10, 16, 6, 8},     // fewer than arrived: the padding is no sample
        {"10 00", 1000, 24, 16, 8},  // claims more than arrived: cut to what arrived
        {"10 80", 1000, 32, 16, 16}, {"10 00", 0xFFFF, 8, 0, 8},
        {"10 00", 0, 16, 0, 8},  // claims less than its own header
        {"10 80", 4, 16, 0, 16},
    };
    for (const Case &c : cases) {
        Bytes wire = hex(c.head);
        wire.resize(c.n, 0x5A);
        // The length is sent high byte first: 1000 is 0x03E8 and becomes 03 E8.
        wire[2] = static_cast<uint8_t>(c.payload_length >> 8);
        wire[3] = static_cast<uint8_t>(c.payload_length);
        // The filler would otherwise be read as sequence id 0x5A5A and reported as a gap.
        wire[6] = wire[7] = 0;
        readbufff07v_expected_seqnum = 0;
        const Parsed r = parse(wire);
        ASSERT_EQ(r.filled, 1);
        EXPECT_EQ(r.pkt.pkt_iq.data_length, c.data_length) << c.payload_length << "/" << c.n;
        EXPECT_EQ(r.pkt.pkt_iq.buf_offset, c.offset);
        // The property a reader of the samples relies on: offset plus count stays within the
        // received bytes.
        EXPECT_LE(r.pkt.pkt_iq.buf_offset + r.pkt.pkt_iq.data_length, c.n);
    }
}

// After each packet the expected id is the received one plus 1, whether or not it matched. So 0
// and 1 pass quietly, 3 is reported against 2, and 4 is expected next; one gap gives one report.
TEST(Parser, SequenceGapIsReportedAndTheExpectedIdResynchronises) {
    readbufff07v_expected_seqnum = 0;
    std::string printed;
    for (uint16_t seqid : {0, 1, 3}) {
        // Payload length 4 makes this an 8-byte IQ packet with no samples; byte 7 is the low byte
        // of its sequence id.
        Bytes wire = hex("10 00 00 04 AC E0 00 00");
        wire[7] = static_cast<uint8_t>(seqid);
        printed += parse(wire).printed;
    }
    EXPECT_EQ(printed, "@# probably IQpacket drope in recv expc[2] recv[3] \n");
    EXPECT_EQ(readbufff07v_expected_seqnum, 4);
    const Parsed wrap = parse(hex("10 00 00 04 AC E0 FF FF"));
    EXPECT_EQ(wrap.printed, "@# probably IQpacket drope in recv expc[4] recv[65535] \n");
    // 65535 + 1 wraps to 0, so the count goes on without a false gap after the highest id.
    EXPECT_EQ(readbufff07v_expected_seqnum, 0);
}

}  // namespace

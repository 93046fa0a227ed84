// Fuzz target of the Etherbone reply decoding. Each datagram of the input is deframed from a
// buffer of exactly its size and framed again; then the datagrams arrive on the host's
// Etherbone socket, from the board or from a stranger, ahead of one register read, followed by
// the board's proper reply. The read must send its one request, decide on the first board
// datagram that is not the reply to an earlier read, and never take a stranger's.
//
// The target is built for both libraries: the SDR call library's build (which the site daemon's
// link uses) counts sequence numbers in 32 bits, the driver library's in 16.
//
// Input: the read's sequence number (4 bytes) and register address (4), then datagrams, each
// one byte of sender (0 the board, 1 another host, 2 another port of the board's host), one
// byte of length and its bytes.
#include <algorithm>
#include <cstring>
#include <vector>

#include "ecpri_driver.h"
#include "ecpri_trnpif/wire_bytes.h"
#include "support/fuzz_check.h"
#include "support/input_reader.h"
#include "support/loopback_udp.h"

namespace {

using fuzz::check;
namespace W = ecpri::wire;

constexpr size_t kMaxDatagrams = 6;
constexpr int kPacketBytes = 20;
constexpr uint32_t kReadFailed = 0xFFFFFFFF;
constexpr uint32_t kLastReplyValue = 0x600DCAFE;

// Field boundaries of the wire layout: a field that the buffer's end cuts reads as zero.
size_t whole_fields(size_t n) {
    if (n >= 12) {
        return 12 + (n - 12) / 4 * 4;
    }
    constexpr size_t kBounds[] = {11, 10, 9, 8, 4, 3, 2};
    for (size_t b : kBounds) {
        if (n >= b) {
            return b;
        }
    }
    return 0;
}

// The deframer reads nothing past the buffer and tells the length the counts call for; the
// framer gives back the same length and the same bytes, writing nothing past its buffer.
void check_deframe_frame(const fuzz::Bytes &d) {
    std::vector<uint8_t> in(d.data, d.data + d.size);
    static ethbone_pkt_st pkt;
    const int n = static_cast<int>(in.size());
    const int len = etherbone_packet_deframer(&pkt, in.data(), n);
    const int w = n > 10 ? in[10] : 0;
    const int r = n > 11 ? in[11] : 0;
    check(len == 12 + (w > 0 ? 4 + 4 * w : 0) + (r > 0 ? 4 + 4 * r : 0));
    std::vector<uint8_t> out(in.size(), 0xA5);
    check(etherbone_packet_framer(&pkt, out.data(), n) == len);
    const size_t same = std::min(whole_fields(in.size()), static_cast<size_t>(len));
    check(same == 0 || memcmp(out.data(), in.data(), same) == 0);
}

struct Peers {
    int host = fuzz::bound_udp("127.0.77.1");
    int board = fuzz::bound_udp("127.0.77.2");
    int stranger = fuzz::bound_udp("127.0.77.3");
    int board_host_other_port = fuzz::bound_udp("127.0.77.2");
    xports_st x{};
    Peers() {
        x.sockfd = host;
        x.si_other = fuzz::local_address(board);
        x.si_other_addr_size = sizeof(x.si_other);
    }
    int sender(uint8_t which) const {
        switch (which % 3) {
            case 0:
                return board;
            case 1:
                return stranger;
            default:
                return board_host_other_port;
        }
    }
};

Peers &peers() {
    static Peers p;
    return p;
}

struct Arrival {
    bool from_board;
    std::vector<uint8_t> bytes;
};

// What the read returns for these arrivals: the first board datagram that is not the reply of
// an earlier read decides; a board reply in the write form with the read's sequence number
// gives its value, anything else fails the read. With none, the last reply gives its value.
uint32_t expected_result(const std::vector<Arrival> &arrivals, ecpri_etbseq_t seq) {
    for (const Arrival &a : arrivals) {
        if (!a.from_board) {
            continue;
        }
        if (a.bytes.size() < kPacketBytes) {
            return kReadFailed;  // a longer one is read as its first 20 bytes
        }
        const uint8_t *b = a.bytes.data();
        if (b[0] != 0x4E || b[1] != 0x6F || b[10] != 1 || b[11] != 0) {
            return kReadFailed;
        }
        if (W::get32(b + 12) == seq) {
            return W::get32(b + 16);
        }
    }
    return kLastReplyValue;
}

void check_request(ecpri_etbseq_t seq, uint32_t addr) {
    uint8_t got[64];
    check(fuzz::receive_now(peers().board, got, sizeof(got)) == kPacketBytes);
    uint8_t want[kPacketBytes] = {0x4E, 0x6F, 0x10, 0x44, 0, 0, 0, 0, 0x00, 0x0F, 0, 1};
    W::put32(want + 12, seq);
    W::put32(want + 16, addr);
    check(memcmp(got, want, kPacketBytes) == 0);
    check(fuzz::receive_now(peers().board, got, sizeof(got)) < 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::InputReader in(data, size);
    const auto seq = static_cast<ecpri_etbseq_t>(in.u32());
    const uint32_t addr = in.u32();
    Peers &p = peers();
    fuzz::drain(p.host);
    fuzz::drain(p.board);

    std::vector<Arrival> arrivals;
    const sockaddr_in host = fuzz::local_address(p.host);
    for (size_t k = 0; k < kMaxDatagrams && !in.empty(); ++k) {
        const uint8_t which = in.u8();
        const fuzz::Bytes d = in.datagram();
        check_deframe_frame(d);
        fuzz::send_datagram(p.sender(which), host, d.data, d.size);
        arrivals.push_back({which % 3 == 0, std::vector<uint8_t>(d.data, d.data + d.size)});
    }
    uint8_t last[kPacketBytes] = {0x4E, 0x6F, 0x10, 0x44, 0, 0, 0, 0, 0x00, 0x0F, 1, 0};
    W::put32(last + 12, seq);
    W::put32(last + 16, kLastReplyValue);
    fuzz::send_datagram(p.board, host, last, sizeof(last));

    p.x.etbseqnumber = seq;
    const uint32_t value = etherbone_readl(&p.x, addr);
    check(p.x.etbseqnumber == static_cast<ecpri_etbseq_t>(seq + 1));
    check_request(seq, addr);
    check(value == expected_result(arrivals, seq));
    return 0;
}

// Etherbone register transport: the packet framer and deframer, and single-register reads and
// writes on the driver object's Etherbone transport.
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

#include "build_flavor.h"
#include "ecpri_driver.h"
#include "ecpri_trnpif/etherbone_read.h"

namespace {

constexpr int kRegisterPacketBytes = 20;
constexpr uint8_t kVersion1 = 0x10;
constexpr uint8_t kAddr32Port32 = 0x44;
constexpr uint8_t kAllByteLanes = 0x0F;
constexpr long kReadDeadlineNs = 100L * 1000 * 1000;
constexpr uint32_t kReadFailed = ecpri::kEtherboneReadFailed;

// Writes big-endian fields into a buffer of limited length: bytes that do not fit are not
// written, but the position still advances, so the final position is the packet's length.
class FieldWriter {
  public:
    FieldWriter(uint8_t *buf, int len) : buf_(buf), len_(len > 0 ? len : 0) {}
    void put8(uint8_t v) {
        if (pos_ < len_) {
            buf_[pos_] = v;
        }
        ++pos_;
    }
    void put16(uint16_t v) {
        put8(static_cast<uint8_t>(v >> 8));
        put8(static_cast<uint8_t>(v));
    }
    void put32(uint32_t v) {
        put16(static_cast<uint16_t>(v >> 16));
        put16(static_cast<uint16_t>(v));
    }
    int position() const { return pos_; }

  private:
    uint8_t *buf_;
    int len_;
    int pos_ = 0;
};

// Reads big-endian fields from a buffer of limited length; a field that does not lie wholly
// inside it is not read (`fits` tells) and reads as 0. The position always advances.
class FieldReader {
  public:
    FieldReader(const uint8_t *buf, int len) : buf_(buf), len_(len > 0 ? len : 0) {}
    bool fits(int size) const { return pos_ + size <= len_; }
    uint8_t get8() { return static_cast<uint8_t>(take(1)); }
    uint16_t get16() { return static_cast<uint16_t>(take(2)); }
    uint32_t get32() { return take(4); }
    void skip(int size) { pos_ += size; }
    int position() const { return pos_; }

  private:
    uint32_t take(int size) {
        uint32_t v = 0;
        if (fits(size)) {
            for (int i = 0; i < size; ++i) {
                v = v << 8 | buf_[pos_ + i];
            }
        }
        pos_ += size;
        return v;
    }
    const uint8_t *buf_;
    int len_;
    int pos_ = 0;
};

// Reads `count` 32-bit values into `values`, stopping at the end of the buffer; the position
// advances over all of them.
void read_values(FieldReader &r, uint32_t *values, int count) {
    for (int i = 0; i < count; ++i) {
        if (!r.fits(4)) {
            r.skip(4 * (count - i));
            return;
        }
        values[i] = r.get32();
    }
}

// The one-record packet of a single-register access: a write carries the address and value,
// a read the sequence number (as its return address) and the address.
void fill_register_packet(ethbone_pkt_st &pkt, bool write, uint32_t base, uint32_t value) {
    pkt.etbp_hdr = {ETHERBONE_MAGIC, kVersion1, kAddr32Port32, 0};
    pkt.etbp_rcdhdr = {0x00, kAllByteLanes, static_cast<uint8_t>(write ? 1 : 0),
                       static_cast<uint8_t>(write ? 0 : 1)};
    if (write) {
        pkt.etbpr_write.BaseWriteAddr = base;
        pkt.etbpr_write.WriteValue[0] = value;
    } else {
        pkt.etbpr_read.BaseRetAddr = base;
        pkt.etbpr_read.WriteValue[0] = value;
    }
}

// Frames a register packet; false (after the message) when it does not come to 20 bytes.
bool frame_register_packet(ethbone_pkt_st &pkt, uint8_t (&buf)[kRegisterPacketBytes]) {
    const int len = etherbone_packet_framer(&pkt, buf, kRegisterPacketBytes);
    if (len != kRegisterPacketBytes) {
        printf("wrong etb packet creation %d \n", len);
        return false;
    }
    return true;
}

void send_register_packet(xports_st &x, const uint8_t (&buf)[kRegisterPacketBytes]) {
    const ssize_t sent =
        sendto(x.sockfd, buf, sizeof(buf), 0, reinterpret_cast<const sockaddr *>(&x.si_other),
               x.si_other_addr_size);
    if (sent != kRegisterPacketBytes) {
        printf("ctr_xports sendto wrong size_return %d \n", static_cast<int>(sent));
    }
}

// A transport is open once its owner has given it a socket and the board's address (the
// transport set-up does both). One that never was holds no socket of its own: a zero-filled
// record's descriptor 0 is some other file of the host's, and is left untouched.
bool transport_opened(const xports_st &x) {
    if (x.sockfd >= 0 && x.si_other.sin_family == AF_INET) {
        return true;
    }
    puts("ctr_xports not opened: no socket or board address, no access made ");
    return false;
}

bool from_board(const sockaddr_in &from, const sockaddr_in &board) {
    return from.sin_family == AF_INET && from.sin_addr.s_addr == board.sin_addr.s_addr &&
           from.sin_port == board.sin_port;
}

// An echo that is not the read's own sequence number: the reply of an earlier read. The SDR
// call library's build has a 32-bit counter and names both numbers.
void report_wrong_sequence(uint32_t received, ecpri_etbseq_t expected) {
    if constexpr (ecpri::kSdrtarvoBuild) {
        printf("wrong seqnumber from etb recv%u expc%u \n", received,
               static_cast<uint32_t>(expected));
    } else {
        printf("wrong seqnumber from etb %d \n", static_cast<int>(received));
    }
}

long monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000L + ts.tv_nsec;
}

enum class Wait { kReadable, kTimedOut, kFailed };

// Waits for input until the read's deadline. A poll that reports an error or hang-up fails.
Wait wait_readable(int fd, long deadline_ns) {
    for (;;) {
        const long left_ns = deadline_ns - monotonic_ns();
        if (left_ns <= 0) {
            return Wait::kTimedOut;
        }
        pollfd p{fd, POLLIN, 0};
        const int timeout_ms = static_cast<int>((left_ns + 999999) / 1000000);
        const int rc = poll(&p, 1, timeout_ms);
        if (rc < 0 && errno == EINTR) {
            continue;
        }
        if (rc < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            printf("etherbone_readl poll failed revents 0x%x \n", static_cast<unsigned>(p.revents));
            return Wait::kFailed;
        }
        if (rc > 0 && (p.revents & POLLIN) != 0) {
            return Wait::kReadable;
        }
    }
}

enum class Reply { kValue, kDiscarded, kFailed };

// Judges one datagram received as a reply to the read with sequence number `seq`.
Reply judge_reply(const uint8_t *buf, ssize_t len, ecpri_etbseq_t seq, uint32_t *value) {
    if (len != kRegisterPacketBytes) {
        printf("ctr_xports recvfrom wrong size_return %d \n", static_cast<int>(len));
        printf("wrong etb packet size recived %d \n", static_cast<int>(len));
        return Reply::kFailed;
    }
    ethbone_pkt_st pkt{};
    const int parsed = etherbone_packet_deframer(&pkt, buf, kRegisterPacketBytes);
    if (parsed != kRegisterPacketBytes) {
        printf("wrong etb packet size recived %d \n", parsed);
        return Reply::kFailed;
    }
    if (pkt.etbp_hdr.magicnumber != ETHERBONE_MAGIC) {
        printf("wrong etb magic nubmer %d \n", static_cast<int>(pkt.etbp_hdr.magicnumber));
        return Reply::kFailed;
    }
    // The board answers in the write form; a read-form packet carries no value.
    if (pkt.etbp_rcdhdr.WCount != 1) {
        printf("wrong etb packet form recived wcount %d \n", int{pkt.etbp_rcdhdr.WCount});
        return Reply::kFailed;
    }
    if (pkt.etbpr_write.BaseWriteAddr != static_cast<uint32_t>(seq)) {
        // A late reply to an earlier read: dropped, so that it cannot put the transport out
        // of step; this read waits on for its own reply.
        report_wrong_sequence(pkt.etbpr_write.BaseWriteAddr, seq);
        return Reply::kDiscarded;
    }
    *value = pkt.etbpr_write.WriteValue[0];
    return Reply::kValue;
}

// Takes replies until the one of this read, within one 100 ms deadline for the whole read.
// Datagrams from anyone but the board and replies to earlier reads are discarded.
uint32_t await_reply(xports_st &x, ecpri_etbseq_t seq) {
    const long deadline_ns = monotonic_ns() + kReadDeadlineNs;
    for (;;) {
        const Wait w = wait_readable(x.sockfd, deadline_ns);
        if (w == Wait::kTimedOut) {
            puts("etherbone_readl timeout ");
            return kReadFailed;
        }
        if (w == Wait::kFailed) {
            return kReadFailed;
        }
        uint8_t buf[kRegisterPacketBytes];
        sockaddr_in from{};
        socklen_t from_len = sizeof(from);
        const ssize_t len = recvfrom(x.sockfd, buf, sizeof(buf), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr *>(&from), &from_len);
        if (len < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            continue;
        }
        if (len >= 0 && !from_board(from, x.si_other)) {
            continue;
        }
        uint32_t value = kReadFailed;
        switch (judge_reply(buf, len, seq, &value)) {
            case Reply::kValue:
                return value;
            case Reply::kFailed:
                return kReadFailed;
            case Reply::kDiscarded:
                break;
        }
    }
}

}  // namespace

extern "C" {

int etherbone_packet_framer(ethbone_pkt_st *ethbone_pkt, uint8_t *wr_buffer, int buff_length) {
    const ethbone_pkt_st &p = *ethbone_pkt;
    FieldWriter w(wr_buffer, buff_length);
    w.put16(p.etbp_hdr.magicnumber);
    w.put8(p.etbp_hdr.version_flags);
    w.put8(p.etbp_hdr.addrsz_portsz);
    w.put32(p.etbp_hdr.zero_pad);
    w.put8(p.etbp_rcdhdr.BCA_RCA_RFF_x_CYC_WCA_WFF_x);
    w.put8(p.etbp_rcdhdr.select);
    w.put8(p.etbp_rcdhdr.WCount);
    w.put8(p.etbp_rcdhdr.RCount);
    if (p.etbp_rcdhdr.WCount > 0) {
        w.put32(p.etbpr_write.BaseWriteAddr);
        for (int i = 0; i < p.etbp_rcdhdr.WCount; ++i) {
            w.put32(p.etbpr_write.WriteValue[i]);
        }
    }
    if (p.etbp_rcdhdr.RCount > 0) {
        w.put32(p.etbpr_read.BaseRetAddr);
        for (int i = 0; i < p.etbp_rcdhdr.RCount; ++i) {
            w.put32(p.etbpr_read.WriteValue[i]);
        }
    }
    return w.position();
}

int etherbone_packet_deframer(ethbone_pkt_st *ethbone_pkt, const uint8_t *wr_buffer,
                              int buff_length) {
    ethbone_pkt_st &p = *ethbone_pkt;
    p.etbp_hdr.zero_pad = 0;
    p.etbpr_write.BaseWriteAddr = 0;
    p.etbpr_read.BaseRetAddr = 0;
    FieldReader r(wr_buffer, buff_length);
    p.etbp_hdr.magicnumber = r.get16();
    p.etbp_hdr.version_flags = r.get8();
    p.etbp_hdr.addrsz_portsz = r.get8();
    p.etbp_hdr.zero_pad = r.get32();
    p.etbp_rcdhdr.BCA_RCA_RFF_x_CYC_WCA_WFF_x = r.get8();
    p.etbp_rcdhdr.select = r.get8();
    p.etbp_rcdhdr.WCount = r.get8();
    p.etbp_rcdhdr.RCount = r.get8();
    if (p.etbp_rcdhdr.WCount > 0) {
        p.etbpr_write.BaseWriteAddr = r.get32();
        read_values(r, p.etbpr_write.WriteValue, p.etbp_rcdhdr.WCount);
    }
    if (p.etbp_rcdhdr.RCount > 0) {
        p.etbpr_read.BaseRetAddr = r.get32();
        read_values(r, p.etbpr_read.WriteValue, p.etbp_rcdhdr.RCount);
    }
    return r.position();
}

uint32_t etherbone_readl(xports_st *ctr_xports, uint32_t addr) {
    xports_st &x = *ctr_xports;
    if (!transport_opened(x)) {
        return kReadFailed;
    }
    const ecpri_etbseq_t seq = x.etbseqnumber;
    x.etbseqnumber = static_cast<ecpri_etbseq_t>(seq + 1);
    ethbone_pkt_st pkt;
    fill_register_packet(pkt, false, seq, addr);
    uint8_t buf[kRegisterPacketBytes];
    if (!frame_register_packet(pkt, buf)) {
        return kReadFailed;
    }
    send_register_packet(x, buf);  // a short send is reported and the read waits all the same
    return await_reply(x, seq);
}

void etherbone_writel(xports_st *ctr_xports, uint32_t addr, uint32_t val) {
    if (!transport_opened(*ctr_xports)) {
        return;
    }
    ethbone_pkt_st pkt;
    fill_register_packet(pkt, true, addr, val);
    uint8_t buf[kRegisterPacketBytes];
    if (frame_register_packet(pkt, buf)) {
        send_register_packet(*ctr_xports, buf);
    }
}

uint32_t mboardaxil_readl(xports_st *ctr_xports, uint32_t addr) {
    return etherbone_readl(ctr_xports, addr);
}

void mboardaxil_writel(xports_st *ctr_xports, uint32_t addr, uint32_t val) {
    etherbone_writel(ctr_xports, addr, val);
}

}  // extern "C"

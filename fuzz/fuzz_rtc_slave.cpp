// Fuzz target of the real-time-control slave: a script of datagrams from the board, each parsed
// as the read worker parses it; every request is handled as the slave worker handles it, on two
// channels whose error-report registers carry the library's callbacks. The acknowledgements are
// framed by the packet writer and read back.
//
// Input: one byte of registration flags (bit k: entry k of the channel's report registers is
// also called back on board reads), then datagrams, each one byte of length and its bytes.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ecpri_driver.h"
#include "ecpri_driver/channel_core_access.h"
#include "ecpri_driver/queue_handoff.h"
#include "ecpri_driver/rtc_slave_request.h"
#include "ecpri_trnpif/ecpri_packet.h"
#include "support/driver_channels.h"
#include "support/fuzz_check.h"
#include "support/input_reader.h"
#include "support/packet_line.h"

namespace {

namespace core = ecpri::core;
using fuzz::check;

constexpr uint32_t kChannels = 2;
constexpr size_t kMaxRequests = 48;
constexpr long kRtcDatagramBytes = 32;  // with or without time value, padding included

constexpr uint32_t kReportAddrs[] = {
    core::kRxReportAddr,      core::kTxReportAddr,      core::kCoreErrorAddr,
    core::kCoreErrorAddr + 1, core::kCoreErrorAddr + 2, core::kCoreErrorAddr + 3,
    core::kCoreErrorAddr + 4,
};
constexpr RtcOpHandler kReportHandlers[] = {
    ecradio_rx_error_handle,      ecradio_tx_error_handle,     ecradio_seqnumb_error_handle,
    ecradio_seqnumm_error_handle, ecradio_length_error_handle, ecradio_crc_error_handle,
    ecradio_oth_error_handle,
};
constexpr uint32_t kCallOnRead = 2;
constexpr uint32_t kCallOnWrite = 4;

fuzz::DriverChannels &channels() {
    static fuzz::DriverChannels d(kChannels);
    return d;
}

fuzz::PacketLine &ack_line() {
    static fuzz::PacketLine l("127.0.79.1", "127.0.79.2");
    return l;
}

// The library's registrations of the report registers (called back on board writes); the
// entries that the input names are registered again to be called back on board reads too.
void register_reports(uint8_t on_read) {
    for (uint32_t c = 0; c < kChannels; ++c) {
        channel_st &ch = channels().channel(c);
        for (size_t k = 0; k < std::size(kReportAddrs); ++k) {
            check(core::register_report(ch, kReportAddrs[k], kReportHandlers[k]) == 0);
            if (on_read & (1u << k)) {
                rtc_reg_st entry{};
                entry.addr = kReportAddrs[k];
                entry.flags = kCallOnWrite | kCallOnRead;
                entry.rtc_handler = kReportHandlers[k];
                check(rtc_slave_add_dbreg(&ch, entry) == 0);
            }
        }
    }
}

// The stored entry with this address, if any.
bool stored_entry(regsdb_st *db, uint32_t addr, rtc_reg_st *out) {
    rtc_reg_st key{};
    key.addr = addr;
    const int i = findindexRegDB(db, key);
    return i >= 0 && readRegDB(db, out, static_cast<uint16_t>(i)) == 0;
}

// What a request must do, worked out from the addressed entry before the request: the data its
// acknowledgement carries, and the error count it adds to. A board read, write or write-read of
// an entry calls the entry back when its flags ask for that access (2 read, 4 write, either for
// write-read), with the data the entry holds afterwards; the RX report counts an overrun for
// the word 2, the TX report an underrun for the code 1 in its low byte.
struct Expected {
    uint32_t reply_data;
    bool overrun = false;
    bool underrun = false;
};

Expected expected_of(regsdb_st *db, const pkt_rtc_t &r) {
    rtc_reg_st entry{};
    const bool found = stored_entry(db, r.addr, &entry);
    const bool read = r.opcode == ECPRI_RTC_OP_READ;
    Expected e{found && read ? entry.data : r.data_word};
    uint32_t asks = 0;
    if (r.opcode == ECPRI_RTC_OP_WRITE) {
        asks = kCallOnWrite;
    } else if (read) {
        asks = kCallOnRead;
    } else if (r.opcode == ECPRI_RTC_OP_WRITE_READ) {
        asks = kCallOnRead | kCallOnWrite;
    }
    if (found && (entry.flags & asks) != 0) {
        e.overrun = entry.rtc_handler == ecradio_rx_error_handle && e.reply_data == 2;
        e.underrun = entry.rtc_handler == ecradio_tx_error_handle && (e.reply_data & 0xFF) == 1;
    }
    return e;
}

// The writer frames the acknowledgement and the parser reads it back as the board would.
void check_ack_on_the_wire(ecpri_pkt_t ack) {
    const ecpri_pkt_t back = ack_line().round_trip(ack, kRtcDatagramBytes);
    const pkt_rtc_t &a = ack.pkt_rtc;
    const pkt_rtc_t &b = back.pkt_rtc;
    check(back.ec_cmnh.pkt_type == ECPRI_PKT_RTC && back.ec_cmnh.c_ack == 1);
    check(back.ec_cmnh.time_stamp == ack.ec_cmnh.time_stamp);
    check(!back.ec_cmnh.time_stamp || b.time_stamp == a.time_stamp);
    check(b.dstid == a.dstid && b.srcid == a.srcid && b.seqnum == a.seqnum);
    check(b.addr == (a.addr & 0xFFFFF) && b.data_word == a.data_word && b.status == 0);
    check(b.opcode == a.opcode && b.ndata == a.ndata && b.ack_plc == 0);
}

void handle_one(const ecpri_pkt_t &req) {
    fuzz::DriverChannels &d = channels();
    const pkt_rtc_t &r = req.pkt_rtc;
    const int target = ecpri::channel_of(d.driver(), r.dstid);
    int64_t overflows[kChannels];
    int64_t underflows[kChannels];
    for (uint32_t c = 0; c < kChannels; ++c) {
        overflows[c] = d.channel(c).rx_channel.overflow_count;
        underflows[c] = d.channel(c).tx_channel.underflow_count;
    }
    const Expected want =
        target >= 0 ? expected_of(d.channel(target).rtc_slave.regsdb, r) : Expected{r.data_word};

    ecpri::handle_slave_request(d.driver(), req);

    ecpri_pkt_t ack;
    const bool acked = d.take_sent(&ack);
    check(acked == (target >= 0 && r.ack_plc == 0));
    ecpri_pkt_t extra;
    check(!d.take_sent(&extra));  // one acknowledgement per request at most
    if (acked) {
        const pkt_rtc_t &a = ack.pkt_rtc;
        check(ack.ec_cmnh.c_ack == 1 && ack.ec_cmnh.pkt_type == ECPRI_PKT_RTC);
        check(ack.ec_cmnh.time_stamp == req.ec_cmnh.time_stamp);
        check(a.dstid == r.srcid && a.srcid == r.dstid && a.seqnum == r.seqnum);
        check(a.ack_plc == 0 && a.status == 0 && a.opcode == r.opcode);
        check(a.addr == r.addr && a.data_word == want.reply_data);
        check_ack_on_the_wire(ack);
    }
    // A board write reaches the addressed channel's entry (unless the database is full).
    if (target >= 0 && (r.opcode == ECPRI_RTC_OP_WRITE || r.opcode == ECPRI_RTC_OP_WRITE_READ)) {
        rtc_reg_st entry{};
        regsdb_st *db = d.channel(target).rtc_slave.regsdb;
        check(!stored_entry(db, r.addr, &entry) || (entry.data == r.data_word && entry.flags & 1));
    }
    // Only the addressed channel counts, and only what its report callbacks count.
    for (uint32_t c = 0; c < kChannels; ++c) {
        const bool addressed = static_cast<int>(c) == target;
        check(d.channel(c).rx_channel.overflow_count - overflows[c] == (addressed && want.overrun));
        check(d.channel(c).tx_channel.underflow_count - underflows[c] ==
              (addressed && want.underrun));
    }
    for (uint32_t c = 0; c < kChannels; ++c) {
        check(d.channel(c).rtc_slave.regsdb->next_index <= ECPRI_REGDB_SIZE);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::InputReader in(data, size);
    channels().reset();
    register_reports(in.u8());
    for (size_t k = 0; k < kMaxRequests && !in.empty(); ++k) {
        const fuzz::Bytes dgram = in.datagram();
        if (dgram.size == 0) {
            continue;
        }
        // An exact copy, so that a read past the datagram's end is seen.
        std::vector<unsigned char> buf(dgram.data, dgram.data + dgram.size);
        ecpri_pkt_t pkt{};
        if (parse_buffer_packet(&pkt, buf.data(), static_cast<ssize_t>(buf.size())) != 1) {
            continue;
        }
        if (pkt.ec_cmnh.pkt_type == ECPRI_PKT_IQ) {
            continue;  // the sample buffer is the datagram's own
        }
        if (pkt.ec_cmnh.pkt_type == ECPRI_PKT_RTC && pkt.ec_cmnh.c_ack == 0) {
            handle_one(pkt);
        }
    }
    return 0;
}

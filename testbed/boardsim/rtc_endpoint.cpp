// B:6000: the channel cores' requests and acknowledgements, the host's acknowledgements of the
// board's error reports and the host's flow-control responses to the board's RX stream.
#include <sys/socket.h>

#include "board_parts.h"

namespace boardsim {

// The counters are loaded one by one, so a datagram served meanwhile may show in some fields and
// not in others.
EndpointStats EndpointCounters::snapshot() const {
    EndpointStats s;
    s.etherbone_datagrams = etherbone_datagrams.load();
    s.etherbone_malformed = etherbone_malformed.load();
    s.rtc_datagrams = rtc_datagrams.load();
    s.rtc_requests = rtc_requests.load();
    s.rtc_unknown_core = rtc_unknown_core.load();
    s.rtc_malformed = rtc_malformed.load();
    s.report_acks = report_acks.load();
    return s;
}

namespace {

// What a write to a core does besides storing the value.
void after_write(BoardParts &parts, unsigned channel, uint32_t addr, uint32_t value) {
    // Only the value 3 clears; any other value written to these two addresses is just stored.
    const bool clear = value == 3 && (addr == kSrClearFlush || addr == kSrClearRx);
    if (clear) {
        parts.sinks[channel]->reset();
    }
    // The core goes along because the command's parameters are read from its registers, so the
    // host has to write those first.
    if (addr == kRadioRxCmd) {
        parts.sources[channel]->radio_command(value, *parts.cores[channel]);
    }
}

// Starts from a copy of the request, so the sequence number, opcode and address go back unchanged,
// and swaps the two ids to address the sender.
ecpri::Rtc acknowledgement(const ecpri::Rtc &req, uint32_t data, uint8_t status) {
    ecpri::Rtc ack = req;
    ack.c_ack = true;
    ack.dstid = req.srcid;
    ack.srcid = req.dstid;
    ack.ack_plc = 0;
    ack.status = status;
    ack.data = data;
    return ack;
}

// Applies the access first, then its side effects, and acknowledges last, so a sink is already
// reset when the acknowledgement is handed over for sending.
void serve_request(BoardParts &parts, const ecpri::Rtc &req) {
    const int channel = parts.layout.channel_of_core(req.dstid);
    if (channel < 0) {
        ++parts.counters.rtc_unknown_core;
        return;
    }
    ++parts.counters.rtc_requests;
    ChannelCore &core = *parts.cores[channel];
    const CoreAccess access{req.seqnum, req.opcode, req.addr,   req.data,
                            req.timed,  req.time,   req.ack_plc};
    const uint32_t data = core.apply(access);
    if (req.opcode == 1 || req.opcode == 3) {
        after_write(parts, static_cast<unsigned>(channel), req.addr, req.data);
    }
    const std::optional<uint8_t> status = core.ack_status_for(access);
    // A non-zero ack_plc or an empty status suppresses only the answer; the access has taken
    // effect by then.
    if (req.ack_plc != 0 || !status) {
        return;
    }
    std::vector<uint8_t> bytes(ecpri::kMaxPacket);
    // The buffer starts at the largest packet size and shrinks to the encoded length. The status
    // keeps its low four bits: 0x12 goes out as 0x2.
    bytes.resize(ecpri::encode_rtc(acknowledgement(req, data, *status & 0xF), bytes.data()));
    parts.out.send(Stream::RtcAck, WireFormat::Ecpri, parts.rtc_socket, parts.layout.host_rtc,
                   std::move(bytes));
}

// A branch that decodes its message returns; whatever falls through counts as malformed. That
// includes flow-control messages with c_ack set. A response for an unknown core is dropped without
// counting as malformed.
void serve_datagram(BoardParts &parts, const uint8_t *p, size_t n) {
    ++parts.counters.rtc_datagrams;
    const auto h = ecpri::decode_header(p, n);
    if (h && h->type == ecpri::kTypeRtc) {
        if (const auto rtc = ecpri::decode_rtc(p, n)) {
            if (!rtc->c_ack) {
                serve_request(parts, *rtc);
            } else {
                ++parts.counters.report_acks;
                parts.reports.on_ack(*rtc);
            }
            return;
        }
    } else if (h && h->type == ecpri::kTypeFc && !h->c_ack) {
        if (const auto rsp = ecpri::decode_fc_response(p, n)) {
            const int channel = parts.layout.channel_of_core(rsp->dstid);
            if (channel >= 0) {
                parts.sources[channel]->on_host_response(*rsp);
            }
            return;
        }
    }
    ++parts.counters.rtc_malformed;
}

}  // namespace

void run_rtc_endpoint(BoardParts &parts, const StopSignal &stop) {
    std::vector<uint8_t> buf(65536);
    const int fd = parts.rtc_socket.fd();
    while (wait_readable(fd, stop, nullptr) == WaitResult::Ready) {
        // Does not block even if the readiness was spurious, so the loop gets back to watching the
        // stop signal. Errors and empty datagrams are skipped uncounted.
        const ssize_t n = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n > 0) {
            serve_datagram(parts, buf.data(), static_cast<size_t>(n));
        }
    }
}

}  // namespace boardsim

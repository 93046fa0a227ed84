/*
 * Builds the board's error reports, sends them to the host and collects the acknowledgements. The
 * send_tx, send_rx and send_core_error helpers fill in a request and go through send, which notes
 * the sequence number; State::on_ack later looks that number up and wakes waiters. The counter,
 * the map of sent numbers and the list of acknowledgements share one mutex.
 */
#include "error_reporter_state.h"

namespace boardsim {

ErrorReporter::ErrorReporter(std::shared_ptr<State> state) : state_(std::move(state)) {}
ErrorReporter::~ErrorReporter() = default;

uint16_t ErrorReporter::send(const ReportRequest &request) {
    State &s = *state_;
    s.layout.check_channel(request.channel);
    ecpri::Rtc r;
    r.timed = request.timed;
    r.time = request.time;
    r.dstid = request.dstid.value_or(s.layout.host_id(request.channel));
    r.srcid = s.layout.core_id(request.channel);
    r.ack_plc = request.ack_plc & 0xF;
    r.addr = request.addr & 0xFFFFF;
    r.opcode = request.opcode & 0xF;
    r.data = request.data;
    {
        std::lock_guard lock(s.mu);
        r.seqnum = request.seqnum.value_or(s.next_seq);
        // A number chosen by the request also moves the counter: after 100 the next default is
        // 101, and after 65535 it is 0.
        s.next_seq = static_cast<uint16_t>(r.seqnum + 1);
        // Noted before the packet leaves, so that a quick acknowledgement finds its entry. Reusing
        // a number overwrites the older entry.
        s.sent[r.seqnum] = r.ack_plc == 0;
    }
    std::vector<uint8_t> bytes(ecpri::kMaxPacket);
    bytes.resize(ecpri::encode_rtc(r, bytes.data()));
    s.out.send(Stream::ErrorReport, WireFormat::Ecpri, s.rtc_socket, s.layout.host_rtc,
               std::move(bytes));
    return r.seqnum;
}

uint16_t ErrorReporter::send_tx(unsigned channel, uint8_t code, uint32_t metadata) {
    ReportRequest r;
    r.channel = channel;
    r.addr = kTxReportAddr;
    // The code takes the low byte and the metadata the 24 bits above: metadata 0x12 with code 3
    // gives 0x1203.
    r.data = metadata << 8 | code;
    return send(r);
}

uint16_t ErrorReporter::send_rx(unsigned channel, uint32_t code) {
    ReportRequest r;
    r.channel = channel;
    r.addr = kRxReportAddr;
    r.data = code;
    return send(r);
}

uint16_t ErrorReporter::send_core_error(unsigned channel, unsigned kind, uint32_t data) {
    // Checked before send, so a refused kind uses up no sequence number.
    if (kind > 4) {
        throw std::out_of_range("stream-core error kind " + std::to_string(kind));
    }
    ReportRequest r;
    r.channel = channel;
    r.addr = kCoreErrorAddr + kind;
    r.data = data;
    return send(r);
}

void ErrorReporter::State::on_ack(const ecpri::Rtc &ack) {
    {
        std::lock_guard lock(mu);
        const auto it = sent.find(ack.seqnum);
        // The entry stays in the map, so a repeated acknowledgement counts as expected too; an
        // unexpected one is still recorded.
        const bool expected = it != sent.end() && it->second;
        acks.push_back({ack.seqnum, ack.dstid, ack.srcid, ack.addr, ack.data, ack.status,
                        ack.opcode, ack.timed, ack.time, expected});
    }
    cv.notify_all();
}

std::vector<ReportAck> ErrorReporter::acks() const {
    std::lock_guard lock(state_->mu);
    return state_->acks;
}

std::optional<ReportAck> ErrorReporter::ack_for(uint16_t seqnum) const {
    std::lock_guard lock(state_->mu);
    for (const auto &a : state_->acks) {
        if (a.seqnum == seqnum) {
            return a;
        }
    }
    return std::nullopt;
}

bool ErrorReporter::wait_acks(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mu);
    // n is the total since the last clear, not the number of new arrivals.
    return state_->cv.wait_for(lock, timeout, [&] { return state_->acks.size() >= n; });
}

void ErrorReporter::clear() {
    std::lock_guard lock(state_->mu);
    state_->acks.clear();
    // The counter runs on, and an acknowledgement arriving late for a cleared report is recorded
    // as unexpected.
    state_->sent.clear();
}

}  // namespace boardsim

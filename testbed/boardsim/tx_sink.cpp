#include "tx_sink_state.h"

#include <algorithm>
#include <cstring>

#include "ramp.h"

namespace boardsim {

TxSink::TxSink(std::shared_ptr<State> state) : state_(std::move(state)) {}
TxSink::~TxSink() = default;

void TxSink::configure(const TxSinkSettings &settings) {
    std::lock_guard lock(state_->mu);
    state_->settings = settings;
}

TxSinkSettings TxSink::settings() const {
    std::lock_guard lock(state_->mu);
    return state_->settings;
}

TxSinkStats TxSink::stats() const {
    std::lock_guard lock(state_->mu);
    return state_->stats;
}

void TxSink::reset() {
    state_->reset();
}

std::vector<uint8_t> TxSink::samples() const {
    std::lock_guard lock(state_->mu);
    return state_->samples;
}

std::vector<IqRecord> TxSink::packets() const {
    std::lock_guard lock(state_->mu);
    return state_->packets;
}

bool TxSink::wait_until(const std::function<bool(const TxSinkStats &)> &pred,
                        std::chrono::milliseconds timeout) const {
    // The predicate runs with the mutex held, so it must not call back into the sink.
    std::unique_lock lock(state_->mu);
    return state_->cv.wait_for(lock, timeout, [&] { return pred(state_->stats); });
}

void TxSink::State::reset() {
    {
        std::lock_guard lock(mu);
        const uint16_t response_seq = stats.next_response_seq;
        const uint64_t checked = stats.ramp_frames_checked;
        const uint64_t wrong = stats.ramp_frames_wrong;
        stats = {};
        stats.next_response_seq = response_seq;
        stats.ramp_frames_checked = checked;
        stats.ramp_frames_wrong = wrong;
        since_bytes_ = since_pkts_ = 0;
        first_.reset();
        ramp_next_.reset();
        last_ = consumed_ = {};
        queue_.clear();
        queued_bytes_ = 0;
        playing_ = last_eob_ = false;
    }
    cv.notify_all();
}

void TxSink::State::on_batch(const Datagram *d, size_t n, Clock::time_point now, Output &out) {
    const uint32_t reg = core.peek(kSrFlowCtrlBytesPerRsp);
    {
        std::lock_guard lock(mu);
        rsp_reg_ = reg;
        for (size_t i = 0; i < n; ++i) {
            on_datagram(d[i], now, out);
        }
    }
    cv.notify_all();
}

void TxSink::State::on_datagram(const Datagram &d, Clock::time_point now, Output &out) {
    const auto h = d.truncated ? std::nullopt : ecpri::decode_header(d.data, d.len);
    if (!h) {
        ++stats.malformed;
        return;
    }
    const uint32_t len = h->payload_length + 4u;
    const size_t e = ecpri::body_offset(h->timed);
    if (len > d.len || len < e) {
        ++stats.malformed;
        return;
    }
    if (h->type == ecpri::kTypeIq) {
        const auto iq = ecpri::decode_iq(d.data, d.len);
        if (iq->pcid != core_id) {
            ++stats.wrong_ids;
            return;
        }
        if (iq->seqid != stats.next_seqid) {
            ++stats.seq_gaps;
            ramp_next_.reset();  // an untimed packet after a gap cannot be placed
        }
        stats.next_seqid = static_cast<uint16_t>(iq->seqid + 1);
        const uint32_t sample_bytes = len - static_cast<uint32_t>(e);
        keep(*iq, d.data + e, sample_bytes);
        check_ramp(*iq, d.data + e, sample_bytes);
        ++stats.iq_packets;
        stats.sample_bytes += sample_bytes;
        stats.eob_marks += iq->eob ? 1 : 0;
        if (iq->timed) {
            ++stats.timed_packets;
            stats.last_time = iq->time;
        }
        count(len, sample_bytes, true, iq->eob, now, out);
        return;
    }
    const auto ack = h->type == ecpri::kTypeFc ? ecpri::decode_fc_ack(d.data, d.len) : std::nullopt;
    if (!ack) {
        ++stats.malformed;
        return;
    }
    if (ack->dstid != core_id) {
        ++stats.wrong_ids;
        return;
    }
    ++stats.fc_acks;
    count(len, 0, false, false, now, out);
    // The acknowledgement carries the host's sums including itself.
    ++stats.ack_checks;
    const auto missing_packets = static_cast<uint16_t>(ack->pkt_cnt - stats.pkt_cnt);
    const uint32_t missing_bytes = ack->byt_cnt - stats.byt_cnt;
    if (missing_packets != stats.ack_missing_packets || missing_bytes != stats.ack_missing_bytes) {
        ++stats.ack_mismatches;
    }
    stats.ack_missing_packets = missing_packets;
    stats.ack_missing_bytes = missing_bytes;
    if (ack->ndseqid != stats.next_seqid) {
        ++stats.ack_seq_mismatches;
    }
    stats.last_ack_seqnum = ack->seqnum;
    stats.last_ack_pkt_cnt = ack->pkt_cnt;
    stats.last_ack_byt_cnt = ack->byt_cnt;
}

void TxSink::State::check_ramp(const ecpri::IqHeader &h, const uint8_t *samples_at, uint32_t n) {
    if (!settings.check_ramp || (!h.timed && !ramp_next_)) {
        return;
    }
    // An untimed packet continues where the packet before it ended.
    const uint64_t time = h.timed ? h.time : *ramp_next_;
    const uint32_t frames = n / 8;
    ramp_next_ = time + frames;
    for (uint32_t done = 0; done < frames;) {
        const uint32_t step = std::min(frames - done, kMaxFramesPerPacket);
        const uint8_t *want = ramp_bytes(time + done);
        const uint8_t *got = samples_at + size_t{done} * 8;
        if (std::memcmp(want, got, size_t{step} * 8) != 0) {
            for (uint32_t k = 0; k < step; ++k) {
                stats.ramp_frames_wrong += std::memcmp(want + 8 * k, got + 8 * k, 8) != 0;
            }
        }
        done += step;
    }
    stats.ramp_frames_checked += frames;
}

void TxSink::State::keep(const ecpri::IqHeader &h, const uint8_t *samples_at, uint32_t n) {
    const size_t limit = settings.keep_sample_bytes;
    if (samples.size() >= limit) {
        return;
    }
    // The last packet may be kept in part, yet its record holds the full size: with a limit of
    // 10,000 and 8,000 held, a 4,000-byte packet adds 2,000 bytes.
    const size_t take = std::min<size_t>(n, limit - samples.size());
    samples.insert(samples.end(), samples_at, samples_at + take);
    packets.push_back({h.seqid, h.eob, h.timed, h.time, n});
}

void TxSink::State::count(uint32_t len, uint32_t sample_bytes, bool is_iq, bool eob,
                          Clock::time_point now, Output &out) {
    ++stats.datagrams;
    stats.bytes += len;
    ++stats.pkt_cnt;
    stats.byt_cnt += len;
    switch (settings.policy) {
        case ResponsePolicy::Immediate:
            respond({stats.pkt_cnt, stats.byt_cnt}, out);
            break;
        case ResponsePolicy::Settings:
        case ResponsePolicy::Stale:
        case ResponsePolicy::Decreasing:
            if (due(len)) {
                respond({stats.pkt_cnt, stats.byt_cnt}, out);
            }
            break;
        case ResponsePolicy::Playout: {
            const Queued q{len, sample_bytes, eob};
            // An acknowledgement takes no buffer room and is consumed at once. So is a packet that
            // would overfill the buffer, so that its bytes still show in the counts sent back.
            if (!is_iq) {
                consume(q, out);
            } else if (queued_bytes_ + len > settings.playout_buffer_bytes) {
                ++stats.overruns;
                consume(q, out);
            } else {
                queue_.push_back(q);
                queued_bytes_ += len;
                if (!playing_) {
                    playing_ = true;
                    head_done_ = now + play_time(sample_bytes);
                }
            }
            break;
        }
        case ResponsePolicy::None:
            break;
    }
}

bool TxSink::State::due(uint32_t len) {
    since_bytes_ += len;
    ++since_pkts_;
    // Bit 31 switches responses on and the low 31 bits are the byte threshold, so 0x80002000 means
    // 8,192 bytes. Packets of 3,000 bytes trigger at the third, and the surplus of 808 is not
    // carried over.
    if (!(rsp_reg_ & 0x80000000u)) {
        return false;
    }
    const uint32_t bytes_per_rsp = rsp_reg_ & 0x7FFFFFFFu;
    const uint32_t pkts_per_rsp = settings.packets_per_response;
    if ((bytes_per_rsp && since_bytes_ >= bytes_per_rsp) ||
        (pkts_per_rsp && since_pkts_ >= pkts_per_rsp)) {
        since_bytes_ = since_pkts_ = 0;
        return true;
    }
    return false;
}

void TxSink::State::respond(Counts counts, Output &out) {
    if (settings.policy == ResponsePolicy::Stale) {
        if (!first_) {
            first_ = counts;
        }
        counts = *first_;
    } else if (settings.policy == ResponsePolicy::Decreasing) {
        // The first response is true and later ones step back from it: 10 packets and 20,000
        // bytes, then 9 and 11,808.
        if (stats.responses > 0) {
            counts = {static_cast<uint16_t>(last_.pkt - 1), last_.byt - 8192};
        }
        last_ = counts;
    }
    out.responses.push_back({host_id, core_id, stats.next_response_seq, counts.pkt, counts.byt});
    ++stats.next_response_seq;
    ++stats.responses;
}

void TxSink::State::consume(const Queued &q, Output &out) {
    ++stats.consumed_packets;
    ++consumed_.pkt;
    consumed_.byt += q.len;
    // These responses report what has been played or discarded, so packets still queued are
    // missing from their counts.
    if (due(q.len)) {
        respond(consumed_, out);
    }
}

Clock::duration TxSink::State::play_time(uint32_t sample_bytes) const {
    const double fps = settings.playout_frames_per_second;
    if (fps <= 0) {
        return Clock::duration::zero();
    }
    // Eight bytes make a frame: 8,000 bytes at 1,000,000 frames per second last 1 ms.
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(sample_bytes / 8.0 / fps));
}

void TxSink::State::tick(Clock::time_point now, Output &out) {
    {
        std::lock_guard lock(mu);
        while (playing_ && head_done_ <= now) {
            const Queued head = queue_.front();
            queue_.pop_front();
            queued_bytes_ -= head.len;
            last_eob_ = head.eob;
            consume(head, out);
            if (!queue_.empty()) {
                // The next end time builds on the previous one instead of now, so a late tick
                // causes no drift and the loop catches up on packets already due.
                head_done_ += play_time(queue_.front().sample_bytes);
                continue;
            }
            playing_ = false;
            if (!last_eob_) {  // ran dry in the middle of a burst
                ++stats.underruns;
                out.underrun_reports += settings.report_underruns ? 1 : 0;
            }
        }
    }
    cv.notify_all();
}

std::optional<Clock::time_point> TxSink::State::next_event() const {
    std::lock_guard lock(mu);
    if (playing_) {
        return head_done_;
    }
    return std::nullopt;
}

}  // namespace boardsim

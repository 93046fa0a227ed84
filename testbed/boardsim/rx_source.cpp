/*
 * Streams a ramp or a repeated fill word to the host as eCPRI IQ packets, either paced or as fast
 * as they can be sent. A start replaces the running worker, whose run loop has RxStream build
 * packets into a ring of slots, sends them in batches and then posts the counts. Radio commands
 * from the host end in the same start and stop, with a configuration derived from the core's
 * registers. control_mu serializes starts and stops, while mu guards the statistics and flags;
 * where both are held, control_mu comes first.
 */
#include "rx_source_state.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "ramp.h"

namespace boardsim {

namespace {

// Cuts the ramp into the packets of one stream.
class RxStream {
  public:
    RxStream(const RxSourceConfig &config, uint16_t pcid) : c_(config), pcid_(pcid) {
        seqid_ = config.first_seqid;
    }
    // A total of zero means an endless stream, which is never done.
    bool done() const { return c_.total_frames && frame_ >= c_.total_frames; }
    uint16_t seqid() const { return seqid_; }
    uint64_t frames() const { return frame_; }

    // Writes the next packet into out; returns its length.
    size_t build(uint8_t *out, bool &eob, uint32_t &frames) {
        // The smallest of three limits sets the size: the packet, what is left of the stream and
        // what is left of the burst. With 10 frames per packet, 12 per burst and 25 in total, the
        // packets hold 10, 2, 10, 2 and 1 frames, and the second, fourth and fifth carry eob.
        uint64_t f = c_.frames_per_packet;
        if (c_.total_frames) {
            f = std::min(f, c_.total_frames - frame_);
        }
        if (c_.frames_per_burst) {
            f = std::min<uint64_t>(f, c_.frames_per_burst - burst_pos_);
        }
        eob = (c_.total_frames && frame_ + f == c_.total_frames) ||
              (c_.frames_per_burst && burst_pos_ + f == c_.frames_per_burst);
        ecpri::IqHeader h;
        h.eob = eob;
        h.timed = c_.timed;
        // Counts 4 bytes for pcid and seqid, 8 more for the time if there is one, and 8 per frame:
        // 10 timed frames give 92.
        h.payload_length = static_cast<uint16_t>((c_.timed ? 12 : 4) + f * 8);
        h.pcid = pcid_;
        // Wraps from 65535 to 0 by its 16-bit type.
        h.seqid = seqid_++;
        // The time of the packet's first frame; it advances by one per frame.
        h.time = c_.start_time + frame_;
        const size_t e = ecpri::encode_iq(h, out);
        if (c_.fill_word) {
            fill(out + e, f * 2);
        } else {
            // Indexed by the position in the stream, so the ramp runs on across packet and burst
            // borders.
            std::memcpy(out + e, ramp_bytes(frame_), f * 8);
        }
        frame_ += f;
        // Returns to 0 when a burst is full; the test keeps a stream without bursts from dividing
        // by zero.
        burst_pos_ = c_.frames_per_burst ? (burst_pos_ + f) % c_.frames_per_burst : 0;
        frames = static_cast<uint32_t>(f);
        return e + f * 8;
    }

  private:
    // Writes each word most significant byte first, whatever the byte order of the machine.
    void fill(uint8_t *p, uint64_t words) const {
        const uint32_t w = *c_.fill_word;
        for (uint64_t k = 0; k < words; ++k, p += 4) {
            p[0] = static_cast<uint8_t>(w >> 24);
            p[1] = static_cast<uint8_t>(w >> 16);
            p[2] = static_cast<uint8_t>(w >> 8);
            p[3] = static_cast<uint8_t>(w);
        }
    }

    const RxSourceConfig c_;
    const uint16_t pcid_;
    uint64_t frame_ = 0;
    uint64_t burst_pos_ = 0;
    uint16_t seqid_;
};

// A paced stream behind its due time by more than this sends at most kCatchUpBatch packets at
// a time, at twice its rate, until it is on time again.
constexpr auto kCatchUpAfter = std::chrono::microseconds(200);
constexpr size_t kCatchUpBatch = 8;
// A packet of no frames or a batch of no packets would keep run looping without progress. A rate
// of zero is allowed and means unpaced.
void check(const RxSourceConfig &c) {
    if (c.frames_per_packet < 1 || c.frames_per_packet > kMaxFramesPerPacket) {
        throw std::invalid_argument("frames_per_packet must be within 1.." +
                                    std::to_string(kMaxFramesPerPacket));
    }
    if (c.batch < 1 || c.batch > 1024) {
        throw std::invalid_argument("batch must be within 1..1024");
    }
    if (c.frames_per_second < 0) {
        throw std::invalid_argument("frames_per_second must not be negative");
    }
}

}  // namespace

RxSource::RxSource(std::shared_ptr<State> state) : state_(std::move(state)) {}
RxSource::~RxSource() = default;

void RxSource::start(const RxSourceConfig &config) {
    state_->start(config);
}
void RxSource::stop() {
    state_->stop();
}

// Returns false if the stream is still running when the timeout ends.
bool RxSource::wait_done(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mu);
    return state_->cv.wait_for(lock, timeout, [&] { return !state_->stats.running; });
}

RxSourceStats RxSource::stats() const {
    std::lock_guard lock(state_->mu);
    return state_->stats;
}

// The base is checked here, even when following is turned off, so that a later radio command
// starts from valid values. A stream already running is left alone.
void RxSource::follow_radio_commands(bool on, const RxSourceConfig &base) {
    check(base);
    std::lock_guard lock(state_->mu);
    state_->follow = on;
    state_->follow_base = base;
}

// The caller holds control_mu but not mu, which the worker takes to post its counts.
void RxSource::State::stop_locked() {
    if (worker) {
        worker->stop();
        worker.reset();
    }
}

void RxSource::State::start(const RxSourceConfig &config) {
    // Throws before anything changes, so a bad configuration leaves a running stream untouched.
    check(config);
    std::lock_guard control(control_mu);
    stop_locked();
    {
        std::lock_guard lock(mu);
        if (closed) {
            return;
        }
        // What is known of the host's responses outlives the restart; the other statistics begin
        // afresh.
        const uint64_t responses = stats.host_responses;
        const auto last_seq = stats.last_response_seq;
        const auto last_pkt = stats.last_response_pkt_cnt;
        const auto last_byt = stats.last_response_byt_cnt;
        stats = {};
        stats.host_responses = responses;
        stats.last_response_seq = last_seq;
        stats.last_response_pkt_cnt = last_pkt;
        stats.last_response_byt_cnt = last_byt;
        // Set before the thread exists, so a wait_done right after start does not return early.
        stats.running = true;
        stats.next_seqid = config.first_seqid;
    }
    worker = std::make_unique<Worker>();
    // The configuration is captured by value because the caller's object may be gone while the
    // thread still runs.
    worker->start([this, config](const StopSignal &stop) { run(config, stop); });
}

void RxSource::State::stop() {
    std::lock_guard control(control_mu);
    stop_locked();
}

// A start waiting for control_mu finds closed set once it gets in, so no new worker can appear
// afterwards.
void RxSource::State::close() {
    std::lock_guard control(control_mu);
    {
        std::lock_guard lock(mu);
        closed = true;
    }
    stop_locked();
}

void RxSource::State::on_host_response(const ecpri::FcResponse &r) {
    std::lock_guard lock(mu);
    ++stats.host_responses;
    stats.last_response_seq = r.seqnum;
    stats.last_response_pkt_cnt = r.pkt_cnt;
    stats.last_response_byt_cnt = r.byt_cnt;
}

void RxSource::State::radio_command(uint32_t value, const ChannelCore &core) {
    RxSourceConfig c;
    {
        // mu is held only for the copy: start and stop below lock it again, and it is not
        // recursive.
        std::lock_guard lock(mu);
        if (!follow) {
            return;
        }
        c = follow_base;
    }
    // Bit 31 says that a start time is given; the rest is the command. 0x80000001 is command 1
    // with a start time. Commands other than 1 and 2 stop the stream.
    const uint32_t cmd = value & 0x7FFFFFFFu;
    if (cmd != 1 && cmd != 2) {
        stop();
        return;
    }
    // The low half is at addr and the high half at addr + 4: 5 and 1 give 0x100000005.
    const auto word64 = [&](uint32_t addr) {
        return uint64_t{core.peek(addr + 4)} << 32 | core.peek(addr);
    };
    // Command 2 sets the total to zero, so it streams until stopped.
    c.total_frames = cmd == 1 ? word64(kRadioRxNumWords) : 0;
    if (value & 0x80000000u) {
        c.start_time = word64(kRadioRxStartTime);
    }
    // Zero keeps the base's value. A larger count than allowed is cut, so that start does not
    // throw into the thread serving the host.
    if (const uint32_t wpp = core.peek(kRadioRxWordsPerPkt)) {
        c.frames_per_packet = std::min(wpp, kMaxFramesPerPacket);
    }
    if (const uint32_t wpb = core.peek(kRadioRxWordsPerBurst)) {
        c.frames_per_burst = wpb;
    }
    start(c);
}

void RxSource::State::run(const RxSourceConfig &config, const StopSignal &stop) {
    RxStream stream(config, config.pcid.value_or(layout.host_id(channel)));
    const sockaddr_in to =
        config.dest_port ? layout.host_port(config.dest_port) : layout.host_iq[channel];
    // Room for 16 header bytes, the timed case, and 8 bytes per frame; untimed packets leave part
    // of the slot unused.
    const size_t slot = 16 + size_t{config.frames_per_packet} * 8;
    std::vector<uint8_t> ring(slot * config.batch);
    std::vector<uint8_t *> bufs(config.batch);
    std::vector<size_t> lens(config.batch);
    const auto t0 = Clock::now();
    Clock::duration gaps{};
    Clock::time_point due = t0;
    // Computed from t0 and all frames so far, so rounding errors do not add up: 2000 frames at
    // 1000 a second are due 2 s after t0, plus the gaps. Unpaced, due stays as it is.
    const auto due_after = [&](uint64_t frames) {
        if (config.frames_per_second <= 0) {
            return due;
        }
        return t0 + gaps +
               std::chrono::duration_cast<Clock::duration>(
                   std::chrono::duration<double>(frames / config.frames_per_second));
    };
    const bool paced = config.frames_per_second > 0;
    Clock::time_point not_before = t0;  // the end of a catch-up pause
    while (!stream.done() && !stop.raised()) {
        auto now = Clock::now();
        const auto wake = std::max(due, not_before);
        if (now < wake) {
            if (!sleep_until(stop, wake)) {
                break;
            }
            now = Clock::now();
        }
        const auto late = paced && now > due ? now - due : Clock::duration::zero();
        // A paced stream that fell behind catches up at twice its rate, never in one burst
        // that no board would send and no host buffer holds.
        const size_t limit =
            late > kCatchUpAfter ? std::min<size_t>(config.batch, kCatchUpBatch) : config.batch;
        size_t k = 0;
        uint64_t frames = 0;
        uint64_t bursts = 0;
        size_t bytes = 0;
        // now stays fixed during a batch while due moves on, so a paced batch ends at the first
        // packet that is not yet due.
        while (k < limit && !stream.done() && due <= now) {
            bool eob = false;
            uint32_t f = 0;
            bufs[k] = &ring[k * slot];
            lens[k] = stream.build(bufs[k], eob, f);
            bytes += lens[k];
            frames += f;
            ++k;
            due = due_after(stream.frames());
            if (eob) {
                ++bursts;
            }
            // A paced stream adds the gap to its whole later schedule; an unpaced one counts it
            // from now, which also ends this batch.
            if (eob && config.burst_gap_us) {
                const auto gap = std::chrono::microseconds(config.burst_gap_us);
                gaps += gap;
                due = config.frames_per_second > 0 ? due_after(stream.frames()) : now + gap;
            }
        }
        // Being late implies a rate above zero, so the division is defined. 1000 frames at
        // 1,000,000 a second last 1 ms, and the pause ends after 500 us, which makes up 500 us per
        // round.
        if (late > kCatchUpAfter) {
            not_before =
                now + std::chrono::duration_cast<Clock::duration>(
                          std::chrono::duration<double>(frames / config.frames_per_second / 2));
        }
        size_t sent = k;
        // The direct path sends straight from the ring. The other copies each packet, since the
        // next batch overwrites the slots, and leaves sent at k, so it adds no send errors.
        if (out.clean(Stream::RxIq)) {
            sent = iq_socket.send_many(to, bufs.data(), lens.data(), k);
        } else {
            for (size_t i = 0; i < k; ++i) {
                out.send(Stream::RxIq, WireFormat::Ecpri, iq_socket, to,
                         std::vector<uint8_t>(bufs[i], bufs[i] + lens[i]));
            }
        }
        std::lock_guard lock(mu);
        stats.packets += k;
        stats.frames += frames;
        stats.bytes += bytes;
        stats.send_errors += k - sent;
        stats.bursts += bursts;
        stats.longest_late_us =
            std::max<uint64_t>(stats.longest_late_us,
                               std::chrono::duration_cast<std::chrono::microseconds>(late).count());
        stats.next_seqid = stream.seqid();
    }
    {
        // Reached after a stop as well as at the natural end. Changing the flag under mu keeps a
        // waiter from missing the wake-up.
        std::lock_guard lock(mu);
        stats.running = false;
    }
    cv.notify_all();
}

}  // namespace boardsim

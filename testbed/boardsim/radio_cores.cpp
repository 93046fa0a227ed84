/*
 * Hooks registers of each channel core and turns host accesses into RX captures, stale datagrams,
 * scratch faults and error reports. A write of kRadioRxCmd is snapshotted in its hook, queued, and
 * applied by one engine thread, which hands a start to a worker of the channel. An optional second
 * thread polls the TX sinks and turns counter changes into reports. Reports of both directions
 * meet in State::send(), which also records them. Each channel has its own mutex; the command
 * queue and the report list have theirs. Teardown ends the threads before the state they use is
 * freed.
 */
#include "radio_cores.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "ecpri_codec.h"
#include "ramp.h"
#include "worker.h"

namespace boardsim {

namespace {

constexpr uint32_t kDefaultWordsPerPacket = 1022;
constexpr uint32_t kRxLateCommand = 1;
constexpr uint32_t kRxOverrun = 2;
// The TX codes fill the low byte of a report word, with 24 bits of metadata above them; the RX
// codes are sent as the whole word.
constexpr uint8_t kTxUnderrun = 1;
constexpr uint8_t kTxLateData = 2;
constexpr uint8_t kTxEobAck = 3;
constexpr unsigned kSeqGapKind = 0;
constexpr unsigned kLengthKind = 2;
constexpr uint8_t kNonPacketByte = 0x20;
constexpr size_t kStaleSampleBytes = 64;
constexpr auto kWatchPeriod = std::chrono::milliseconds(1);
// Must stay well above kWatchPeriod, since silence is judged from the looks at which new packets
// were noticed.
constexpr auto kBurstSilence = std::chrono::milliseconds(10);

// Joins a register pair with the low half at addr and the high half at addr + 4: 2 at addr and 1
// at addr + 4 give 0x100000002.
uint64_t word64(const ChannelCore &core, uint32_t addr) {
    return uint64_t{core.peek(addr + 4)} << 32 | core.peek(addr);
}

// What the watcher remembers of a channel's TX stream between two looks.
struct TxWatch {
    TxSinkStats last{};
    // Set while IQ packets have come without an end-of-burst mark; last_packet is the time of the
    // look that noticed them, not their arrival.
    bool open_burst = false;
    Clock::time_point last_packet{};
};

}  // namespace

// Everything the hooks and threads share. They hold a plain pointer to it, so it must stay at one
// address until detach() has run.
struct RadioCores::State {
    struct Channel {
        // Guards the other members of the channel, which are touched by hooks, the engine, the
        // watcher and the public setters.
        mutable std::mutex mu;
        DrainHook drain;
        ScratchFault scratch;
        unsigned scratch_reads = 0;
        std::array<uint32_t, kErrorKinds> table{};
        uint16_t stale_seqid = 0;
        std::unique_ptr<Worker> capture;  // a timed start waiting, or an overrun watch
    };

    // The vector gets its final size here: a Channel holds a mutex and cannot be moved, so it must
    // not be grown later. t0 is tick 0 of the board clock.
    State(Board &b, RadioCoresSettings s)
        : board(b), settings(s), t0(Clock::now()), channels(b.channels()) {}

    void attach();
    void detach();
    uint64_t now_ticks() const;
    Clock::time_point when(uint64_t ticks) const;

    void on_clear_rx(unsigned i, uint32_t value);
    void on_error_table(unsigned i, uint32_t value);
    uint32_t on_scratch_read(unsigned i, uint32_t stored);
    std::optional<uint8_t> scratch_ack(unsigned i, const CoreAccess &a, uint8_t status);
    // A host write of RADIO_RX_CMD, as the engine thread applies it.
    struct Command {
        // Register contents are copied in when the command is received, so later host writes do
        // not change a command that is still queued.
        unsigned channel = 0;
        uint32_t value = 0;
        uint64_t received_at = 0;
        uint64_t start_time = 0;
        // Empty for a stop, and also for a counted capture of zero words.
        std::optional<RxSourceConfig> config;
    };
    void on_rx_cmd(unsigned i, uint32_t value);
    void run_engine();
    void apply(const Command &command);
    std::optional<RxSourceConfig> capture_config(unsigned i, uint32_t cmd) const;
    void run_capture(unsigned i, RxSourceConfig c, bool timed, const StopSignal &stop);
    void watch_tx(const StopSignal &stop);
    void report_late_data(unsigned i, uint64_t time);
    void look_at_tx(unsigned i, TxWatch &w);

    uint16_t send(unsigned i, uint16_t dstid, uint32_t addr, uint32_t data,
                  std::optional<uint64_t> time);
    uint16_t send_rx(unsigned i, uint32_t code, std::optional<uint64_t> time);
    uint16_t send_tx(unsigned i, uint32_t word, std::optional<uint64_t> time);
    uint16_t send_core(unsigned i, unsigned kind, uint32_t data, std::optional<uint64_t> time);

    Board &board;
    // Constant after construction, so the threads read it without a lock.
    const RadioCoresSettings settings;
    const Clock::time_point t0;
    std::vector<Channel> channels;
    Worker tx_watcher;

    std::mutex command_mu;
    std::condition_variable command_cv;
    std::deque<Command> commands;
    // Guarded by command_mu together with the queue; once set, the engine takes no further
    // command.
    bool closing = false;
    std::thread engine;

    mutable std::mutex sent_mu;
    std::vector<SentReport> sent;
};

// Elapsed time since t0 scaled to ticks: half a second at 125e6 ticks per second reads 62,500,000.
uint64_t RadioCores::State::now_ticks() const {
    const std::chrono::duration<double> d = Clock::now() - t0;
    return static_cast<uint64_t>(d.count() * settings.clock_ticks_per_second);
}

// Inverse of now_ticks(), used to sleep until a start time given in ticks.
Clock::time_point RadioCores::State::when(uint64_t ticks) const {
    const double s = static_cast<double>(ticks) / settings.clock_ticks_per_second;
    return t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

void RadioCores::State::attach() {
    for (unsigned i = 0; i < channels.size(); ++i) {
        ChannelCore &core = board.core(i);
        core.set_write_hook(kSrClearRx, [this, i](uint32_t, uint32_t v) { on_clear_rx(i, v); });
        core.set_write_hook(kSrIcoreErrAddr,
                            [this, i](uint32_t, uint32_t v) { on_error_table(i, v); });
        core.set_write_hook(kRadioRxCmd, [this, i](uint32_t, uint32_t v) { on_rx_cmd(i, v); });
        // The status is fetched from the core at each access, not once here, so a later change of
        // it is still seen. The core is captured by reference and must outlive the hook.
        core.set_ack_status_hook(
            [this, i, &core](const CoreAccess &a) { return scratch_ack(i, a, core.ack_status()); });
        core.set_read_hook(kSrScratch, [this, i](uint32_t, uint32_t stored) {
            return on_scratch_read(i, stored);
        });
    }
    // Started after the hooks are set; a command that arrives in between waits in the queue.
    engine = std::thread([this] { run_engine(); });
    if (settings.report_tx_events) {
        tx_watcher.start([this](const StopSignal &s) { watch_tx(s); });
    }
}

void RadioCores::State::detach() {
    // Order matters: the watcher and the engine end first, and only then are the capture workers
    // dropped, because apply() on the engine thread could otherwise install a new one behind this
    // loop.
    tx_watcher.stop();
    {
        std::lock_guard lock(command_mu);
        closing = true;
    }
    command_cv.notify_all();
    if (engine.joinable()) {
        engine.join();
    }
    for (unsigned i = 0; i < channels.size(); ++i) {
        ChannelCore &core = board.core(i);
        core.set_write_hook(kSrClearRx, {});
        core.set_write_hook(kSrIcoreErrAddr, {});
        core.set_write_hook(kRadioRxCmd, {});
        core.set_read_hook(kSrScratch, {});
        core.set_ack_status_hook({});
        std::unique_ptr<Worker> capture;
        {
            // The worker is moved out under the lock and destroyed after it is released, so hooks
            // that need the mutex are not held up while the worker ends.
            std::lock_guard lock(channels[i].mu);
            capture = std::move(channels[i].capture);
        }
        capture.reset();
    }
}

// Only a write of 0 triggers the drain. The datagrams go out inside the hook, which is how they
// precede the acknowledgement.
void RadioCores::State::on_clear_rx(unsigned i, uint32_t value) {
    if (value != 0) {
        return;
    }
    DrainHook hook;
    uint16_t seqid;
    {
        std::lock_guard lock(channels[i].mu);
        hook = channels[i].drain;
        seqid = channels[i].stale_seqid;
        // Reserves the ids of the whole drain before unlocking, as sending is done without the
        // mutex. With stale_iq 3, stale_after 2 and id 10, the drain uses 10 to 12 and then 13 and
        // 14, and leaves 15. The non-packet datagram takes no id.
        channels[i].stale_seqid = static_cast<uint16_t>(seqid + hook.stale_iq + hook.stale_after);
    }
    const auto send_stale = [&](unsigned n) {
        for (unsigned k = 0; k < n; ++k) {
            ecpri::IqHeader h;
            h.timed = true;
            h.pcid = board.host_id(i);
            h.seqid = seqid++;
            // 12 + 64 = 76: the payload length counts 12 of the 16 header bytes besides the
            // samples.
            h.payload_length = static_cast<uint16_t>(12 + kStaleSampleBytes);
            std::vector<uint8_t> d(ecpri::padded16(16 + kStaleSampleBytes), 0);
            ecpri::encode_iq(h, d.data());
            board.send_raw(board.iq_port(i), d);
        }
    };
    send_stale(hook.stale_iq);
    if (hook.non_packet) {
        std::vector<uint8_t> d(16, 0);
        d[0] = kNonPacketByte;
        board.send_raw(board.iq_port(i), d);
    }
    send_stale(hook.stale_after);
}

void RadioCores::State::on_error_table(unsigned i, uint32_t value) {
    // The top byte picks the table entry and the low 20 bits are the address: 0x02012345 stores
    // 0x12345 for kind 2. Kinds of 5 and above are ignored.
    const uint32_t kind = value >> 24;
    if (kind < kErrorKinds) {
        std::lock_guard lock(channels[i].mu);
        channels[i].table[kind] = value & 0xFFFFF;
    }
}

uint32_t RadioCores::State::on_scratch_read(unsigned i, uint32_t stored) {
    std::lock_guard lock(channels[i].mu);
    Channel &c = channels[i];
    // Counted with or without a fault; set_scratch_fault() resets it, so pass is relative to the
    // moment the fault was set.
    ++c.scratch_reads;
    switch (c.scratch.kind) {
        case ScratchFault::Kind::ReadsZero:
            return 0;
        case ScratchFault::Kind::WrongOnPass:
            // With pass 2 and a stored 0xA5, the second read answers 0xA4 and the others 0xA5. The
            // stored value itself is not changed.
            return c.scratch_reads == c.scratch.pass ? stored ^ 1u : stored;
        default:
            return stored;
    }
}

// Returns the status to acknowledge with, or nullopt for no acknowledgement. Addresses other than
// the scratch register keep the core's own status.
std::optional<uint8_t> RadioCores::State::scratch_ack(unsigned i, const CoreAccess &a,
                                                      uint8_t status) {
    if (a.addr != kSrScratch) {
        return status;
    }
    std::lock_guard lock(channels[i].mu);
    const ScratchFault &f = channels[i].scratch;
    if (f.kind == ScratchFault::Kind::NoAck) {
        return std::nullopt;
    }
    // The opcode test keeps other accesses of the scratch register on the normal status, whereas
    // NoAck above applies to all of them.
    if (f.kind == ScratchFault::Kind::WriteStatus && a.opcode == 1) {
        return f.status;
    }
    return status;
}

// Builds a capture from the registers as they stand. The sequence id and start time are left to
// apply(), which knows where the previous stream ended.
std::optional<RxSourceConfig> RadioCores::State::capture_config(unsigned i, uint32_t cmd) const {
    const ChannelCore &core = board.core(i);
    RxSourceConfig c;
    c.timed = true;
    const uint32_t wpp = core.peek(kRadioRxWordsPerPkt);
    // A register value of 0 means 1022 frames, and larger values are capped at 8186, the longest
    // run ramp_bytes() can serve.
    c.frames_per_packet = std::min(wpp != 0 ? wpp : kDefaultWordsPerPacket, kMaxFramesPerPacket);
    c.frames_per_burst = core.peek(kRadioRxWordsPerBurst);
    // A continuous capture carries a total of 0, which is why a counted one with 0 words has to be
    // turned away below instead of being passed on.
    c.total_frames = cmd == 1 ? word64(core, kRadioRxNumWords) : 0;
    if (cmd == 1 && c.total_frames == 0) {
        return std::nullopt;  // nothing to send
    }
    // Only the low 16 bits count; if they are 0 the pcid stays unset.
    if (const uint32_t pcid = core.peek(kSrNextDstSid) & 0xFFFF) {
        c.pcid = static_cast<uint16_t>(pcid);
    }
    if (core.peek(kRadioLoopback) == 1) {
        c.fill_word = core.peek(kRadioTxIdle);
    }
    c.frames_per_second = settings.rx_frames_per_second;
    c.batch = settings.rx_batch;
    return c;
}

// The hook runs in the board's real-time-control thread: it takes the registers as they are
// now and leaves the stopping and starting to the engine thread, so that the acknowledgement
// goes out at once.
void RadioCores::State::on_rx_cmd(unsigned i, uint32_t value) {
    Command c;
    c.channel = i;
    c.value = value;
    c.received_at = now_ticks();
    // Bit 31 is the timed flag, so 0x80000001 is command 1 with a start time.
    const uint32_t cmd = value & 0x7FFFFFFFu;
    if (cmd == 1 || cmd == 2) {
        c.config = capture_config(i, cmd);
        c.start_time = word64(board.core(i), kRadioRxStartTime);
    }
    {
        std::lock_guard lock(command_mu);
        commands.push_back(c);
    }
    command_cv.notify_all();
}

void RadioCores::State::run_engine() {
    for (;;) {
        Command c;
        {
            std::unique_lock lock(command_mu);
            command_cv.wait(lock, [&] { return closing || !commands.empty(); });
            // Checked before the queue, so commands still waiting at teardown are dropped.
            if (closing) {
                return;
            }
            c = commands.front();
            commands.pop_front();
        }
        // Runs without command_mu, so the hooks can go on queuing while a stream is being stopped.
        apply(c);
    }
}

// Ends the old start or overrun watch, then the stream, and only then sets up the new capture. One
// thread runs this, so commands take effect in the order received.
void RadioCores::State::apply(const Command &command) {
    const unsigned i = command.channel;
    const uint32_t cmd = command.value & 0x7FFFFFFFu;
    const bool timed = (command.value & 0x80000000u) != 0;
    std::unique_ptr<Worker> old;
    {
        std::lock_guard lock(channels[i].mu);
        old = std::move(channels[i].capture);
    }
    old.reset();  // a new command replaces a start that waits
    RxSource &source = board.rx_source(i);
    if (cmd != 1 && cmd != 2) {
        // With ignore_rx_stop a stream keeps running, but a timed start still waiting has already
        // been cancelled above.
        if (!settings.ignore_rx_stop) {
            source.stop();
        }
        return;
    }
    // A timed start also stops the running stream now, not when its start time comes.
    source.stop();
    if (!command.config) {
        return;
    }
    RxSourceConfig c = *command.config;
    // Read after the stop, so the new capture continues from the last id the old one used.
    c.first_seqid = source.stats().next_seqid;
    c.start_time = timed ? command.start_time : command.received_at;
    // Compared with the time the write was received, so delay in the queue cannot make a command
    // late. A start at tick 1000 received at 1500 is late; one received at exactly 1000 is not.
    if (timed && c.start_time < command.received_at) {
        if (settings.report_late_command) {
            send_rx(i, kRxLateCommand, command.received_at);
        }
        return;
    }
    auto w = std::make_unique<Worker>();
    w->start([this, i, c, timed](const StopSignal &s) { run_capture(i, c, timed, s); });
    // The lock covers just the hand-over; the worker may already be running, and it does not use
    // this field.
    std::lock_guard lock(channels[i].mu);
    channels[i].capture = std::move(w);
}

void RadioCores::State::run_capture(unsigned i, RxSourceConfig c, bool timed,
                                    const StopSignal &stop) {
    // A stop raised during the wait ends the worker before the source has been started.
    if (timed && !sleep_until(stop, when(c.start_time))) {
        return;
    }
    RxSource &source = board.rx_source(i);
    source.start(c);
    if (settings.overrun_after_packets == 0) {
        return;
    }
    while (!stop.raised()) {
        const RxSourceStats s = source.stats();
        // Tested before s.running, so a short capture that has already finished still gets its
        // report. The report is sent once and the stream is left running.
        if (s.packets >= settings.overrun_after_packets) {
            send_rx(i, kRxOverrun, now_ticks());
            return;
        }
        if (!s.running || !sleep_until(stop, Clock::now() + kWatchPeriod)) {
            return;
        }
    }
}

void RadioCores::State::watch_tx(const StopSignal &stop) {
    std::vector<TxWatch> w(channels.size());
    while (sleep_until(stop, Clock::now() + kWatchPeriod)) {
        for (unsigned i = 0; i < channels.size(); ++i) {
            look_at_tx(i, w[i]);
        }
    }
}

// Compares counters with the previous look, so several events of one kind between two looks give a
// single report: seq_gaps going from 3 to 5 sends one.
void RadioCores::State::look_at_tx(unsigned i, TxWatch &w) {
    const TxSinkStats s = board.tx_sink(i).stats();
    // The cast wraps in 16 bits: next_seqid 0 gives 65535.
    const auto last_seqid = static_cast<uint16_t>(s.next_seqid - 1);
    const auto now = Clock::now();
    if (s.seq_gaps > w.last.seq_gaps) {
        send_core(i, kSeqGapKind, last_seqid, std::nullopt);
    }
    if (s.malformed > w.last.malformed) {
        send_core(i, kLengthKind, 0, std::nullopt);
    }
    if (s.timed_packets > w.last.timed_packets) {
        report_late_data(i, s.last_time);
    }
    // Must come before the end-of-burst test: a burst that begins and ends between two looks is
    // opened here and closed again below, and so leaves no underrun behind.
    if (s.iq_packets > w.last.iq_packets) {
        w.open_burst = true;
        w.last_packet = now;
    }
    if (s.eob_marks > w.last.eob_marks) {
        w.open_burst = false;
        // Sequence id 0x12 gives the word 0x1203. Clearing open_burst in both branches limits a
        // burst to one closing report.
        send_tx(i, uint32_t{last_seqid} << 8 | kTxEobAck, std::nullopt);
    } else if (w.open_burst && now - w.last_packet > kBurstSilence) {
        w.open_burst = false;
        send_tx(i, kTxUnderrun, std::nullopt);
    }
    w.last = s;
}

// A timed TX packet whose time value is already past on the board clock: a late-data
// report whose metadata is how late it came, in board ticks (24 bits).
void RadioCores::State::report_late_data(unsigned i, uint64_t time) {
    const uint64_t now = now_ticks();
    if (time >= now) {
        return;
    }
    // The cap keeps the lateness inside 24 bits, about 134 ms at 125e6 ticks per second. 500 ticks
    // late gives 0x1F402. The time until the watcher looks is included.
    const auto late = static_cast<uint32_t>(std::min<uint64_t>(now - time, 0xFFFFFF));
    send_tx(i, late << 8 | kTxLateData, std::nullopt);
}

// One report to a host register; dstid 0 leaves the channel's host id.
uint16_t RadioCores::State::send(unsigned i, uint16_t dstid, uint32_t addr, uint32_t data,
                                 std::optional<uint64_t> time) {
    ReportRequest r;
    r.channel = i;
    r.addr = addr;
    r.data = data;
    r.timed = time.has_value();
    r.time = time.value_or(0);
    if (dstid != 0) {
        r.dstid = dstid;
    }
    const uint16_t seq = board.reports().send(r);
    // Taken after the send, so reports sent by two threads at once may be listed in another order
    // than their sequence numbers.
    std::lock_guard lock(sent_mu);
    sent.push_back({i, r.addr, data, seq});
    return seq;
}

// The targets the host programmed, or the defaults where it has not.
uint16_t RadioCores::State::send_rx(unsigned i, uint32_t code, std::optional<uint64_t> time) {
    const ChannelCore &core = board.core(i);
    // Only the low 20 bits form the address, and 0 in them counts as not programmed.
    const uint32_t addr = core.peek(kRadioRxErrAddr) & 0xFFFFF;
    return send(i, core.peek(kRadioRxErrDstid) & 0xFFFF, addr != 0 ? addr : kRxReportAddr, code,
                time);
}

uint16_t RadioCores::State::send_tx(unsigned i, uint32_t word, std::optional<uint64_t> time) {
    const ChannelCore &core = board.core(i);
    const uint32_t addr = core.peek(kRadioTxErrAddr) & 0xFFFFF;
    return send(i, core.peek(kRadioTxErrDstid) & 0xFFFF, addr != 0 ? addr : kTxReportAddr, word,
                time);
}

uint16_t RadioCores::State::send_core(unsigned i, unsigned kind, uint32_t data,
                                      std::optional<uint64_t> time) {
    uint32_t addr;
    {
        // Released before send(), so the channel is not locked during network output.
        std::lock_guard lock(channels[i].mu);
        addr = channels[i].table[kind];
    }
    return send(i, board.core(i).peek(kSrIcoreErrDstid) & 0xFFFF,
                addr != 0 ? addr : kCoreErrorAddr + kind, data, time);
}

RadioCores::RadioCores(Board &board, RadioCoresSettings settings)
    : state_(std::make_unique<State>(board, settings)) {
    // Last step, because hooks and threads may use the state as soon as it returns.
    state_->attach();
}

RadioCores::~RadioCores() {
    state_->detach();
}

uint64_t RadioCores::board_time() const {
    return state_->now_ticks();
}

// Gives a start time for a timed command: 10 ms ahead is now plus 1,250,000 ticks at the default
// rate.
uint64_t RadioCores::ticks_after(std::chrono::milliseconds d) const {
    return state_->now_ticks() + static_cast<uint64_t>(std::chrono::duration<double>(d).count() *
                                                       state_->settings.clock_ticks_per_second);
}

void RadioCores::set_drain(unsigned channel, DrainHook hook) {
    // at() throws std::out_of_range for a bad channel, which makes the plain indexing below valid.
    std::lock_guard lock(state_->channels.at(channel).mu);
    state_->channels[channel].drain = hook;
}

void RadioCores::set_scratch_fault(unsigned channel, ScratchFault fault) {
    std::lock_guard lock(state_->channels.at(channel).mu);
    state_->channels[channel].scratch = fault;
    state_->channels[channel].scratch_reads = 0;
}

std::array<uint32_t, kErrorKinds> RadioCores::error_table(unsigned channel) const {
    std::lock_guard lock(state_->channels.at(channel).mu);
    return state_->channels[channel].table;
}

uint16_t RadioCores::report_rx(unsigned channel, uint32_t code, std::optional<uint64_t> time) {
    state_->board.core(channel);  // throws for a channel the board does not have
    return state_->send_rx(channel, code, time);
}

uint16_t RadioCores::report_tx(unsigned channel, uint8_t code, uint32_t metadata,
                               std::optional<uint64_t> time) {
    state_->board.core(channel);
    // Metadata has room for 24 bits; its top 8 are shifted out.
    return state_->send_tx(channel, metadata << 8 | code, time);
}

uint16_t RadioCores::report_core_error(unsigned channel, unsigned kind, uint32_t data,
                                       std::optional<uint64_t> time) {
    state_->board.core(channel);
    // Checked here because send_core() indexes the five-entry table without a check.
    if (kind >= kErrorKinds) {
        throw std::out_of_range("stream-core error kind " + std::to_string(kind));
    }
    return state_->send_core(channel, kind, data, time);
}

std::vector<SentReport> RadioCores::sent_reports() const {
    std::lock_guard lock(state_->sent_mu);
    return state_->sent;
}

}  // namespace boardsim

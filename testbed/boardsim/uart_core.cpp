// The UART core's FIFOs, registers and line: one thread paces both directions of the line.
#include "uart_core.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

#include "uart_state.h"

namespace boardsim {

namespace {

constexpr uint32_t kByteFlags[3] = {1u << 26, 1u << 25, 1u << 24};
constexpr int kByteShifts[3] = {16, 8, 0};
constexpr uint32_t kDividerMask = 0xFFFF;
constexpr uint32_t kControlUsedBits = 0x1FFFF;

uint32_t saturated(size_t n) {
    return static_cast<uint32_t>(std::min<size_t>(n, 255));
}

}  // namespace

// ---- Line faults

std::optional<UartFault> UartLineFaults::next(UartFaultKind kind) {
    Slot &s = slots[static_cast<unsigned>(kind)];
    if (!s.on) {
        return std::nullopt;
    }
    // Each call stands for one byte: skip is used up first, then count. With skip 2 and count 1,
    // two bytes pass, the third gets the fault, and the slot is switched off.
    if (s.fault.skip > 0) {
        --s.fault.skip;
        return std::nullopt;
    }
    // Catches a fault that was set with a count of 0, which would otherwise wrap to the largest
    // value in the decrement below.
    if (s.fault.count == 0) {
        s.on = false;
        return std::nullopt;
    }
    if (--s.fault.count == 0) {
        s.on = false;
    }
    return s.fault;
}

// ---- State

UartCore::State::State(const UartConfig &c) : config(c), control(c.divider) {}

// The caller holds mu. At 100 MHz and divider 10416 a byte takes 1,041,600 ns. A divider of 0 also
// gives zero, so the result alone does not tell a stopped line from instant mode;
// line_running_locked() does.
std::chrono::nanoseconds UartCore::State::byte_time_locked() const {
    const uint32_t divider = control & kDividerMask;
    if (config.instant) {
        return std::chrono::nanoseconds(0);
    }
    // Ten bit times: 10 * divider / clock seconds.
    return std::chrono::nanoseconds(10ull * divider * 1000000000ull / config.clock_hz);
}

bool UartCore::State::line_running_locked() const {
    return config.instant || (control & kDividerMask) != 0;
}

void UartCore::State::push_rx_locked(uint8_t b) {
    if (rx_fifo.size() >= config.rx_depth) {
        ++stats.rx_overruns;
        return;
    }
    rx_fifo.push_back(b);
    ++stats.rx_bytes;
}

uint32_t UartCore::State::status_word() const {
    std::lock_guard lock(mu);
    const size_t free = config.tx_depth - std::min(config.tx_depth, tx_fifo.size());
    // Each count has eight bits, hence the saturation. With 64 free places, nothing received and
    // divider 10416 the word is 0x400028B0.
    return saturated(free) << 24 | saturated(rx_fifo.size()) << 16 | (control & kDividerMask);
}

uint32_t UartCore::State::take_word(uint32_t holds) {
    std::lock_guard lock(mu);
    ++stats.data_reads;
    // The FIFO's fill caps the count even with overclaim on, so an empty FIFO reads 0. Bytes 0x41
    // and 0x42 read through the three-byte register give 0x06414200.
    const uint32_t n =
        static_cast<uint32_t>(std::min<size_t>(overclaim ? 3 : holds, rx_fifo.size()));
    uint32_t word = 0;
    for (uint32_t i = 0; i < n; ++i) {
        word |= kByteFlags[i] | uint32_t{rx_fifo.front()} << kByteShifts[i];
        rx_fifo.pop_front();
    }
    stats.bytes_read += n;
    return word;
}

void UartCore::State::put_word(uint32_t word) {
    {
        std::lock_guard lock(mu);
        ++stats.data_words;
        for (int i = 0; i < 3; ++i) {
            if ((word & kByteFlags[i]) == 0) {
                continue;
            }
            if (tx_fifo.size() >= config.tx_depth) {
                ++stats.tx_overflows;
            } else {
                tx_fifo.push_back(static_cast<uint8_t>(word >> kByteShifts[i]));
            }
        }
    }
    wake.notify_all();
}

void UartCore::State::put_control(uint32_t word) {
    {
        std::lock_guard lock(mu);
        ++stats.control_writes;
        // Stray high bits are counted but do not cancel the write. A byte already being shifted
        // keeps its old end time, so a new divider applies from the next byte.
        if ((word & ~kControlUsedBits) != 0) {
            ++stats.control_errors;
        }
        stats.control = word;
        control = word & kControlUsedBits;
    }
    wake.notify_all();
}

void UartCore::State::from_peer(const uint8_t *data, size_t n) {
    {
        std::lock_guard lock(mu);
        stats.from_peer += n;
        // This queue has no depth limit; bytes are lost to overrun later, when they have been
        // shifted in and meet a full RX FIFO.
        rx_line.insert(rx_line.end(), data, data + n);
    }
    wake.notify_all();
}

// ---- The line thread

// One direction of the line: the byte now being shifted and when it is done.
struct LineStep {
    bool shifting = false;
    Clock::time_point done{};
    Clock::time_point free_at{};  // when the line is free for the next byte
    bool backlog = false;         // the next byte was waiting when the last one ended
};

// Starts the next byte of a direction if it waits and the line is free; a stall fault pushes
// its end out.
void UartCore::State::start_byte_locked(UartDirection d, LineStep &step, Clock::time_point now) {
    const std::deque<uint8_t> &q = d == UartDirection::ToPeer ? tx_fifo : rx_line;
    if (step.shifting || q.empty() || !line_running_locked()) {
        return;
    }
    step.shifting = true;
    // Back-to-back bytes follow each other on the line's own clock, however late the thread
    // woke; a byte that came to an idle line starts now.
    step.done = (step.backlog ? step.free_at : std::max(now, step.free_at)) + byte_time_locked();
    // Asked only once a byte really starts, so skip and count measure bytes and not passes of the
    // loop.
    if (const auto stall = faults[static_cast<unsigned>(d)].next(UartFaultKind::Stall)) {
        ++stats.faults_applied;
        step.done += std::chrono::milliseconds(stall->param ? stall->param : 600);
    }
}

// Finishes a byte whose time has come: the line faults apply, then the byte (and any garbage)
// goes to `out`. The byte leaves its queue only now, so a TX byte keeps its FIFO place until it
// has been shifted out.
void UartCore::State::finish_byte_locked(UartDirection d, LineStep &step,
                                         std::vector<uint8_t> &out) {
    std::deque<uint8_t> &q = d == UartDirection::ToPeer ? tx_fifo : rx_line;
    step.shifting = false;
    // The scheduled end, not the time of waking, so lateness does not add up across a run of
    // bytes.
    step.free_at = step.done;
    step.backlog = false;
    if (q.empty()) {
        return;
    }
    uint8_t b = q.front();
    q.pop_front();
    step.backlog = !q.empty();
    UartLineFaults &f = faults[static_cast<unsigned>(d)];
    // Drop comes first and returns, so a lost byte uses up no skip or count of the corrupt and
    // garbage faults.
    if (f.next(UartFaultKind::Drop)) {
        ++stats.faults_applied;
        return;
    }
    if (const auto c = f.next(UartFaultKind::Corrupt)) {
        ++stats.faults_applied;
        b ^= static_cast<uint8_t>(c->param ? c->param : 0xFF);
    }
    out.push_back(b);
    if (const auto g = f.next(UartFaultKind::Garbage)) {
        ++stats.faults_applied;
        for (uint32_t i = 0; i < (g->param ? g->param : 4); ++i) {
            out.push_back(static_cast<uint8_t>(rng()));
        }
    }
}

void UartCore::State::run_line() {
    LineStep tx, rx;
    std::unique_lock lock(mu);
    while (!stopping) {
        const auto now = Clock::now();
        start_byte_locked(UartDirection::ToPeer, tx, now);
        start_byte_locked(UartDirection::FromPeer, rx, now);
        std::vector<uint8_t> to_peer;
        if (tx.shifting && tx.done <= now) {
            finish_byte_locked(UartDirection::ToPeer, tx, to_peer);
        }
        // Only a byte more than one byte time overdue slips: at 9,600 baud with a full FIFO, 2 ms
        // late qualifies and 0.5 ms does not. It stays in rx_line and is shifted again in full.
        if (rx.shifting && rx.done <= now && !config.instant && rx_fifo.size() >= config.rx_depth &&
            now - rx.done > byte_time_locked()) {
            // The thread woke too late to have given the host its chance to read: the line
            // slips to now instead of overrunning a FIFO the host may well have emptied.
            rx.shifting = false;
            rx.free_at = now;
            rx.backlog = false;
        } else if (rx.shifting && rx.done <= now) {
            std::vector<uint8_t> in;
            finish_byte_locked(UartDirection::FromPeer, rx, in);
            for (const uint8_t b : in) {
                push_rx_locked(b);
            }
        }
        if (!to_peer.empty()) {
            stats.to_peer += to_peer.size();
            // The copy keeps the callback alive if connect() replaces it during the calls. The
            // lock is dropped because the callback may call from_peer(), which takes the same
            // mutex.
            const auto sink = peer;
            lock.unlock();
            for (const uint8_t b : to_peer) {
                if (sink) {
                    (*sink)(b);
                }
            }
            lock.lock();
            continue;
        }
        if (tx.shifting && tx.done <= now) {
            continue;
        }
        if (rx.shifting && rx.done <= now) {
            continue;
        }
        if (tx.shifting || rx.shifting) {
            // An idle direction counts as infinitely far, so the earlier real end time sets the
            // deadline.
            const auto until = std::min(tx.shifting ? tx.done : Clock::time_point::max(),
                                        rx.shifting ? rx.done : Clock::time_point::max());
            wake.wait_until(lock, until);
        } else if (!(line_running_locked() && (!tx_fifo.empty() || !rx_line.empty()))) {
            // Nothing can move until a call changes the state. If a byte is ready to start, this
            // branch is skipped and the loop goes round at once.
            wake.wait(lock);
        }
    }
}

// ---- UartCore

UartCore::UartCore(RegisterBus &bus, UartConfig config)
    : bus_(bus), state_(std::make_shared<State>(config)) {
    // The hooks and the thread each hold a reference, so State lives as long as they can use it.
    const std::shared_ptr<State> s = state_;
    bus_.set_read_hook(kRegSysClock, [s](uint32_t, uint32_t) { return s->config.clock_hz; });
    bus_.set_read_hook(kRegUartCtrl, [s](uint32_t, uint32_t) { return s->status_word(); });
    bus_.set_write_hook(kRegUartCtrl, [s](uint32_t, uint32_t v) { s->put_control(v); });
    bus_.set_write_hook(kRegUartData3, [s](uint32_t, uint32_t v) { s->put_word(v); });
    bus_.set_read_hook(kRegUartData3, [s](uint32_t, uint32_t) { return s->take_word(3); });
    bus_.set_read_hook(kRegUartData2, [s](uint32_t, uint32_t) { return s->take_word(2); });
    bus_.set_read_hook(kRegUartData1, [s](uint32_t, uint32_t) { return s->take_word(1); });
    state_->line = std::thread([s] { s->run_line(); });
}

UartCore::~UartCore() {
    for (const uint32_t a :
         {kRegSysClock, kRegUartCtrl, kRegUartData3, kRegUartData2, kRegUartData1}) {
        bus_.set_read_hook(a, {});
        bus_.set_write_hook(a, {});
    }
    far_.reset();  // its reader thread ends before the line does
    {
        // Set under the mutex, so the thread cannot check the flag and then fall asleep past the
        // notify. The join below means a peer callback must not destroy the UartCore, as it runs
        // on that thread.
        std::lock_guard lock(state_->mu);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    state_->line.join();
}

void UartCore::connect(std::function<void(uint8_t)> to_peer) {
    // An empty function becomes null, which run_line() treats as no peer. A delivery already under
    // way may still use the old callback after this returns.
    auto sink =
        to_peer ? std::make_shared<std::function<void(uint8_t)>>(std::move(to_peer)) : nullptr;
    std::lock_guard lock(state_->mu);
    state_->peer = std::move(sink);
}

void UartCore::from_peer(const uint8_t *data, size_t n) {
    state_->from_peer(data, n);
}

void UartCore::preload_rx(const std::vector<uint8_t> &bytes) {
    // Goes past the line: no pacing, no faults, no from_peer count, but bytes beyond the FIFO
    // depth count as overruns.
    std::lock_guard lock(state_->mu);
    for (const uint8_t b : bytes) {
        state_->push_rx_locked(b);
    }
}

void UartCore::set_instant(bool instant) {
    {
        std::lock_guard lock(state_->mu);
        state_->config.instant = instant;
    }
    // Instant mode lets even a line with divider 0 run, so a sleeping thread has to look again.
    state_->wake.notify_all();
}

void UartCore::set_fault(UartDirection direction, UartFault fault) {
    std::lock_guard lock(state_->mu);
    auto &slot =
        state_->faults[static_cast<unsigned>(direction)].slots[static_cast<unsigned>(fault.kind)];
    slot.on = true;
    slot.fault = fault;
}

void UartCore::clear_faults() {
    std::lock_guard lock(state_->mu);
    for (auto &f : state_->faults) {
        // Statistics stay, and a byte already stalled keeps its late end time.
        f = {};
    }
    state_->overclaim = false;
}

void UartCore::set_overclaim(bool on) {
    std::lock_guard lock(state_->mu);
    state_->overclaim = on;
}

UartStats UartCore::stats() const {
    std::lock_guard lock(state_->mu);
    return state_->stats;
}

size_t UartCore::rx_fill() const {
    std::lock_guard lock(state_->mu);
    return state_->rx_fifo.size();
}

size_t UartCore::tx_fill() const {
    std::lock_guard lock(state_->mu);
    // Includes the byte now being shifted, which leaves the queue when finished.
    return state_->tx_fifo.size();
}

uint32_t UartCore::baud() const {
    std::lock_guard lock(state_->mu);
    const uint32_t divider = state_->control & kDividerMask;
    // Integer division rounds down: 100,000,000 / 10416 gives 9600. Instant mode does not change
    // the result.
    return divider == 0 ? 0 : state_->config.clock_hz / divider;
}

std::chrono::nanoseconds UartCore::byte_time() const {
    std::lock_guard lock(state_->mu);
    return state_->byte_time_locked();
}

}  // namespace boardsim

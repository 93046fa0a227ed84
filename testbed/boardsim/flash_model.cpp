// The flash chip behind the board's shift registers, the chip select and the reload port.
#include "flash_model.h"

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "flash_chip.h"
#include "worker.h"

namespace boardsim {

namespace {

constexpr uint8_t kReadStatus = 0x05;
constexpr uint32_t kIcapCommand = 4;
constexpr uint32_t kIcapReload = 15;
constexpr uint64_t kFailedWord = 0xFFFFFFFF;

}  // namespace

// Shared by the register hooks and the silence timer, which each hold a shared_ptr to it. The
// mutex mu guards the chip and the values that change; the methods here take it themselves, so a
// caller must not hold it already.
struct FlashModel::State {
    State(Board &b, const FlashConfig &c) : board(b), config(c), chip(c.size, c.jedec_id) {
        chip.set_busy_time(c.busy_time);
    }

    void start_shift(uint32_t value);
    uint32_t done() const;
    uint32_t rx_word(bool high);
    void chip_select(uint32_t value);
    uint32_t chip_select_reads() const;
    void icap_send(uint32_t value);
    void run_silence_timer();

    Board &board;
    const FlashConfig config;
    mutable std::mutex mu;
    rrupcie_stub::FlashChip chip;
    uint32_t tx_high = 0;
    uint32_t tx_low = 0;
    uint64_t rx = 0;
    bool rx_fails = false;  // the last shift was a status read with a failed result
    // Starts at the clock's epoch, so done reads 1 before the first shift.
    Clock::time_point done_at{};
    bool selected = false;  // software chip select
    // Bit 0 is active low: 1 means not selected, in step with selected being false.
    uint32_t cs_written = 1;
    uint32_t icap_addr = 0;
    uint32_t icap_data = 0;
    uint32_t failing_status_reads = 0;
    bool never_done = false;
    FlashStats stats;
    AccessLog<FlashShift> log{kAccessLogLimit};

    std::condition_variable wake;
    Clock::time_point silent_until{};
    bool silent = false;
    bool stopping = false;
    std::thread silence_timer;
};

void FlashModel::State::start_shift(uint32_t value) {
    if ((value & 1) == 0) {
        return;
    }
    // Bits 8 to 15 give the length, so 0x1001 starts a shift of 16 bits.
    const int bits = static_cast<int>((value >> 8) & 0xFF);
    std::lock_guard lock(mu);
    const uint64_t tx = uint64_t{tx_high} << 32 | tx_low;
    const bool automatic = !config.software_chip_select;
    // Without software chip select, each shift is a transaction of its own, with select before it
    // and release after it.
    if (automatic) {
        chip.select();
    }
    const bool clocked = automatic || selected;
    // An unselected chip is not clocked and its state stays untouched; 8 bits then read back as
    // 0xFF.
    rx = clocked ? chip.shift(bits, tx) : (uint64_t{1} << bits) - 1;  // MISO idles high
    if (automatic) {
        chip.release();
    }
    // A status read is known by its length of 16 bits and the command in the low byte of the high
    // transmit word.
    const bool status_read = bits == 16 && static_cast<uint8_t>(tx >> 32) == kReadStatus;
    // The chip has been clocked as usual and the log keeps its real answer; just the receive
    // registers show the failure, until the next shift.
    rx_fails = status_read && failing_status_reads > 0;
    if (rx_fails) {
        --failing_status_reads;
    }
    stats.status_reads += status_read ? 1 : 0;
    ++stats.shifts;
    // The result is ready at once; shift_time delays nothing but the done flag.
    done_at = Clock::now() + config.shift_time;
    log.push({bits, tx, rx, clocked});
}

uint32_t FlashModel::State::done() const {
    std::lock_guard lock(mu);
    return (!never_done && Clock::now() >= done_at) ? 1 : 0;
}

uint32_t FlashModel::State::rx_word(bool high) {
    std::lock_guard lock(mu);
    // Both halves read as all ones, whatever the chip answered.
    if (rx_fails) {
        return static_cast<uint32_t>(kFailedWord);
    }
    return static_cast<uint32_t>(high ? rx >> 32 : rx);
}

void FlashModel::State::chip_select(uint32_t value) {
    std::lock_guard lock(mu);
    // Kept in both modes, but chip_select_reads returns it only under software chip select and
    // answers 0 otherwise.
    cs_written = value;
    if (!config.software_chip_select) {
        return;
    }
    const bool select = (value & 1) == 0;
    // The chip hears just the changes. Writing 0 twice does not select it again, so one command
    // can run over several shifts.
    if (select && !selected) {
        chip.select();
    } else if (!select && selected) {
        chip.release();
    }
    selected = select;
}

uint32_t FlashModel::State::chip_select_reads() const {
    std::lock_guard lock(mu);
    return config.software_chip_select ? cs_written : 0;
}

void FlashModel::State::icap_send(uint32_t value) {
    {
        std::lock_guard lock(mu);
        // The address and data registers must hold 4 and 15 before the send register is written
        // with bit 0 set; another order or value does nothing.
        if ((value & 1) == 0 || icap_addr != kIcapCommand || icap_data != kIcapReload) {
            return;
        }
        ++stats.reloads;
        silent = true;
        // A reload during a silence starts the time afresh from now.
        silent_until = Clock::now() + config.reload_silence;
    }
    // Called with mu released, so this lock and the one inside Faults are not held together. The
    // stream has one Drop slot, so this replaces a Drop fault set there before.
    board.faults().set(Stream::EtherboneReply, {FaultKind::Drop});
    wake.notify_all();
}

// Ends each reload's silence when its time has passed.
void FlashModel::State::run_silence_timer() {
    std::unique_lock lock(mu);
    while (!stopping) {
        // Nothing to time: sleep until a reload or the destructor notifies. Each wake goes back to
        // the loop's tests, so a spurious one does no harm.
        if (!silent) {
            wake.wait(lock);
            continue;
        }
        // Read again after each wake, because another reload may have moved the end further out.
        if (Clock::now() < silent_until) {
            wake.wait_until(lock, silent_until);
            continue;
        }
        silent = false;
        // Faults takes its own lock, so mu is let go around the call; the loop then tests stopping
        // and silent again, as either may have changed meanwhile.
        lock.unlock();
        board.faults().clear(Stream::EtherboneReply, FaultKind::Drop);
        lock.lock();
    }
}

FlashModel::FlashModel(Board &board, FlashConfig config)
    : board_(board), state_(std::make_shared<State>(board, config)) {
    // The hooks capture this copy rather than the model itself, so the state lives as long as any
    // hook that uses it.
    const std::shared_ptr<State> s = state_;
    RegisterBus &bus = board_.bus();
    bus.set_write_hook(kRegFlashTxHigh, [s](uint32_t, uint32_t v) {
        std::lock_guard lock(s->mu);
        s->tx_high = v;
    });
    bus.set_write_hook(kRegFlashTxLow, [s](uint32_t, uint32_t v) {
        std::lock_guard lock(s->mu);
        s->tx_low = v;
    });
    // The shift uses the transmit words as they stand at this write, so the host must write both
    // halves first.
    bus.set_write_hook(kRegFlashShift, [s](uint32_t, uint32_t v) { s->start_shift(v); });
    bus.set_read_hook(kRegFlashDone, [s](uint32_t, uint32_t) { return s->done(); });
    bus.set_read_hook(kRegFlashRxHigh, [s](uint32_t, uint32_t) { return s->rx_word(true); });
    bus.set_read_hook(kRegFlashRxLow, [s](uint32_t, uint32_t) { return s->rx_word(false); });
    bus.set_write_hook(kRegFlashChipSelect, [s](uint32_t, uint32_t v) { s->chip_select(v); });
    bus.set_read_hook(kRegFlashChipSelect,
                      [s](uint32_t, uint32_t) { return s->chip_select_reads(); });
    bus.set_write_hook(kRegIcapAddr, [s](uint32_t, uint32_t v) {
        std::lock_guard lock(s->mu);
        s->icap_addr = v;
    });
    bus.set_write_hook(kRegIcapData, [s](uint32_t, uint32_t v) {
        std::lock_guard lock(s->mu);
        s->icap_data = v;
    });
    bus.set_write_hook(kRegIcapSend, [s](uint32_t, uint32_t v) { s->icap_send(v); });
    // Started last, when the state is complete. The thread owns a share of the state that holds
    // it, which ends when the destructor stops and joins it.
    state_->silence_timer = std::thread([s] { s->run_silence_timer(); });
}

FlashModel::~FlashModel() {
    RegisterBus &bus = board_.bus();
    // The hooks go first, so that later register accesses no longer reach the model while the
    // timer is being stopped.
    for (const uint32_t a :
         {kRegFlashShift, kRegFlashDone, kRegFlashTxHigh, kRegFlashTxLow, kRegFlashRxHigh,
          kRegFlashRxLow, kRegFlashChipSelect, kRegIcapAddr, kRegIcapData, kRegIcapSend}) {
        bus.set_read_hook(a, {});
        bus.set_write_hook(a, {});
    }
    {
        std::lock_guard lock(state_->mu);
        // Set under the lock: otherwise the timer could test it, miss the notification and then
        // sleep on, and the join would hang.
        state_->stopping = true;
    }
    state_->wake.notify_all();
    // The lock must be free here, since the timer needs it to leave its wait.
    state_->silence_timer.join();
}

std::vector<uint8_t> FlashModel::contents(uint32_t addr, uint32_t len) const {
    std::lock_guard lock(state_->mu);
    return state_->chip.contents(addr, len);
}

void FlashModel::fill(uint32_t addr, const std::vector<uint8_t> &data) {
    std::lock_guard lock(state_->mu);
    state_->chip.fill(addr, data);
}

void FlashModel::load_image(const std::string &path, uint32_t addr) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw BoardError("flash image " + path + " cannot be read");
    }
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    // Added in 64 bits so the sum cannot wrap: 0xFFFFFFF0 plus 0x20 would be 0x10 in 32 bits and
    // seem to fit. An image ending exactly at the flash size is accepted.
    if (uint64_t{addr} + data.size() > state_->config.size) {
        throw BoardError("flash image " + path + " does not fit the flash");
    }
    fill(addr, data);
}

std::vector<uint32_t> FlashModel::erased_sectors() const {
    std::lock_guard lock(state_->mu);
    return state_->chip.erased_sectors();
}

void FlashModel::set_stuck_bits(uint32_t addr, uint8_t mask) {
    std::lock_guard lock(state_->mu);
    state_->chip.set_stuck_bits(addr, mask);
}

void FlashModel::set_busy_stuck(bool on) {
    std::lock_guard lock(state_->mu);
    state_->chip.set_busy_stuck(on);
}

void FlashModel::fail_status_reads(uint32_t count) {
    std::lock_guard lock(state_->mu);
    // Replaces what is left of an earlier count; 0 ends the failures.
    state_->failing_status_reads = count;
}

void FlashModel::set_never_done(bool on) {
    std::lock_guard lock(state_->mu);
    state_->never_done = on;
}

FlashStats FlashModel::stats() const {
    std::lock_guard lock(state_->mu);
    // Works on a copy: shifts, status reads and reloads are counted in the state, while the
    // program and erase figures are taken from the chip at each call.
    FlashStats s = state_->stats;
    s.page_programs = static_cast<uint64_t>(state_->chip.page_programs());
    s.sectors_erased = state_->chip.erased_sectors().size();
    return s;
}

std::vector<FlashShift> FlashModel::shift_log() const {
    return state_->log.entries();
}

bool FlashModel::silent() const {
    std::lock_guard lock(state_->mu);
    return state_->silent;
}

}  // namespace boardsim

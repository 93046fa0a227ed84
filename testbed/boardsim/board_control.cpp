/*
 * Gives the control registers their live behaviour through read and write hooks on the register
 * bus. The constructor installs the hooks; after that, bus accesses arrive in them while the
 * setters change what they answer. Both sides meet in the state guarded by mu_, so a new setting
 * counts from the next access. The hooks capture this, so the object must stay alive as long as
 * the bus can call them.
 */
#include "board_control.h"

namespace boardsim {

namespace {

// Bit numbers, not masks. A change of any other bit leaves no edge in the log.
constexpr unsigned kLoggedBits[] = {kDboardSyncBit, kDboardResetbBit, kDboardPa1Bit, kDboardPa2Bit};
constexpr uint32_t kFailedRead = 0xFFFFFFFF;

}  // namespace

std::string identifier_text(IdentifierPreset preset) {
    // The board name sits at bytes 13 to 23.
    switch (preset) {
        case IdentifierPreset::Vetl:
            return "rru boardsim tarvo vetl  simulated board";
        case IdentifierPreset::Melko:
            return kDefaultIdentifier;
        case IdentifierPreset::ShortName:
            // The NUL is added as a single char, because a literal converted to std::string would
            // end at an embedded NUL and lose the text behind it.
            return std::string("rru boardsim tarvo vetl") + '\0' + "hidden";
        case IdentifierPreset::NoNul:
            return std::string(kIdentifierBytes, 'x');
    }
    // Reached only for a value that is none of the enumerators.
    return kDefaultIdentifier;
}

BoardControl::BoardControl(RegisterBus &bus) : bus_(bus), start_(std::chrono::steady_clock::now()) {
    // The bus clock at 100 MHz, the radio clock at 122.88 MHz, the LVDS clock at 245.76 MHz.
    const std::pair<uint32_t, double> clocks[] = {
        {kRegBusClkCount, 100e6}, {kRegBusRdoCount, 122.88e6}, {kRegLvdsCount, 245.76e6}};
    for (const auto &[addr, hz] : clocks) {
        // Step 0 makes the counter run by wall time until set_counter says otherwise. The entry
        // has to exist before a read arrives, since read_counter looks it up with at().
        counters_[addr] = Counter{{0, hz, 0}, start_, 0};
        bus_.set_read_hook(addr, [this](uint32_t a, uint32_t) { return read_counter(a); });
    }
    HookedRegisters &regs = bus_.registers();
    regs.set_default(kRegEcnocInfo, kEcnocInfoValue);
    regs.set_default(kRegTimeBasePeriod, static_cast<uint32_t>(kTimeBasePeriodValue));
    // The 64-bit period is split with the low word first: 0x0000000800000000 puts 0 at the base
    // address and 8 at + 4.
    regs.set_default(kRegTimeBasePeriod + 4, static_cast<uint32_t>(kTimeBasePeriodValue >> 32));
    bus_.set_read_hook(kRegDboardCtrl, [this](uint32_t, uint32_t v) { return read_dboard(v); });
    bus_.set_write_hook(kRegDboardCtrl, [this](uint32_t, uint32_t v) { write_dboard(v); });
    bus_.set_read_hook(kRegLvdsCtrlStatus, [this](uint32_t, uint32_t v) {
        std::lock_guard lock(mu_);
        return v | lvds_status_;
    });
    bus_.set_read_hook(kRegCdcmCtrlStatus, [this](uint32_t, uint32_t v) {
        std::lock_guard lock(mu_);
        return v | cdcm_status_;
    });
    // The high word of TIME_NOW is latched by the read of its low word.
    bus_.set_read_hook(kRegTimeNow, [this](uint32_t, uint32_t) {
        // Readers must take the low word first. Without the latch, a low word of 0xFFFFFFFF
        // followed by a high word that has just gone up by one would give a time 2^32 ticks too
        // late. Until the first low read, the high word reads 0.
        const uint64_t t = time_now();
        std::lock_guard lock(mu_);
        time_high_latch_ = static_cast<uint32_t>(t >> 32);
        return static_cast<uint32_t>(t);
    });
    bus_.set_read_hook(kRegTimeNow + 4, [this](uint32_t, uint32_t) {
        std::lock_guard lock(mu_);
        return time_high_latch_;
    });
}

void BoardControl::set_identifier(IdentifierPreset preset) {
    bus_.set_identifier(identifier_text(preset));
}

void BoardControl::set_counter(uint32_t addr, const CounterSetting &setting) {
    std::lock_guard lock(mu_);
    // An address that is not one of the three counters makes at() throw std::out_of_range.
    // Replacing the whole entry also restarts the read count and the time origin, so counting
    // begins again from setting.start.
    counters_.at(addr) = Counter{setting, std::chrono::steady_clock::now(), 0};
}

uint32_t BoardControl::read_counter(uint32_t addr) {
    std::lock_guard lock(mu_);
    Counter &c = counters_.at(addr);
    const uint64_t n = c.reads++;
    // With start 100 and step 10, successive reads give 100, 110 and 120, however much time
    // passes.
    if (c.setting.step != 0) {
        return static_cast<uint32_t>(c.setting.start + n * c.setting.step);
    }
    const std::chrono::duration<double> since = std::chrono::steady_clock::now() - c.origin;
    // Half a second at 100 MHz adds 50000000. The cast keeps the low 32 bits, so at that rate the
    // counter wraps after about 43 seconds.
    return static_cast<uint32_t>(c.setting.start +
                                 static_cast<uint64_t>(since.count() * c.setting.rate_hz));
}

void BoardControl::set_dboard_power_on(uint32_t value) {
    bus_.registers().set_default(kRegDboardCtrl, value);
    std::lock_guard lock(mu_);
    // Moves the comparison value along without logging an edge or calling the RESETB hook; the
    // next write is compared with this value.
    dboard_last_ = value;
}

void BoardControl::fail_dboard_reads(uint32_t count, uint32_t skip) {
    std::lock_guard lock(mu_);
    dboard_fail_count_ = count;
    dboard_fail_skip_ = skip;
}

uint32_t BoardControl::dboard() const {
    return bus_.peek(kRegDboardCtrl);
}

uint32_t BoardControl::read_dboard(uint32_t stored) {
    std::lock_guard lock(mu_);
    // With count 2 and skip 1, the reads give the stored value, two failures, and then the stored
    // value again. A skip without a count has no effect.
    if (dboard_fail_count_ == 0) {
        return stored;
    }
    if (dboard_fail_skip_ > 0) {
        --dboard_fail_skip_;
        return stored;
    }
    --dboard_fail_count_;
    return kFailedRead;
}

void BoardControl::write_dboard(uint32_t value) {
    std::shared_ptr<std::function<void(bool)>> hook;
    bool resetb_changed = false;
    {
        std::lock_guard lock(mu_);
        // A last value of 0 and a new value of 0x100 differ in bit 8 alone: one edge is logged and
        // the hook is called with true. Edges from one write share one time stamp.
        const uint32_t changed = dboard_last_ ^ value;
        const auto now = std::chrono::steady_clock::now();
        for (unsigned bit : kLoggedBits) {
            if ((changed >> bit) & 1u) {
                edges_.push_back({bit, ((value >> bit) & 1u) != 0, now});
            }
        }
        resetb_changed = ((changed >> kDboardResetbBit) & 1u) != 0;
        dboard_last_ = value;
        // The shared pointer is copied under the lock and called after its release. The hook can
        // therefore call back into this object without deadlock, and replacing it meanwhile does
        // not destroy the function being run.
        hook = resetb_hook_;
    }
    if (resetb_changed && hook) {
        (*hook)(((value >> kDboardResetbBit) & 1u) != 0);
    }
}

std::vector<LineEdge> BoardControl::dboard_edges() const {
    std::lock_guard lock(mu_);
    return edges_;
}

void BoardControl::clear_dboard_edges() {
    std::lock_guard lock(mu_);
    edges_.clear();
}

void BoardControl::on_resetb(std::function<void(bool held)> hook) {
    std::lock_guard lock(mu_);
    // An empty function removes the hook. A write already past its locked part may still call the
    // old one after this returns.
    resetb_hook_ = hook ? std::make_shared<std::function<void(bool)>>(std::move(hook)) : nullptr;
}

void BoardControl::set_lvds_status(uint32_t bits) {
    std::lock_guard lock(mu_);
    lvds_status_ = bits;
}

void BoardControl::set_cdcm_status(uint32_t bits) {
    std::lock_guard lock(mu_);
    cdcm_status_ = bits;
}

// Needs no lock, because start_ is const. Two seconds after the start it gives 250000000.
uint64_t BoardControl::time_now() const {
    const std::chrono::duration<double> since = std::chrono::steady_clock::now() - start_;
    return static_cast<uint64_t>(since.count() * kBoardClockHz);
}

}  // namespace boardsim

// The SPI flash programming procedure that the PCIe flash calls and the Etherbone flash calls
// share: the probe of the chip select, the erase, and program and verify with retries.
//
// A `Bus` gives the transport's steps:
//   uint32_t readl(uint32_t addr);  void writel(uint32_t addr, uint32_t val);
//   bool shift(int32_t tx_len, uint64_t tx_word, uint64_t *rx);  // inside the current frame;
//                                                                 // false: the shift failed
// Internal to the driver library.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace spi_flash {

constexpr uint32_t kChipSelectRegister = 0x2000;  // 0 selects the flash, 1 releases it
constexpr uint8_t kWriteEnable = 0x06;
constexpr uint8_t kWriteDisable = 0x04;
constexpr uint8_t kReadStatus = 0x05;  // status bit 0: write in progress
constexpr uint8_t kEraseSector = 0xD8;
constexpr uint8_t kProgram = 0x02;
constexpr uint8_t kRead = 0x03;
constexpr uint32_t kEraseBlock = 65536;
constexpr uint64_t kFlashBytes = uint64_t{1} << 24;  // the whole 24-bit address space
constexpr uint8_t kNoByte = 0xFF;  // a read that reaches no flash byte (an idle data line)
constexpr uint32_t kPage = 256;
constexpr int kMaxRetries = 16;

// Results of a write.
constexpr int32_t kWritten = 0;
constexpr int32_t kNotWritten = 1;    // a unit still does not verify after its retries
constexpr int32_t kFailed = -10;      // a shift failed, or the flash stayed busy too long
constexpr int32_t kOutOfRange = -22;  // the range runs past the end of the flash

// Whether [base, base + size) lies inside the flash. A range past its end would wrap to
// address 0, the boot sector.
constexpr bool within_flash(uint64_t base, uint64_t size) {
    return base + size <= kFlashBytes;
}

// Whether a single-byte read may go to addr; an address above 24 bits would reach the byte at
// its low 24 bits instead, so it is refused with a line.
inline bool readable(uint32_t addr) {
    if (within_flash(addr, 1)) {
        return true;
    }
    printf("flash address %08x is beyond the 24-bit flash\n", static_cast<unsigned>(addr));
    return false;
}

// Transmit word of a command byte and a 24-bit address (bits 8-31).
constexpr uint32_t address_word(uint32_t addr) {
    return (addr & 0xFFFFFF) << 8;
}

constexpr uint64_t command_word(uint8_t cmd, uint32_t low = 0) {
    return uint64_t{cmd} << 32 | low;
}

// Progress reports to the caller's printf-style callback, when there is one.
template <class Callback>
class Progress {
  public:
    Progress(Callback cb, void *opaque) : cb_(cb), opaque_(opaque) {}
    template <typename... Args>
    void report(const char *format, Args... args) const {
        if (cb_ != nullptr) {
            cb_(opaque_, format, args...);
        }
    }

  private:
    Callback cb_;
    void *opaque_;
};

// How long a busy flash is waited for, in milliseconds; 0 waits without limit.
struct BusyLimits {
    long erase_ms = 0;
    long program_ms = 0;
};

inline long monotonic_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

template <class Bus, class Callback>
class Procedure {
  public:
    Procedure(Bus &bus, Callback cb, void *opaque, BusyLimits limits)
        : bus_(bus), progress_(cb, opaque), limits_(limits) {}

    // Erases every 64 KiB sector that [base, base + size) touches, programs the size bytes of
    // buf at base and verifies each program unit. `read_id_first` reads the identifier (command
    // 0, result unused) before the erase, as the Etherbone procedure does. A range that runs
    // past the end of the flash is refused before anything is sent.
    int32_t write(const uint8_t *buf, uint32_t base, uint32_t size, bool read_id_first) {
        if (!within_flash(base, size)) {
            printf("flash range @%08x of %u bytes runs past the end of the flash\n",
                   static_cast<unsigned>(base), static_cast<unsigned>(size));
            return kOutOfRange;
        }
        const uint32_t unit = probe_program_unit();
        printf("flash_program_size: %d\n", static_cast<int>(unit));
        uint64_t id = 0;
        if (read_id_first && !framed(32, command_word(0), &id)) {
            return failed_shift(base);
        }
        if (!command(kWriteEnable)) {
            return failed_shift(base);
        }
        if (const int32_t rc = erase_range(base, size); rc != kWritten) {
            return rc;
        }
        progress_.report("\n");
        if (!command(kWriteDisable)) {
            return failed_shift(base);
        }
        if (const int32_t rc = program_range(unit, buf, base, size); rc != kWritten) {
            return rc;
        }
        progress_.report("\n");
        return kWritten;
    }

  private:
    void select(bool selected) { bus_.writel(kChipSelectRegister, selected ? 0 : 1); }

    bool framed(int32_t tx_len, uint64_t word, uint64_t *rx) {
        select(true);
        const bool ok = bus_.shift(tx_len, word, rx);
        select(false);
        return ok;
    }

    bool command(uint8_t cmd) {
        uint64_t rx;
        return framed(8, command_word(cmd), &rx);
    }

    int32_t failed_shift(uint32_t addr) {
        printf("flash shift failed @%08x\n", static_cast<unsigned>(addr));
        return kFailed;
    }

    // Status reads until the write-in-progress bit is clear. A status read that fails counts
    // as busy; with a limit, a flash still busy after it fails the write.
    int32_t wait_until_ready(useconds_t pause_us, long limit_ms, uint32_t addr) {
        const long start = limit_ms > 0 ? monotonic_ms() : 0;
        for (;;) {
            uint64_t status = 1;
            if (framed(16, command_word(kReadStatus), &status) && (status & 1) == 0) {
                return kWritten;
            }
            if (limit_ms > 0 && monotonic_ms() - start > limit_ms) {
                printf("flash still busy after %ld ms @%08x\n", limit_ms,
                       static_cast<unsigned>(addr));
                return kFailed;
            }
            usleep(pause_us);
        }
    }

    // Whole pages when software drives the chip select (it reads back what was written),
    // otherwise single bytes, each shift being its own transaction.
    uint32_t probe_program_unit() {
        bus_.writel(kChipSelectRegister, 0);
        const uint32_t low = bus_.readl(kChipSelectRegister);
        bus_.writel(kChipSelectRegister, 1);
        const uint32_t high = bus_.readl(kChipSelectRegister);
        return ((low & 1) == 0 && (high & 1) == 1) ? kPage : 1;
    }

    // Every sector that [base, base + size) touches, so that none of the range stays unerased.
    int32_t erase_range(uint32_t base, uint32_t size) {
        if (size == 0) {
            return kWritten;
        }
        const uint64_t first = base / kEraseBlock * kEraseBlock;
        const uint64_t end = (uint64_t{base} + size + kEraseBlock - 1) / kEraseBlock * kEraseBlock;
        for (uint64_t a = first; a < end; a += kEraseBlock) {
            const uint32_t addr = static_cast<uint32_t>(a);
            progress_.report("Erasing @%08x\r", static_cast<unsigned>(addr));
            uint64_t rx;
            if (!command(kWriteEnable) ||
                !framed(32, command_word(kEraseSector, address_word(addr)), &rx)) {
                return failed_shift(addr);
            }
            if (const int32_t rc = wait_until_ready(1000, limits_.erase_ms, addr); rc != 0) {
                return rc;
            }
        }
        return kWritten;
    }

    // A page program never crosses a page boundary (the flash would wrap within the page) and
    // never runs past the end of the caller's data.
    static uint32_t unit_length(uint32_t unit, uint32_t addr, uint32_t left) {
        if (unit == 1) {
            return 1;
        }
        return std::min(kPage - addr % kPage, left);
    }

    bool program_unit(uint32_t unit, uint32_t addr, const uint8_t *data, uint32_t n) {
        uint64_t rx;
        if (unit == 1) {
            return framed(40, command_word(kProgram, address_word(addr) | data[0]), &rx);
        }
        select(true);
        bool ok = bus_.shift(32, command_word(kProgram, address_word(addr)), &rx);
        for (uint32_t i = 0; ok && i < n; ++i) {
            ok = bus_.shift(8, command_word(data[i]), &rx);
        }
        select(false);
        return ok;
    }

    // 1: the unit reads back as written; 0: it does not; -1: a shift failed.
    int unit_verifies(uint32_t unit, uint32_t addr, const uint8_t *data, uint32_t n) {
        uint64_t rx = 0;
        if (unit == 1) {
            if (!framed(40, command_word(kRead, address_word(addr)), &rx)) {
                return -1;
            }
            return static_cast<uint8_t>(rx) == data[0] ? 1 : 0;
        }
        select(true);
        bool ok = bus_.shift(32, command_word(kRead, address_word(addr)), &rx);
        bool same = true;
        for (uint32_t i = 0; ok && i < n; ++i) {
            ok = bus_.shift(8, 0, &rx);
            same = (static_cast<uint8_t>(rx) == data[i]) && same;
        }
        select(false);
        return ok ? (same ? 1 : 0) : -1;
    }

    int32_t program_range(uint32_t unit, const uint8_t *buf, uint32_t base, uint32_t size) {
        uint32_t written = 0;
        uint64_t next_report = 0;  // "Writing" once per 64 KiB of data
        int retries = 0;
        while (written < size) {
            const uint32_t addr = base + written;
            if (written >= next_report) {
                progress_.report("Writing @%08x\r", static_cast<unsigned>(addr));
                next_report = (uint64_t{written} / kEraseBlock + 1) * kEraseBlock;
            }
            const uint32_t n = unit_length(unit, addr, size - written);
            if (const int32_t rc = wait_until_ready(100, limits_.program_ms, addr); rc != 0) {
                return rc;
            }
            if (!command(kWriteEnable) || !program_unit(unit, addr, buf + written, n) ||
                !command(kWriteDisable)) {
                return failed_shift(addr);
            }
            if (const int32_t rc = wait_until_ready(100, limits_.program_ms, addr); rc != 0) {
                return rc;
            }
            const int verified = unit_verifies(unit, addr, buf + written, n);
            if (verified < 0) {
                return failed_shift(addr);
            }
            if (verified == 1) {
                retries = 0;
                written += n;
            } else if (++retries > kMaxRetries) {
                puts("Not able to write page");
                return kNotWritten;
            }
        }
        return kWritten;
    }

    Bus &bus_;
    const Progress<Callback> progress_;
    const BusyLimits limits_;
};

}  // namespace spi_flash

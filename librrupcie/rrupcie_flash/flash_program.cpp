// Programming the SPI flash: erase, program and verify a range.
#include <stdio.h>
#include <unistd.h>

#include <algorithm>

#include "flash_shift.h"
#include "rrupcie_flash.h"

namespace {

using namespace rrupcie::flash;

constexpr useconds_t kErasePollPauseUs = 1000;
constexpr useconds_t kProgramPollPauseUs = 100;
constexpr int kMaxRetries = 16;

class Progress {
  public:
    Progress(rrupcie_flash_progress_cb cb, void *opaque) : cb_(cb), opaque_(opaque) {}
    template <typename... Args>
    void report(const char *format, Args... args) const {
        if (cb_ != nullptr) {
            cb_(opaque_, format, args...);
        }
    }

  private:
    rrupcie_flash_progress_cb cb_;
    void *opaque_;
};

void command(int fd, uint8_t cmd) {
    flash_spi(fd, 8, cmd, 0);
}

void wait_until_ready(int fd, useconds_t pause_us) {
    while (flash_spi(fd, 16, kReadStatus, 0) & 1) {
        usleep(pause_us);
    }
}

// Whole pages when software drives the chip select (it reads back what was written),
// otherwise single bytes, each shift being its own transaction.
uint32_t probe_program_unit(int fd) {
    rrupcie_writel(fd, kChipSelectRegister, 0);
    const uint32_t low = rrupcie_readl(fd, kChipSelectRegister);
    rrupcie_writel(fd, kChipSelectRegister, 1);
    const uint32_t high = rrupcie_readl(fd, kChipSelectRegister);
    return ((low & 1) == 0 && (high & 1) == 1) ? kPage : 1;
}

// Every sector that [base, base + size) touches.
void erase_range(int fd, uint32_t base, uint32_t size, const Progress &progress) {
    if (size == 0) {
        return;
    }
    const uint64_t first = base / kEraseBlock * kEraseBlock;
    const uint64_t end = (uint64_t{base} + size + kEraseBlock - 1) / kEraseBlock * kEraseBlock;
    for (uint64_t addr = first; addr < end; addr += kEraseBlock) {
        progress.report("Erasing @%08x\r", static_cast<unsigned>(addr));
        command(fd, kWriteEnable);
        flash_spi(fd, 32, kEraseSector, address_word(static_cast<uint32_t>(addr)));
        wait_until_ready(fd, kErasePollPauseUs);
    }
}

// A page program never crosses a page boundary (the flash would wrap within the page) and
// never runs past the end of the caller's data.
uint32_t unit_length(uint32_t unit, uint32_t addr, uint32_t left) {
    if (unit == 1) {
        return 1;
    }
    return std::min(kPage - addr % kPage, left);
}

void program_unit(int fd, uint32_t unit, uint32_t addr, const uint8_t *data, uint32_t n) {
    if (unit == 1) {
        flash_spi(fd, 40, kProgram, address_word(addr) | data[0]);
        return;
    }
    select_chip(fd, true);
    shift(fd, 32, uint64_t{kProgram} << 32 | address_word(addr));
    for (uint32_t i = 0; i < n; ++i) {
        shift_byte(fd, data[i]);
    }
    select_chip(fd, false);
}

bool unit_verifies(int fd, uint32_t unit, uint32_t addr, const uint8_t *data, uint32_t n) {
    if (unit == 1) {
        return rrupcie_flash_read(fd, addr) == data[0];
    }
    select_chip(fd, true);
    shift(fd, 32, uint64_t{kRead} << 32 | address_word(addr));
    bool same = true;
    for (uint32_t i = 0; i < n; ++i) {
        same = (shift_byte(fd, 0) == data[i]) && same;
    }
    select_chip(fd, false);
    return same;
}

int32_t program_range(int fd, uint32_t unit, const uint8_t *buf, uint32_t base, uint32_t size,
                      const Progress &progress) {
    uint32_t written = 0;
    uint64_t next_report = 0;  // "Writing" once per 64 KiB of data
    int retries = 0;
    while (written < size) {
        const uint32_t addr = base + written;
        if (written >= next_report) {
            progress.report("Writing @%08x\r", static_cast<unsigned>(addr));
            next_report = (uint64_t{written} / kEraseBlock + 1) * kEraseBlock;
        }
        const uint32_t n = unit_length(unit, addr, size - written);
        wait_until_ready(fd, kProgramPollPauseUs);
        command(fd, kWriteEnable);
        program_unit(fd, unit, addr, buf + written, n);
        command(fd, kWriteDisable);
        wait_until_ready(fd, kProgramPollPauseUs);
        if (unit_verifies(fd, unit, addr, buf + written, n)) {
            retries = 0;
            written += n;
        } else if (++retries > kMaxRetries) {
            puts("Not able to write page");
            return 1;
        }
    }
    return 0;
}

}  // namespace

extern "C" int32_t rrupcie_flash_write(int fd, const uint8_t *buf, uint32_t base, uint32_t size,
                                       rrupcie_flash_progress_cb progress_cb, void *opaque) {
    const Progress progress(progress_cb, opaque);
    const uint32_t unit = probe_program_unit(fd);
    printf("flash_program_size: %d\n", static_cast<int>(unit));
    command(fd, kWriteEnable);
    erase_range(fd, base, size, progress);
    progress.report("\n");
    command(fd, kWriteDisable);
    if (program_range(fd, unit, buf, base, size, progress) != 0) {
        return 1;
    }
    progress.report("\n");
    return 0;
}

// Programming the SPI flash: erase, program and verify a range.
#include "flash_shift.h"
#include "rrupcie_flash.h"

namespace {

// The PCIe device as the programming procedure's bus: a failed request ends the process, so
// every shift that returns has succeeded.
struct PcieBus {
    int fd;
    uint32_t readl(uint32_t addr) const { return rrupcie_readl(fd, addr); }
    void writel(uint32_t addr, uint32_t val) const { rrupcie_writel(fd, addr, val); }
    bool shift(int32_t tx_len, uint64_t tx_word, uint64_t *rx) const {
        *rx = rrupcie::flash::shift(fd, tx_len, tx_word);
        return true;
    }
};

}  // namespace

extern "C" int32_t rrupcie_flash_write(int fd, const uint8_t *buf, uint32_t base, uint32_t size,
                                       rrupcie_flash_progress_cb progress_cb, void *opaque) {
    PcieBus bus{fd};
    // The status polls have no time limit here.
    spi_flash::Procedure procedure(bus, progress_cb, opaque, spi_flash::BusyLimits{});
    return procedure.write(buf, base, size, false);
}

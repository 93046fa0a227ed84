// Programming the SPI flash over Etherbone: the shared procedure with busy waits bounded in
// time, since each status read is a round trip that may never come back.
#include "ecpri_driver.h"
#include "flash_shift.h"
#include "libsdrtarvo/argument_check.h"
#include "spi_flash_procedure.h"

namespace {

constexpr spi_flash::BusyLimits kBusyLimits{3000, 500};
constexpr int kNullArgument = -22;

struct EtherboneBus {
    xports_st *x;
    uint32_t readl(uint32_t addr) const { return mboardaxil_readl(x, addr); }
    void writel(uint32_t addr, uint32_t val) const { mboardaxil_writel(x, addr, val); }
    bool shift(int32_t tx_len, uint64_t tx_word, uint64_t *rx) const {
        etherbone_ioctl_flash m{tx_len, tx_word, 0};
        const bool ok = etherbone_flash_spi(x, &m) == 0;
        *rx = m.rx_data;
        return ok;
    }
};

}  // namespace

extern "C" int etherbone_flash_write(xports_st *ctr_xports, const uint8_t *buf, uint32_t base,
                                     uint32_t size, etherbone_flash_progress_cb progress_cb,
                                     void *opaque) {
    if (!sdr::given(ctr_xports, __func__, "ctr_xports") ||
        !sdr::buffer_given(buf, size, __func__, "buf")) {
        return kNullArgument;
    }
    EtherboneBus bus{ctr_xports};
    spi_flash::Procedure procedure(bus, progress_cb, opaque, kBusyLimits);
    return procedure.write(buf, base, size, true);
}

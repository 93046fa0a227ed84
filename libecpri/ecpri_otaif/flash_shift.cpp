// Flash shifts through the board's shift registers, and the single-shift flash calls.
#include "flash_shift.h"

#include <stdio.h>
#include <time.h>

#include "ecpri_driver.h"
#include "spi_flash_procedure.h"
#include "ecpri_trnpif/etherbone_read.h"
#include "libsdrtarvo/argument_check.h"

namespace {

constexpr int kMinBits = 8;
constexpr int kMaxBits = 40;
constexpr int kDonePolls = 100000;
constexpr long kDoneLimitMs = 100;  // a transport that stops answering ends the wait sooner
constexpr uint32_t kReadFailed = ecpri::kEtherboneReadFailed;
constexpr uint64_t kFailedShift = ~uint64_t{0};

void pause_us(long us) {
    const timespec ts{0, us * 1000};
    nanosleep(&ts, nullptr);
}

// Polls the done bit; a failed read (all ones) is a lost transport, not a done shift.
bool shift_done(xports_st *x) {
    const long start = spi_flash::monotonic_ms();
    for (int i = 0; i < kDonePolls; ++i) {
        const uint32_t done = mboardaxil_readl(x, EBOTA_REG_SHIFT_DONE);
        if (done == kReadFailed) {
            return false;
        }
        if ((done & 1) != 0) {
            return true;
        }
        if (spi_flash::monotonic_ms() - start > kDoneLimitMs) {
            return false;
        }
        pause_us(1);
    }
    return false;
}

}  // namespace

extern "C" {

int etherbone_flash_spi(xports_st *ctr_xports, etherbone_ioctl_flash *m) {
    if (m->tx_len < kMinBits || m->tx_len > kMaxBits) {
        return -22;
    }
    mboardaxil_writel(ctr_xports, EBOTA_REG_TX_HIGH, static_cast<uint32_t>(m->tx_data >> 32));
    mboardaxil_writel(ctr_xports, EBOTA_REG_TX_LOW, static_cast<uint32_t>(m->tx_data));
    mboardaxil_writel(ctr_xports, EBOTA_REG_SHIFT_START, static_cast<uint32_t>(m->tx_len) << 8 | 1);
    pause_us(16);
    if (!shift_done(ctr_xports)) {
        printf("etherbone flash shift of %d bits not done \n", m->tx_len);
        m->rx_data = kFailedShift;
        return -10;
    }
    const uint32_t high = mboardaxil_readl(ctr_xports, EBOTA_REG_RX_HIGH);
    const uint32_t low = mboardaxil_readl(ctr_xports, EBOTA_REG_RX_LOW);
    // At most 40 bits come in, so a high word above 0xFF is a failed read. (A failed read of
    // the low word cannot be told from 32 bits of ones.)
    if (high > 0xFF) {
        printf("etherbone flash shift result not read \n");
        m->rx_data = kFailedShift;
        return -10;
    }
    m->rx_data = uint64_t{high} << 32 | low;
    return 0;
}

uint64_t ebota_flash_spi(xports_st *ctr_xports, int tx_len, uint8_t cmd, uint32_t tx_data) {
    etherbone_ioctl_flash m{tx_len, spi_flash::command_word(cmd, tx_data), 0};
    mboardaxil_writel(ctr_xports, EBOTA_REG_CHIP_SELECT, 0);
    const int rc = etherbone_flash_spi(ctr_xports, &m);
    mboardaxil_writel(ctr_xports, EBOTA_REG_CHIP_SELECT, 1);
    return rc == 0 ? m.rx_data : kFailedShift;
}

uint32_t ebota_flash_read_id(xports_st *ctr_xports, uint32_t reg) {
    if (!sdr::given(ctr_xports, __func__, "ctr_xports")) {
        return static_cast<uint32_t>(kFailedShift & 0xFFFFFF);
    }
    return static_cast<uint32_t>(ebota_flash_spi(ctr_xports, 32, static_cast<uint8_t>(reg), 0) &
                                 0xFFFFFF);
}

uint8_t etherbone_flash_read(xports_st *ctr_xports, uint32_t addr) {
    if (!sdr::given(ctr_xports, __func__, "ctr_xports")) {
        return static_cast<uint8_t>(kFailedShift);
    }
    if (!spi_flash::readable(addr)) {
        return spi_flash::kNoByte;
    }
    return static_cast<uint8_t>(
        ebota_flash_spi(ctr_xports, 40, spi_flash::kRead, spi_flash::address_word(addr)));
}

int etherbone_flash_get_erase_block_size(xports_st *) {
    return static_cast<int>(spi_flash::kEraseBlock);
}

}  // extern "C"

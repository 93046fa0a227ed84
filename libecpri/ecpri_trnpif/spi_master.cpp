// The board's SPI master over Etherbone: one transfer of up to 8 bytes per call. The bytes
// to send fill the 64-bit shift word from its most significant byte down; the bytes received
// come back in its low end, the first of them the most significant.
#include <time.h>

#include <cstdio>

#include "ecpri_driver.h"
#include "ecpri_spi.h"
#include "spi_registers.h"
#include "ecpri_trnpif/etherbone_read.h"

namespace {

using spi_reg::kCtrl1;
using spi_reg::kCtrl2;
using spi_reg::kMiso0;
using spi_reg::kMiso1;

constexpr uint32_t kCtrl1Setup = 0x0000000A;
constexpr uint32_t kCtrl1Loopback = 1u << 16;
constexpr uint32_t kDoneBit = 1u << 28;
constexpr uint32_t kLsbFirstBit = 1u << 29;
constexpr uint32_t kPhase0Bit = 1u << 30;
constexpr uint32_t kPhase1Bit = 1u << 31;
constexpr unsigned kLengthShift = 20;
constexpr uint32_t kFailedRead = ecpri::kEtherboneReadFailed;

constexpr unsigned kMaxBytes = 8;
constexpr int kDonePolls = 16;
constexpr long kPollPauseNs = 1000000;
constexpr uint8_t kAd9361ChipSelect = 2;

constexpr int32_t kUnsupported = -1;
constexpr int32_t kNotDone = -19;

uint32_t control_word(const litespi_device &spi, unsigned bytes) {
    uint32_t w = spi.slave_select | (8u * bytes) << kLengthShift;
    if (spi.lsbnmsb == 1) {
        w |= kLsbFirstBit;
    }
    w |= spi.clk_pha == 1 ? kPhase1Bit : kPhase0Bit;
    return w;
}

void pause_between_polls() {
    const timespec ts{0, kPollPauseNs};
    nanosleep(&ts, nullptr);
}

// Polls the done bit. A control register read that failed (all ones, which has the done bit
// set) says nothing about the transfer: it fails the transfer at once.
int32_t wait_done(xports_st *x) {
    for (int poll = 0; poll < kDonePolls; ++poll) {
        const uint32_t ctrl1 = mboardaxil_readl(x, kCtrl1);
        if (ctrl1 == kFailedRead) {
            printf("spi transfer failed: ECSPI_CTRL1 read 0x%08x\n", ctrl1);
            return kNotDone;
        }
        if ((ctrl1 & kDoneBit) != 0) {
            return 0;
        }
        pause_between_polls();
    }
    return kNotDone;
}

uint64_t send_word(const uint8_t *data, unsigned n) {
    uint64_t word = 0;
    for (unsigned k = 0; k < n; ++k) {
        word |= static_cast<uint64_t>(data[k]) << (56 - 8 * k);
    }
    return word;
}

void store_received(uint64_t word, uint8_t *data, unsigned n) {
    for (unsigned k = 0; k < n; ++k) {
        data[k] = static_cast<uint8_t>(word >> (8 * (n - 1 - k)));
    }
}

// The board-level configuration of an AD9361 device: its driver object's control transport,
// its settings, chip select 2.
litespi_device board_device(const spi_device &spi) {
    litespi_device d{};
    d.dev.ctr_xports = &spi.dev.driver_channel_ptnr->ecpri_driver->ctr_xports;
    d.dev.device_id = spi.dev.device_id;
    d.id_no = spi.id_no;
    d.clk_pha = spi.clk_pha;
    d.clk_pol = spi.clk_pol;
    d.loopbacken = spi.loopbacken;
    d.lsbnmsb = spi.lsbnmsb;
    d.slave_select = kAd9361ChipSelect;
    return d;
}

}  // namespace

extern "C" {

int32_t mboard_axilite_spi_init(litespi_device *spi) {
    xports_st *x = spi->dev.ctr_xports;
    mboardaxil_writel(x, kCtrl1, spi->loopbacken == 1 ? kCtrl1Setup | kCtrl1Loopback : kCtrl1Setup);
    if (spi->clk_pol != 0) {
        return kUnsupported;
    }
    mboardaxil_writel(x, kCtrl2, control_word(*spi, kMaxBytes));
    return 0;
}

int32_t mboard_axilite_spi_read(litespi_device *spi, uint8_t *data, uint8_t bytes_number) {
    const unsigned n = bytes_number;
    if (n > kMaxBytes) {
        return kUnsupported;
    }
    const uint64_t word = send_word(data, n);
    xports_st *x = spi->dev.ctr_xports;
    mboardaxil_writel(x, kCtrl2, control_word(*spi, n));
    mboardaxil_writel(x, kMiso0, static_cast<uint32_t>(word));
    mboardaxil_writel(x, kMiso1, static_cast<uint32_t>(word >> 32));  // starts the transfer
    const int32_t result = wait_done(x);
    const uint64_t low = mboardaxil_readl(x, kMiso0);
    const uint64_t high = mboardaxil_readl(x, kMiso1);
    store_received(high << 32 | low, data, n);
    return result;
}

int32_t mboard_axilite_spi_write_then_read(litespi_device *spi, const uint8_t *txbuf, uint32_t n_tx,
                                           uint8_t *rxbuf, uint32_t n_rx) {
    // The sum in 64 bits: two large counts must not wrap below the limit.
    if (static_cast<uint64_t>(n_tx) + n_rx > kMaxBytes) {
        return kUnsupported;
    }
    uint8_t buf[kMaxBytes] = {};  // the filler bytes are 0
    for (uint32_t k = 0; k < n_tx; ++k) {
        buf[k] = txbuf[k];
    }
    const int32_t result = mboard_axilite_spi_read(spi, buf, static_cast<uint8_t>(n_tx + n_rx));
    if (result == 0) {
        for (uint32_t k = 0; k < n_rx; ++k) {
            rxbuf[k] = buf[n_tx + k];
        }
    }
    return result;
}

int32_t ecpri_spi_init(spi_device *spi, uint32_t device_id, uint8_t clk_pha, uint8_t clk_pol,
                       uint8_t loopbacken, uint8_t slaveselect, uint8_t lsbnmsb) {
    (void)device_id;
    (void)slaveselect;
    litespi_device d = board_device(*spi);
    d.clk_pha = clk_pha;
    d.clk_pol = clk_pol;
    d.loopbacken = loopbacken;
    d.lsbnmsb = lsbnmsb;
    return mboard_axilite_spi_init(&d);
}

int32_t ecpri_spi_read(spi_device *spi, uint8_t *data, uint8_t bytes_number) {
    litespi_device d = board_device(*spi);
    return mboard_axilite_spi_read(&d, data, bytes_number);
}

int32_t ecpri_spi_write_then_read(spi_device *spi, const uint8_t *txbuf, uint32_t n_tx,
                                  uint8_t *rxbuf, uint32_t n_rx) {
    litespi_device d = board_device(*spi);
    return mboard_axilite_spi_write_then_read(&d, txbuf, n_tx, rxbuf, n_rx);
}

}  // extern "C"

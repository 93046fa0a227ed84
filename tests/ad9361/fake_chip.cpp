/*
 * Provides the SPI, GPIO and delay hooks that the driver kit calls, all acting on one static Chip.
 * Tests set up its registers and failure switches, run the driver, then read the logs.
 */
#include "fake_chip.h"

#include "ad9361.h"

namespace fake_chip {

Chip &chip() {
    static Chip c;
    return c;
}

void reset(uint8_t product_id) {
    // Replaces the whole object, so logs, counters and switches go back to their defaults too.
    chip() = Chip{};
    chip().regs[0x37] = product_id;
    chip().regs[0x0E] = 128 + 35;
}

}  // namespace fake_chip

using fake_chip::chip;

extern "C" {

int32_t spi_write_then_read(spi_device *, const uint8_t *txbuf, uint32_t n_tx, uint8_t *rxbuf,
                            uint32_t n_rx) {
    fake_chip::Chip &c = chip();
    const uint16_t cmd = static_cast<uint16_t>(txbuf[0] << 8 | txbuf[1]);
    fake_chip::Transfer t{(cmd & 0x8000) != 0, ((cmd >> 12) & 7u) + 1, cmd & 0x3FFu,
                          std::vector<uint8_t>(txbuf, txbuf + n_tx), n_rx};
    // Logged before the status check, so failed transfers are counted as well.
    c.transfers.push_back(t);
    if (c.spi_status != 0) {
        return c.spi_status;
    }
    const unsigned data = t.write ? n_tx - 2 : n_rx;
    // A mismatched transfer is counted but still reports success; tests must check malformed.
    if (n_tx + n_rx > 8 || data != t.count || (t.write && n_rx != 0) || (!t.write && n_tx != 2)) {
        ++c.malformed;
        return 0;
    }
    for (unsigned k = 0; k < t.count; ++k) {
        uint8_t &reg = c.regs[(t.addr + k) & 0x3FF];
        if (t.write) {
            reg = txbuf[2 + k];
        } else {
            rxbuf[k] = reg;
        }
    }
    return 0;
}

bool gpio_is_valid(adctrl_device, int) {
    return chip().gpio_valid;
}

void gpio_set_value(adctrl_device, unsigned gpio, int value) {
    chip().gpio.push_back({gpio, value});
}

void mdelay(unsigned long msecs) {
    chip().delays_ms.push_back(msecs);
}

}  // extern "C"

// The transceiver driver's SPI hooks: transfers on the board's SPI master, chip select 2.
#include "ad9361_hooks.h"
#include "ecpri_driver.h"
#include "ecpri_spi.h"

extern "C" {

int32_t spi_init(spi_device *spi, uint32_t device_id, uint8_t clk_pha, uint8_t clk_pol) {
    return ecpri_spi_init(spi, device_id, clk_pha, clk_pol, spi->loopbacken, spi->slave_select,
                          spi->lsbnmsb);
}

int32_t spi_read(spi_device *spi, uint8_t *data, uint8_t bytes_number) {
    return ecpri_spi_read(spi, data, bytes_number);
}

int32_t spi_write_then_read(spi_device *spi, const uint8_t *txbuf, uint32_t n_tx, uint8_t *rxbuf,
                            uint32_t n_rx) {
    return ecpri_spi_write_then_read(spi, txbuf, n_tx, rxbuf, n_rx);
}

}  // extern "C"

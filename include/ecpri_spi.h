/* The board's SPI master: board-level transfers on any chip select, and the AD9361 transfers
 * (always chip select 2) on the transceiver driver's SPI device. Statuses: 0, -1 a transfer of
 * more than 8 bytes or an unsupported clock polarity, -19 no transfer done (done bit not seen
 * in 16 polls, or the control register not readable). */
#ifndef ECPRI_SPI_H
#define ECPRI_SPI_H

#include <stdint.h>

#include "ad9361_spi_device.h"
#include "ecpri_dev_type.h"
#include "ecpri_export.h"

typedef struct litectrl_device {
    xports_st *ctr_xports;
    uint32_t device_id;
} litectrl_device;

typedef struct litespi_device {
    litectrl_device dev;
    uint8_t id_no;
    uint8_t clk_pha;
    uint8_t clk_pol;
    uint8_t loopbacken;
    uint8_t lsbnmsb;
    uint8_t slave_select;
} litespi_device;

ECPRI_EXTERN_C_BEGIN

ECPRI_API int32_t mboard_axilite_spi_init(litespi_device *spi);
ECPRI_API int32_t mboard_axilite_spi_read(litespi_device *spi, uint8_t *data, uint8_t bytes_number);
ECPRI_API int32_t mboard_axilite_spi_write_then_read(litespi_device *spi, const uint8_t *txbuf,
                                                     uint32_t n_tx, uint8_t *rxbuf, uint32_t n_rx);

ECPRI_API int32_t ecpri_spi_init(spi_device *spi, uint32_t device_id, uint8_t clk_pha,
                                 uint8_t clk_pol, uint8_t loopbacken, uint8_t slaveselect,
                                 uint8_t lsbnmsb);
ECPRI_API int32_t ecpri_spi_read(spi_device *spi, uint8_t *data, uint8_t bytes_number);
ECPRI_API int32_t ecpri_spi_write_then_read(spi_device *spi, const uint8_t *txbuf, uint32_t n_tx,
                                            uint8_t *rxbuf, uint32_t n_rx);

ECPRI_EXTERN_C_END

#endif

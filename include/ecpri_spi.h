/* The board's SPI master over Etherbone: board-level transfers on any chip select
 * (mboard_axilite_spi_*) and the AD9361 transfers on the transceiver driver's SPI device,
 * always on chip select 2 (ecpri_spi_*). One transfer moves at most 8 bytes.
 *
 * Statuses: 0 success; -1 more than 8 bytes, or a clock polarity other than 0 at set-up;
 * -19 the transfer was not seen done: the done bit stayed clear for 16 polls, or the control
 * register could not be read (the failed-read value 0xFFFFFFFF).
 *
 * No lock is taken: transfers must not overlap each other or any other Etherbone use of the
 * same control transport. */
#ifndef ECPRI_SPI_H
#define ECPRI_SPI_H

#include <stdint.h>

#include "ad9361_spi_device.h"
#include "ecpri_dev_type.h"
#include "ecpri_export.h"

/* The board control device: the Etherbone control transport of every register access. */
typedef struct litectrl_device {
    xports_st *ctr_xports;
    uint32_t device_id; /* carried, not used */
} litectrl_device;

/* One configuration of the SPI master. */
typedef struct litespi_device {
    litectrl_device dev;
    uint8_t id_no;        /* carried, not used */
    uint8_t clk_pha;      /* 1: phase 1, other values phase 0 */
    uint8_t clk_pol;      /* only 0 is supported */
    uint8_t loopbacken;   /* 1: the core loops MOSI back to MISO (set at set-up) */
    uint8_t lsbnmsb;      /* 1: least significant bit first */
    uint8_t slave_select; /* chip select written to the core */
} litespi_device;

ECPRI_EXTERN_C_BEGIN

ECPRI_API int32_t mboard_axilite_spi_init(litespi_device *spi);
/* One full-duplex transfer of bytes_number bytes: data holds the bytes to send and, on return,
 * the bytes received in the same positions (also after -19). */
ECPRI_API int32_t mboard_axilite_spi_read(litespi_device *spi, uint8_t *data, uint8_t bytes_number);
/* One transfer of n_tx bytes of txbuf and n_rx filler bytes; the bytes received during the
 * filler go to rxbuf, which a failed transfer leaves untouched. */
ECPRI_API int32_t mboard_axilite_spi_write_then_read(litespi_device *spi, const uint8_t *txbuf,
                                                     uint32_t n_tx, uint8_t *rxbuf, uint32_t n_rx);

/* The AD9361 forms: the control transport of the driver object that owns spi's channel, chip
 * select 2 whatever the record or slaveselect names; device_id and slaveselect are not used. */
ECPRI_API int32_t ecpri_spi_init(spi_device *spi, uint32_t device_id, uint8_t clk_pha,
                                 uint8_t clk_pol, uint8_t loopbacken, uint8_t slaveselect,
                                 uint8_t lsbnmsb);
ECPRI_API int32_t ecpri_spi_read(spi_device *spi, uint8_t *data, uint8_t bytes_number);
ECPRI_API int32_t ecpri_spi_write_then_read(spi_device *spi, const uint8_t *txbuf, uint32_t n_tx,
                                            uint8_t *rxbuf, uint32_t n_rx);

ECPRI_EXTERN_C_END

#endif

/* The AD9361 driver's SPI device and the control device handed to its platform hooks. The
 * SPI master's AD9361 calls reach the driver object through the device's channel. */
#ifndef AD9361_SPI_DEVICE_H
#define AD9361_SPI_DEVICE_H

#include <stdint.h>

struct channel_st;

/* Control device: the driver channel whose driver object's Etherbone control transport
 * carries every register access. */
typedef struct adctrl_device {
    struct channel_st *driver_channel_ptnr;
    uint32_t device_id; /* 0, not used by the hooks */
} adctrl_device;

/* One SPI configuration of the transceiver (its transfers always use chip select 2). */
typedef struct spi_device {
    adctrl_device dev;
    uint8_t clk_pha;
    uint8_t clk_pol;
    uint8_t loopbacken;
    uint8_t lsbnmsb;
    uint8_t slave_select;
    uint8_t id_no;
} spi_device;

#endif

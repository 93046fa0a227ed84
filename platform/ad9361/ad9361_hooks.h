/* Platform services the AD9361 driver calls by name: SPI transfers, the reset and sync lines,
 * delays and the FPGA ADC-core hooks. The board's platform layer defines them. */
#ifndef AD9361_HOOKS_H
#define AD9361_HOOKS_H

#include <stdbool.h>
#include <stdint.h>

#include "ad9361_spi_device.h"
#include "ecpri_export.h"

struct ad9361_rf_phy;

/* Records the ADC-core hooks are declared with; nothing fills or reads them. */
typedef struct axiadc_state {
    struct ad9361_rf_phy *phy;
    uint32_t pcore_version;
} axiadc_state;

typedef struct axiadc_chip_info {
    const char *name;
    int32_t num_channels;
} axiadc_chip_info;

ECPRI_EXTERN_C_BEGIN

/* SPI: 0 or the SPI master's negative status. */
ECPRI_API int32_t spi_init(spi_device *spi, uint32_t device_id, uint8_t clk_pha, uint8_t clk_pol);
ECPRI_API int32_t spi_read(spi_device *spi, uint8_t *data, uint8_t bytes_number);
ECPRI_API int32_t spi_write_then_read(spi_device *spi, const uint8_t *txbuf, uint32_t n_tx,
                                      uint8_t *rxbuf, uint32_t n_rx);

/* GPIO lines: 0 is the transceiver's RESETB, 1 its SYNC. */
ECPRI_API void gpio_init(adctrl_device *gpio_device, struct channel_st *driver_channel_ptnr);
ECPRI_API void gpio_direction(adctrl_device gpio_device, uint8_t pin, uint8_t direction);
ECPRI_API void gpio_data(adctrl_device gpio_device, uint8_t pin, uint8_t data);
ECPRI_API bool gpio_is_valid(adctrl_device gpio_device, int number);
ECPRI_API void gpio_set_value(adctrl_device gpio_device, unsigned gpio, int value);

/* Delays; a delay cut short by a signal resumes for the time left. */
ECPRI_API void udelay(unsigned long usecs);
ECPRI_API void mdelay(unsigned long msecs);
ECPRI_API unsigned long msleep_interruptible(unsigned int msecs);

/* FPGA ADC core: empty on this board. */
ECPRI_API void axiadc_init(struct ad9361_rf_phy *phy);
ECPRI_API int axiadc_post_setup(struct ad9361_rf_phy *phy);
ECPRI_API uint32_t axiadc_read(axiadc_state *st, uint32_t reg);
ECPRI_API void axiadc_write(axiadc_state *st, uint32_t reg, uint32_t val);
ECPRI_API int axiadc_set_pnsel(axiadc_state *st, int channel, uint32_t sel);
ECPRI_API void axiadc_idelay_set(axiadc_state *st, uint32_t lane, uint32_t val);

ECPRI_EXTERN_C_END

#endif

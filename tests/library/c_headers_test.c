/* The public headers compile as C and their records keep the declared field order. */
#include <stddef.h>
#include <stdio.h>

#include "ad9361_params.h"
#include "ecpri_cdcm.h"
#include "ecpri_driver.h"
#include "sdr_interface.h"
#include "ecpri_spi.h"
#include "timespec.h"
#include "zf_log.h"

/* Built as C, this fails at compile time when a public record loses its expected field order,
   array length or size, so a reordered or resized field is noticed before anything runs. The
   program itself only converts one time value there and back and prints the size of the driver
   record. */
_Static_assert(offsetof(ecpri_driver_st, driver_sig) == 0, "signature word first");
_Static_assert(offsetof(ecpri_driver_st, snk_xports) < offsetof(ecpri_driver_st, src_xports),
               "send transports before receive transports");
_Static_assert(offsetof(ecpri_driver_st, ctr_xports) < offsetof(ecpri_driver_st, block_node),
               "node last");
_Static_assert(offsetof(tx_channel_st, fc_source_setting) <
                   offsetof(tx_channel_st, fc_sink_setting),
               "TX half keeps source settings before sink settings");
_Static_assert(offsetof(rx_channel_st, fc_sink_setting) <
                   offsetof(rx_channel_st, fc_source_setting),
               "RX half keeps sink settings before source settings");
/* The null pointer is never followed, because sizeof only looks at the type; dividing the array's
   size by that of one element gives its length. */
_Static_assert(sizeof(((xports_st *)0)->buf_rds) / sizeof(void *) == 64, "64 receive buffers");
_Static_assert(sizeof(((regsdb_st *)0)->rtcs_reg) / sizeof(rtc_reg_st) == 20, "20 entries");
_Static_assert(sizeof(((Queue_ecpkt *)0)->name) == 64, "queue name of 64 characters");
_Static_assert(sizeof(((xports_st *)0)->etbseqnumber) == 2, "16-bit Etherbone counter");

/* With dev at offset 0, a pointer to the whole record and a pointer to dev hold the same address
   and can be converted into each other. */
_Static_assert(offsetof(litespi_device, dev) == 0, "control device first");
_Static_assert(offsetof(litespi_device, id_no) < offsetof(litespi_device, clk_pha) &&
                   offsetof(litespi_device, lsbnmsb) < offsetof(litespi_device, slave_select),
               "SPI settings in their order");
_Static_assert(offsetof(spi_device, clk_pha) < offsetof(spi_device, slave_select) &&
                   offsetof(spi_device, slave_select) < offsetof(spi_device, id_no),
               "the transceiver's SPI settings in their order");

_Static_assert(offsetof(SDRStartParams, sample_rate_num) < offsetof(SDRStartParams, rx_freq),
               "start parameters in the host's order");
_Static_assert(offsetof(SDRStartParams, rx_antenna) < offsetof(SDRStartParams, rf_port_count),
               "start parameters in the host's order");
_Static_assert(sizeof(((SDRStartParams *)0)->tx_gain) == 16 * sizeof(double), "16 gains");
/* Two 8-byte counts fill all 16 bytes, which leaves no room for padding or a further field. */
_Static_assert(sizeof(SDRStats) == 16, "two 64-bit counts");

_Static_assert(sizeof(((AD9361_RXFIRConfig *)0)->rx_coef) / sizeof(int16_t) == 128 &&
                   sizeof(((AD9361_TXFIRConfig *)0)->tx_coef) / sizeof(int16_t) == 128,
               "128 tap slots");
_Static_assert(offsetof(AD9361_InitParam, dev_sel) == 0, "chip selection first");

/* The board's transceiver parameters, as the library exports them. */
static int board_params_readable(void) {
    return default_init_param.reference_clk_rate == 40000000 &&
           default_init_param.gc_rx1_mode == 2 && rx_fir_config.rx_coef_size == 64 &&
           tx_fir_config.tx_gain == -6 && rx_fir_config.rx_coef[63] == rx_fir_config.rx_coef[0];
}

int main(void) {
    struct timespec a = timespec_from_ms(1500);
    if (timespec_to_ms(a) != 1500) {
        return 1;
    }
    if (!board_params_readable()) {
        return 1;
    }
    printf("ecpri_driver_st is %zu bytes\n", sizeof(ecpri_driver_st));
    return 0;
}

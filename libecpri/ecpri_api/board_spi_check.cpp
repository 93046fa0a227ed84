// The SPI master's loopback check of the bring-up: nothing is compared, the bytes are shown.
#include <cstdio>

#include "ecpri_spi.h"
#include "board_access.h"

namespace bringup {

void check_spi_master(ecpri_driver_st *drv) {
    spi_device spi{};
    spi.dev.driver_channel_ptnr = &drv->block_node.channel[0];
    spi.dev.device_id = 0;
    spi.id_no = 0;
    spi.clk_pha = 1;
    spi.clk_pol = 0;
    spi.loopbacken = 1;
    spi.lsbnmsb = 0;
    spi.slave_select = 0;
    puts("spi_init ");
    ecpri_spi_init(&spi, 0, 1, 0, 1, 0, 0);
    puts("spi_write_then_read ");
    const uint8_t tx[4] = {0xDE, 0xAD, 0xC0, 0xD3};
    uint8_t rx[4] = {};
    ecpri_spi_write_then_read(&spi, tx, 4, rx, 4);
    printf("spi_write_then_read returned %x %x %x %x \n", rx[0], rx[1], rx[2], rx[3]);
}

}  // namespace bringup

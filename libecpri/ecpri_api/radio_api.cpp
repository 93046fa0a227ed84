// Transceiver bring-up with the board's parameters and raw register access.
#include <cstdio>
#include <cstdlib>

#include "ad9361_params.h"
#include "ad9361_regs.h"
#include "ecpri_driver/transceiver_record.h"
#include "radio_phy.h"

namespace ecpri_radio {

// The call name serves only the message. Null comes back for a null node as well as for a missing
// transceiver, so callers must test the result.
ad9361_rf_phy *phy_of(block_node_st *node, const char *call) {
    if (node == nullptr || node->ad9361_phy == nullptr) {
        printf("%s : AD9361 not initialised\n", call);
        return nullptr;
    }
    return node->ad9361_phy;
}

}  // namespace ecpri_radio

namespace {

constexpr int32_t kNoMemory = -12;
constexpr int32_t kOutOfRange = -22;

// An address the command word can carry (0 to 0x3FF); a larger one would reach the register
// its low ten bits name, so it is refused with a line.
bool register_in_map(uint32_t addr, const char *call) {
    if (addr <= ad9361_map::kAddrMask) {
        return true;
    }
    printf("%s : register 0x%x out of range\n", call, addr);
    return false;
}

void fill_spi_device(spi_device &spi, block_node_st *node) {
    spi.dev.driver_channel_ptnr = &node->channel[0];
    spi.dev.device_id = 0;
    spi.clk_pha = 1;
    spi.clk_pol = 0;
    // Loopback is off and slave 1 selected, while the bring-up's loopback check uses slave 0 with
    // the same clock mode.
    spi.loopbacken = 0;
    spi.lsbnmsb = 0;
    spi.slave_select = 1;
    spi.id_no = 0;
}

}  // namespace

extern "C" {

int32_t ad9361_api_init(block_node_st *block_node_ptnr) {
    puts("ad9361_api_init start ");
    // A second initialisation replaces the state of the first one.
    ecpri::release_transceiver(*block_node_ptnr);
    auto *spi = static_cast<spi_device *>(zmalloc(sizeof(spi_device)));
    if (spi == nullptr) {
        return kNoMemory;
    }
    fill_spi_device(*spi, block_node_ptnr);
    spi_init(spi, 0, 1, 0);
    puts("ad9361_init start ");
    const int32_t ret = ad9361_init(&block_node_ptnr->ad9361_phy, &default_init_param, spi);
    puts("ad9361_init done ");
    if (ret != 0) {
        block_node_ptnr->ad9361_phy = nullptr;
        free(spi);
        return ret;
    }
    ecpri::remember_transceiver(*block_node_ptnr);
    ad9361_set_tx_fir_config(block_node_ptnr->ad9361_phy, tx_fir_config);
    ad9361_set_rx_fir_config(block_node_ptnr->ad9361_phy, rx_fir_config);
    puts("ad9361_api_init done ");
    return 0;
}

// A refused address reads as a failed read does: the low byte of the status.
void get_register(block_node_st *block_node_ptnr, uint32_t *addr, uint8_t *val) {
    ad9361_rf_phy *phy = ecpri_radio::phy_of(block_node_ptnr, "get_register");
    if (phy != nullptr) {
        const int32_t ret =
            register_in_map(*addr, "get_register") ? ad9361_spi_read(phy->spi, *addr) : kOutOfRange;
        *val = static_cast<uint8_t>(ret);
    }
}

void radio_set_register(block_node_st *block_node_ptnr, uint32_t addr, uint8_t val) {
    ad9361_rf_phy *phy = ecpri_radio::phy_of(block_node_ptnr, "radio_set_register");
    if (phy != nullptr && register_in_map(addr, "radio_set_register") &&
        ad9361_spi_write(phy->spi, addr, val) != 0) {
        puts("error in spi write ");
    }
}

}  // extern "C"

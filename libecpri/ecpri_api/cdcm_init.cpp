// Clock-chip set-up: the CDCM6208 behind chip select 1 of the SPI master, programmed with the
// board's fixed register set. The routine only reports: no read-back is compared.
#include <array>
#include <cstdio>

#include "clock_rate_report.h"
#include "ecpri_cdcm.h"
#include "ecpri_driver.h"
#include "ecpri_spi.h"
#include "ecpri_trnpif/spi_registers.h"

namespace {

constexpr uint32_t kCdcmCtrlStatus = 0x02000078;
constexpr uint32_t kSpiRegisters[] = {spi_reg::kCtrl1, spi_reg::kCtrl2, spi_reg::kMiso0,
                                      spi_reg::kMiso1};
constexpr const char *kSpiRegisterNames[] = {"ECSPI_CTRL1", "ECSPI_CTRL2", "ECSPI_MISO0",
                                             "ECSPI_MISO1"};

constexpr uint8_t kReadBit = 0x80;
constexpr uint16_t kRegisterSet[] = {0x0359, 0x007C, 0x047C, 0x08F4, 0x33AF, 0x0003, 0x0005,
                                     0x0101, 0x000E, 0x025B, 0x0086, 0x0000, 0x0003, 0x0020,
                                     0x0000, 0x0003, 0x0010, 0x0000, 0x0001, 0x0000, 0x0000};
constexpr uint16_t kReg3Bit6Clear = 0x08B4;
constexpr uint16_t kReg3 = 0x08F4;

litespi_device spi_config(xports_st *x, uint8_t chip_select, uint8_t clk_pha, uint8_t loopback) {
    litespi_device d{};
    d.dev.ctr_xports = x;
    d.clk_pha = clk_pha;
    d.clk_pol = 0;
    d.loopbacken = loopback;
    d.lsbnmsb = 0;
    d.slave_select = chip_select;
    return d;
}

// The routine's one transmit and one receive buffer, and its frames on the clock chip.
class ClockChip {
  public:
    explicit ClockChip(litespi_device spi) : spi_(spi) {}

    // Write frame: address high (bit 7 clear), address low, data high, data low.
    int32_t write(uint16_t reg, uint16_t value) {
        tx_ = {static_cast<uint8_t>(reg >> 8 & 0x7F), static_cast<uint8_t>(reg),
               static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
        return mboard_axilite_spi_write_then_read(&spi_, tx_.data(), 4, rx_.data(), 0);
    }
    // Read frame: the read bit and the address byte, then data high and data low.
    int32_t read(uint8_t reg) {
        tx_[0] = kReadBit;
        tx_[1] = reg;
        return mboard_axilite_spi_write_then_read(&spi_, tx_.data(), 2, rx_.data(), 2);
    }
    int32_t read_and_print(uint8_t reg, const char *format) {
        const int32_t result = read(reg);
        print_received(format);
        return result;
    }
    // The first four bytes of the receive buffer.
    void print_received(const char *format) const {
        printf(format, rx_[0], rx_[1], rx_[2], rx_[3]);
    }
    std::array<uint8_t, 8> &tx() { return tx_; }
    std::array<uint8_t, 8> &rx() { return rx_; }

  private:
    litespi_device spi_;
    std::array<uint8_t, 8> tx_{};
    std::array<uint8_t, 8> rx_{};
};

void print_cdcm_status(xports_st *x) {
    printf("CDCM Status 0x%08x\n", mboardaxil_readl(x, kCdcmCtrlStatus));
}

void print_spi_registers(xports_st *x) {
    for (size_t k = 0; k < std::size(kSpiRegisters); ++k) {
        printf("litespi %s 0x%08x\n", kSpiRegisterNames[k], mboardaxil_readl(x, kSpiRegisters[k]));
    }
}

// The SPI master in loopback on chip select 0: 4 bytes sent, 4 read back and printed.
void check_spi_loopback(xports_st *x, ClockChip &buffers) {
    litespi_device loopback = spi_config(x, 0, 1, 1);
    mboard_axilite_spi_init(&loopback);
    puts("mboard_axilite_spi_write_then_read test");
    buffers.tx() = {0xDE, 0xAD, 0xC0, 0xD3};
    mboard_axilite_spi_write_then_read(&loopback, buffers.tx().data(), 4, buffers.rx().data(), 4);
    buffers.print_received("axilite_spi_write_then_read returned %x %x %x %x \n");
}

}  // namespace

extern "C" int32_t cdcm_init(xports_st *ctr_xports) {
    xports_st *x = ctr_xports;
    litespi_device chip_spi = spi_config(x, 1, 0, 0);
    litespi_device cs0_spi = spi_config(x, 0, 0, 0);
    ClockChip chip(chip_spi);

    check_spi_loopback(x, chip);
    print_spi_registers(x);
    mboardaxil_writel(x, kCdcmCtrlStatus, 0);

    mboard_axilite_spi_init(&chip_spi);
    puts("programming CDCM 6208 using value form GUI of CDCM");
    chip.read_and_print(21, "cdcm reg21 readback %x %x %x %x \n");
    chip.read_and_print(40, "cdcm reg40 readback %x %x %x %x \n");
    for (uint16_t reg = 0; reg < std::size(kRegisterSet); ++reg) {
        chip.write(reg, kRegisterSet[reg]);
    }
    mboard_axilite_spi_init(&cs0_spi);
    mboard_axilite_spi_init(&chip_spi);

    mboardaxil_writel(x, kCdcmCtrlStatus, 1);
    board_clock::wait_ms(10);
    print_cdcm_status(x);
    chip.read_and_print(20, "cdcm 20 readback %x %x %x %x \n");
    chip.read_and_print(21, "cdcm 21 readback %x %x %x %x \n");
    chip.read_and_print(40, "cdcm 40 readback %x %x %x %x \n");
    print_cdcm_status(x);

    chip.write(3, kReg3Bit6Clear);
    chip.write(3, kReg3);
    board_clock::wait_ms(30);
    board_clock::report_clock_rates(x);
    print_cdcm_status(x);
    return chip.read_and_print(21, "cdcm 21 readback %x %x %x %x \n");
}

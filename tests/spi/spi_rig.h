// Fixtures of the SPI master tests: the driver's Etherbone transport and the simulated board on
// a loopback pair of the test's own, SPI configurations on it, and a device that answers a
// known pattern.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "ad9361_model.h"
#include "board_rig.h"
#include "cdcm6208_model.h"
#include "ecpri_spi.h"
#include "spi_core.h"

namespace spi_test {

using Bytes = std::vector<uint8_t>;

#ifndef SPI_TEST_AREA
#define SPI_TEST_AREA 100
#endif
inline constexpr uint8_t kArea = SPI_TEST_AREA;

inline constexpr uint32_t kCtrl1 = 0x02000058;
inline constexpr uint32_t kCtrl2 = 0x0200005C;
inline constexpr uint32_t kMiso0 = 0x02000060;
inline constexpr uint32_t kMiso1 = 0x02000064;

// Answers byte k of every exchange with first + k, and keeps what it was sent.
class PatternDevice : public boardsim::SpiDevice {
  public:
    PatternDevice(uint8_t first, unsigned phase) : first_(first), phase_(phase) {}
    Bytes exchange(const Bytes &mosi) override {
        std::lock_guard lock(mu_);
        seen_.push_back(mosi);
        Bytes miso(mosi.size());
        for (size_t k = 0; k < miso.size(); ++k) {
            miso[k] = static_cast<uint8_t>(first_ + k);
        }
        return miso;
    }
    unsigned clock_phase() const override { return phase_; }
    const char *name() const override { return "pattern"; }
    std::vector<Bytes> seen() const {
        std::lock_guard lock(mu_);
        return seen_;
    }

  private:
    const uint8_t first_;
    const unsigned phase_;
    mutable std::mutex mu_;
    std::vector<Bytes> seen_;
};

class SpiRig : public rt::EtherboneRig {
  public:
    explicit SpiRig(uint8_t index) : rt::EtherboneRig(kArea, index) { board().bus().clear_log(); }

    litespi_device board_device(uint8_t chip_select, uint8_t clk_pha = 1, uint8_t lsbnmsb = 0,
                                uint8_t loopbacken = 0) {
        litespi_device d{};
        d.dev.ctr_xports = &x();
        d.clk_pha = clk_pha;
        d.loopbacken = loopbacken;
        d.lsbnmsb = lsbnmsb;
        d.slave_select = chip_select;
        return d;
    }
    // The transceiver driver's device as the radio start builds it: chip select 1 in the
    // record, which the transfers must not use.
    spi_device ad9361_device() {
        spi_device d{};
        d.dev.driver_channel_ptnr = &drv()->block_node.channel[0];
        d.clk_pha = 1;
        d.slave_select = 1;
        return d;
    }

    // Waits until the board has applied every write sent so far (they have no reply): one read
    // of the scratch register, which the board answers after them.
    void sync() { mboardaxil_readl(&x(), 0x4); }

    boardsim::SpiCore &spi() { return board().spi(); }
    std::vector<boardsim::BusAccess> bus_log() { return board().bus().access_log(); }
    std::vector<boardsim::BusAccess> bus_writes() {
        std::vector<boardsim::BusAccess> w;
        for (const auto &a : bus_log()) {
            if (a.write) {
                w.push_back(a);
            }
        }
        return w;
    }
    int reads_of(uint32_t addr) {
        int n = 0;
        for (const auto &a : bus_log()) {
            n += !a.write && a.addr == addr;
        }
        return n;
    }
};

}  // namespace spi_test

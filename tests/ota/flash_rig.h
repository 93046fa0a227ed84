// A simulated board with its flash and reload port on one test case's loopback pair, and the
// Etherbone transport of a driver object prepared for the flash calls.
#pragma once

#include <string>
#include <vector>

#include "board_pair.h"
#include "board_sim.h"
#include "etherbone_flash.h"
#include "etherbone_link.h"
#include "flash_model.h"
#include "loopback.h"
#include "progress_log.h"
#include "ecpri_driver.h"
#include "sdr_driver_sig.h"

namespace ota_test {

using Bytes = std::vector<uint8_t>;

class FlashRig {
  public:
    explicit FlashRig(uint8_t area, boardsim::FlashConfig flash = {})
        : pair_(ecpri_test::loopback_pair_for_test(area)),
          board_(ecpri_test::board_config_for(pair_)),
          flash_(board_, flash),
          link_(pair_, ECPRI_DRIVER_SIGNATURE) {}

    xports_st *x() { return link_.x(); }
    boardsim::Board &board() { return board_; }
    boardsim::FlashModel &flash() { return flash_; }

    // An Etherbone round trip: the board has applied every write sent before it returns.
    // Its own read is left out of reads().
    void sync() { etherbone_readl(x(), kSyncRegister); }

    // The reads the board answered, in order, by address.
    std::vector<uint32_t> reads() const {
        std::vector<uint32_t> r;
        for (const auto &a : board_.bus().access_log()) {
            if (!a.write && a.addr != kSyncRegister) {
                r.push_back(a.addr);
            }
        }
        return r;
    }

    // The writes the board saw, in order, as (address, value).
    std::vector<std::pair<uint32_t, uint32_t>> writes() const {
        std::vector<std::pair<uint32_t, uint32_t>> w;
        for (const auto &a : board_.bus().access_log()) {
            if (a.write) {
                w.emplace_back(a.addr, a.value);
            }
        }
        return w;
    }

  private:
    static constexpr uint32_t kSyncRegister = 0x4;
    ecpri_test::LoopbackPair pair_;
    mutable boardsim::Board board_;
    boardsim::FlashModel flash_;  // destroyed before the board
    ecpri_test::EtherboneLink link_;
};

using ProgressLog = ecpri_test::ProgressLog;

}  // namespace ota_test

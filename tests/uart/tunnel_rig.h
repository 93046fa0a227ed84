// A simulated board with its UART core on one test case's loopback pair, a driver object
// prepared for the tunnel calls, and a far-side peer that records what leaves the line.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "board_pair.h"
#include "board_sim.h"
#include "ecuart.h"
#include "etherbone_link.h"
#include "eventually.h"
#include "loopback.h"
#include "uart_core.h"

namespace uart_test {

using Bytes = std::vector<uint8_t>;

// What the far side received, in order.
class PeerLog {
  public:
    void take(uint8_t b) {
        std::lock_guard lock(mu_);
        bytes_.push_back(b);
    }
    Bytes bytes() const {
        std::lock_guard lock(mu_);
        return bytes_;
    }
    bool wait_for(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
        return ecpri_test::eventually([&] { return bytes().size() >= n; }, timeout);
    }

  private:
    mutable std::mutex mu_;
    Bytes bytes_;
};

class TunnelRig {
  public:
    explicit TunnelRig(uint8_t area, boardsim::UartConfig uart = {})
        : pair_(ecpri_test::loopback_pair_for_test(area)),
          board_(ecpri_test::board_config_for(pair_)),
          uart_(board_.bus(), uart),
          link_(pair_, ECPRI_DRIVER_SIGNATURE) {
        uart_.connect([this](uint8_t b) { peer_.take(b); });
    }

    RavarOVIState *s() { return link_.get(); }
    boardsim::Board &board() { return board_; }
    boardsim::UartCore &uart() { return uart_; }
    PeerLog &peer() { return peer_; }
    const ecpri_test::LoopbackPair &pair() const { return pair_; }

    // Bus accesses of one kind to one register since the log was last cleared.
    int accesses(bool write, uint32_t addr) const {
        int n = 0;
        for (const auto &a : board_.bus().access_log()) {
            n += (a.write == write && a.addr == addr) ? 1 : 0;
        }
        return n;
    }

  private:
    ecpri_test::LoopbackPair pair_;
    PeerLog peer_;
    mutable boardsim::Board board_;
    boardsim::UartCore uart_;  // destroyed before the board
    ecpri_test::EtherboneLink link_;
};

}  // namespace uart_test

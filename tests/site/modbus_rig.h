// A Modbus RTU context on the tunnel to the simulated board's UART core, with the site
// microcontroller model behind the UART, on one test case's loopback pair.
#pragma once

#include <modbus/modbus.h>

#include <memory>

#include "board_sim.h"
#include "emu_modbus_rtu.h"
#include "etherbone_link.h"
#include "loopback.h"
#include "rtu_transport.h"
#include "sdr_driver_sig.h"
#include "site_mcu.h"
#include "uart_core.h"

namespace site_test {

inline boardsim::BoardConfig board_on(const ecpri_test::LoopbackPair &pair) {
    boardsim::BoardConfig c;
    c.host_addr = pair.host;
    c.board_addr = pair.board;
    return c;
}

class ModbusRig {
  public:
    explicit ModbusRig(uint8_t area, boardsim::UartConfig uart = {})
        : pair_(ecpri_test::loopback_pair_for_test(area)),
          board_(board_on(pair_)),
          uart_(board_.bus(), uart),
          link_(pair_, ECPRI_DRIVER_SIGNATURE) {
        mcu_.attach(uart_);
        ctx_ = emu_modbus_new_rtu("/dev/ttyUSB0", 9600, 'N', 8, 1);
        modbus_set_slave(ctx_, 1);
    }
    ~ModbusRig() {
        emu_modbus_free(ctx_);
        mcu_.detach();
    }

    // Sets the UART up and opens the context on the tunnel: 0, or -1 with errno.
    int connect() {
        auto tunnel = emu::make_uart_tunnel(link_.get());
        if (!tunnel->init(9600)) {
            return -1;
        }
        return emu::attach_tunnel(ctx_, std::move(tunnel));
    }

    modbus_t *ctx() { return ctx_; }
    sitesim::SiteMcu &mcu() { return mcu_; }
    boardsim::UartCore &uart() { return uart_; }
    boardsim::Board &board() { return board_; }

  private:
    ecpri_test::LoopbackPair pair_;
    boardsim::Board board_;
    boardsim::UartCore uart_;
    ecpri_test::EtherboneLink link_;
    sitesim::SiteMcu mcu_;
    modbus_t *ctx_ = nullptr;
};

}  // namespace site_test

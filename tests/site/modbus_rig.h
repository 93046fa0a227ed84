// A Modbus RTU context on the tunnel to the simulated board's UART core, with the site
// microcontroller model behind the UART, on one test case's loopback pair.
#pragma once

#include <modbus/modbus.h>

#include <memory>

#include "emu_modbus_rtu.h"
#include "rtu_transport.h"
#include "site_mcu.h"
#include "tunnel_rig.h"

namespace site_test {

class ModbusRig {
  public:
    explicit ModbusRig(uint8_t area, boardsim::UartConfig uart = {}) : rig_(area, uart) {
        mcu_.attach(rig_.uart());
        ctx_ = emu_modbus_new_rtu("/dev/ttyUSB0", 9600, 'N', 8, 1);
        modbus_set_slave(ctx_, 1);
    }
    ~ModbusRig() {
        emu_modbus_free(ctx_);
        mcu_.detach();
    }

    // Sets the UART up and opens the context on the tunnel: 0, or -1 with errno. Each
    // Etherbone access of the set-up waits 100 ms for its reply, which a machine loaded with
    // other tests can miss; what these tests are about starts after it, so it gets a few tries.
    int connect() {
        auto tunnel = emu::make_uart_tunnel(rig_.s());
        bool up = false;
        for (int t = 0; t < kSetUpTries && !up; ++t) {
            up = tunnel->init(9600);
        }
        if (!up) {
            return -1;
        }
        return emu::attach_tunnel(ctx_, std::move(tunnel));
    }

    modbus_t *ctx() { return ctx_; }
    sitesim::SiteMcu &mcu() { return mcu_; }
    boardsim::UartCore &uart() { return rig_.uart(); }
    boardsim::Board &board() { return rig_.board(); }

  private:
    static constexpr int kSetUpTries = 3;
    uart_test::TunnelRig rig_;
    sitesim::SiteMcu mcu_;
    modbus_t *ctx_ = nullptr;
};

}  // namespace site_test

// The byte pipe under the Modbus context: the board's UART tunnel, or a stand-in in tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "ecpri_dev_type.h"

namespace emu {

class Tunnel {
  public:
    virtual ~Tunnel() = default;
    // Programs the line at `baud`; false when the far end does not answer.
    virtual bool init(int baud) = 0;
    // Received bytes waiting to be read; -1 when the link is lost.
    virtual int waiting() = 0;
    // Sends the bytes, giving up after about timeout_ms; the number sent, or -1.
    virtual int write(const uint8_t *buf, size_t len, uint16_t timeout_ms) = 0;
    // Takes up to len received bytes, giving up after about timeout_ms; the number, or -1.
    virtual int read(uint8_t *buf, size_t len, uint16_t timeout_ms) = 0;
};

// The board's UART tunnel (ecuart_*) on a link driver object.
std::unique_ptr<Tunnel> make_uart_tunnel(ecpri_driver_st *link);

}  // namespace emu

// The transport state of one Modbus context, kept beside libmodbus's own context.
#pragma once

#include <memory>
#include <string>

#include <modbus/modbus.h>

#include "pty_pair.h"
#include "tunnel.h"
#include "uart_link.h"

namespace emu {

// Attaches a tunnel to a context made by emu_modbus_new_rtu and opens libmodbus's side:
// from now on the context's bytes go through the tunnel. 0, or -1 with errno.
int attach_tunnel(modbus_t *ctx, std::unique_ptr<Tunnel> tunnel);

}  // namespace emu

/* Modbus RTU for the site daemon over the board's UART tunnel.
 *
 * The master is the distribution's libmodbus, used unchanged: its RTU context opens the slave
 * side of a pseudo-terminal, and the transport here moves the bytes between the
 * pseudo-terminal's master side and the UART tunnel (ecuart_*) over Etherbone. Framing, CRC,
 * unit checks and time-outs are libmodbus's own. */
#ifndef EMU_MODBUS_RTU_H
#define EMU_MODBUS_RTU_H

#include <modbus/modbus.h>

#include "ecpri_dev_type.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Board-network addresses of the Etherbone link (dotted quad, port 1234 at both ends). The
 * defaults are the build's ECPRI_HOST_ADDR and ECPRI_BOARD_ADDR. Set before connecting. */
void emu_link_set_addresses(const char *host_addr, const char *board_addr);

/* Creates an RTU context for the tunnel. `device` is only informational (no device of that
 * name is opened). Fails with null and errno EINVAL for an empty device text ("The device
 * string is empty"), a baud of 0 ("The baud rate value must not be zero") or a parity other
 * than 'N', 'E', 'O'; ENOMEM or the pseudo-terminal's error otherwise. */
modbus_t *emu_modbus_new_rtu(const char *device, int baud, char parity, int data_bit, int stop_bit);

/* Connects: opens the Etherbone link (after the radio application's handshake on
 * 127.10.10.10:1234 when "pidof RRU" finds none running or the port is taken), prints
 * "start EMU", sets up the board's UART at the context's baud and opens the libmodbus side.
 * Returns 0; -1 with errno ETIMEDOUT when the board does not answer over Etherbone. Ends the
 * process with status 1 after "EMU socket creation failed", "EMU bind failed" or "bind
 * failed". */
int emu_modbus_connect(modbus_t *ctx);

/* Starts a transaction with nothing pending: drops what the tunnel has received and what the
 * pseudo-terminal holds, so that no reply to an earlier request (a late one, or noise on the
 * line) is taken for the answer to the next. Call it before each request. For a context of
 * another kind it is libmodbus's modbus_flush. Returns modbus_flush's result. */
int emu_modbus_flush(modbus_t *ctx);

/* Closes the libmodbus side and stops moving bytes; the link stays allocated. */
void emu_modbus_close(modbus_t *ctx);

/* Closes (when connected) and frees the context and its pseudo-terminal; the link is kept. */
void emu_modbus_free(modbus_t *ctx);

/* The link's driver object of a connected context, or null. */
ecpri_driver_st *emu_modbus_link(modbus_t *ctx);

/* The name of the text the context was created with, or null. */
const char *emu_modbus_device(modbus_t *ctx);

#ifdef __cplusplus
}
#endif

#endif

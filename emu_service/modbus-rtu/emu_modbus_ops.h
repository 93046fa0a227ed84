/* One-register Modbus transactions of the site daemon that report their own failure: the
 * library's error text for errno, as "%s\n" on stderr. Each starts with nothing pending
 * (emu_modbus_flush). */
#ifndef EMU_MODBUS_OPS_H
#define EMU_MODBUS_OPS_H

#include <modbus/modbus.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Reads one holding register (function 0x03): 1, or -1 with errno after the message. */
int emu_read_register(modbus_t *ctx, int reg, uint16_t *value);

/* Writes one holding register (function 0x06): 1, or -1 with errno after the message. */
int emu_write_register(modbus_t *ctx, int reg, uint16_t value);

#ifdef __cplusplus
}
#endif

#endif

// One-register transactions that print the library's error text when they fail.
#include <errno.h>
#include <stdio.h>

#include "emu_modbus_ops.h"
#include "emu_modbus_rtu.h"

namespace {

int reported(int rc) {
    if (rc == -1) {
        const int err = errno;
        fprintf(stderr, "%s\n", modbus_strerror(err));
        errno = err;
    }
    return rc;
}

}  // namespace

extern "C" {

int emu_read_register(modbus_t *ctx, int reg, uint16_t *value) {
    emu_modbus_flush(ctx);
    return reported(modbus_read_registers(ctx, reg, 1, value));
}

int emu_write_register(modbus_t *ctx, int reg, uint16_t value) {
    emu_modbus_flush(ctx);
    return reported(modbus_write_register(ctx, reg, value));
}

}  // extern "C"

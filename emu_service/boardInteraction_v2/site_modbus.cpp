// Locked Modbus transactions with their error lines.
#include "site_modbus.h"

#include <errno.h>
#include <unistd.h>

#include <cstdio>

#include "emu_modbus_rtu.h"
#include "site_state.h"

namespace emu {

// Runs register transactions under the shared lock once the context is connected. The constructor
// waits before it locks: the other order would block main, which needs the lock to set the slave
// before it signals ready. The destructor unlocks on every way out of a scope.
ModbusSession::ModbusSession() {
    wait_modbus_ready();
    pthread_mutex_lock(&lock);
}

ModbusSession::~ModbusSession() {
    pthread_mutex_unlock(&lock);
}

bool ModbusSession::read(int reg, uint16_t &value, bool quiet) {
    emu_modbus_flush(ctx);
    if (modbus_read_registers(ctx, reg, 1, &value) == -1) {
        if (!quiet) {
            fprintf(stderr, "%s\n", modbus_strerror(errno));
        }
        return false;
    }
    return true;
}

bool ModbusSession::write(int reg, uint16_t value) {
    emu_modbus_flush(ctx);
    if (modbus_write_register(ctx, reg, value) == -1) {
        fprintf(stderr, "write of register %d failed: %s\n", reg, modbus_strerror(errno));
        return false;
    }
    return true;
}

bool modbus_read_one(int reg, uint16_t &value, bool quiet) {
    // The session ends with the return, so a caller must not already hold one: the mutex is not
    // recursive.
    ModbusSession s;
    return s.read(reg, value, quiet);
}

bool modbus_write_one(int reg, uint16_t value) {
    ModbusSession s;
    return s.write(reg, value);
}

void ret_command_wait() {
    usleep(200'000);
}

}  // namespace emu

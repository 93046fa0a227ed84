// Modbus transactions of the daemon's threads: each holds `lock` for its whole life, so a
// group of writes made through one session reaches the site controller with nothing between.
// Every transaction starts with nothing pending on the link (emu_modbus_flush), so that a late
// reply is never taken for another request's answer. Failures print the library's error text
// on stderr.
#pragma once

#include <cstdint>

namespace emu {

class ModbusSession {
  public:
    ModbusSession();  // waits for the connected context, then takes `lock`
    ~ModbusSession();
    ModbusSession(const ModbusSession &) = delete;
    ModbusSession &operator=(const ModbusSession &) = delete;

    // One holding register; false after printing the error text (unless `quiet`).
    bool read(int reg, uint16_t &value, bool quiet = false);
    bool write(int reg, uint16_t value);
};

// One transaction in a session of its own.
bool modbus_read_one(int reg, uint16_t &value, bool quiet = false);
bool modbus_write_one(int reg, uint16_t value);

// Sleeps between a command's writes and its reads, without `lock`.
void ret_command_wait();

}  // namespace emu

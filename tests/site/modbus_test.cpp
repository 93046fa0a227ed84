// Modbus RTU through libmodbus, the pseudo-terminal transport, the UART tunnel over Etherbone,
// the simulated board's UART core and the site microcontroller model.
#include <errno.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "modbus_rig.h"

using namespace std::chrono_literals;
using site_test::ModbusRig;

namespace {
constexpr uint8_t kArea = 141;
}

TEST(ModbusTunnel, ReadsAndWritesHoldingRegisters) {
    ModbusRig rig(kArea);
    ASSERT_EQ(rig.connect(), 0);
    rig.mcu().script_sensor(100, {1000, 0xFFFF, 7});
    uint16_t v = 0;
    for (uint16_t expected : {1000, 0xFFFF, 7, 7}) {
        ASSERT_EQ(modbus_read_registers(rig.ctx(), 100, 1, &v), 1) << modbus_strerror(errno);
        EXPECT_EQ(v, expected);
    }
    ASSERT_EQ(modbus_write_register(rig.ctx(), 120, 1), 1) << modbus_strerror(errno);
    EXPECT_EQ(rig.mcu().reg(120), 1);
    const auto log = rig.mcu().requests();
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0].function, 0x03);
    EXPECT_EQ(log[0].addr, 100);
    EXPECT_EQ(log[0].value, 1);
    EXPECT_EQ(log[4].function, 0x06);
    EXPECT_EQ(log[4].addr, 120);
    EXPECT_EQ(log[4].value, 1);
}

// Modbus RTU through libmodbus, the pseudo-terminal transport, the UART tunnel over Etherbone,
// the simulated board's UART core and the site microcontroller model.
#include <errno.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "emu_modbus_ops.h"
#include "modbus_rig.h"
#include "stdout_capture.h"

using namespace std::chrono_literals;
using site_test::ModbusRig;

namespace {
constexpr uint8_t kArea = SITE_MODBUS_AREA;  // one area per program built from this file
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

// The request goes out on the line exactly as the Modbus RTU standard frames it.
TEST(ModbusTunnel, RequestBytesOnTheLine) {
    ModbusRig rig(kArea);
    ASSERT_EQ(rig.connect(), 0);
    rig.mcu().detach();
    std::mutex mu;
    std::vector<uint8_t> line;
    rig.uart().connect([&](uint8_t b) {
        std::lock_guard lock(mu);
        line.push_back(b);
    });
    uint16_t v = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(modbus_read_registers(rig.ctx(), 30, 1, &v), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 450ms);  // the response time-out, 0.5 s
    EXPECT_LT(waited, 5s);
    std::lock_guard lock(mu);
    EXPECT_EQ(line, (std::vector<uint8_t>{0x01, 0x03, 0x00, 0x1E, 0x00, 0x01, 0xE4, 0x0C}));
    rig.uart().connect({});
}

struct FaultCase {
    const char *name;
    sitesim::McuFault fault;
    int error;
    // Junk leaves the rest of its reply on the line, and libmodbus reads it as the start of
    // the next response (it flushes only in error recovery, which the daemon never enables).
    int transactions_to_recover = 1;
};

class ModbusFaults : public testing::TestWithParam<FaultCase> {};

// Each fault of the microcontroller gives libmodbus's error for it, only on the request it
// hits; the link then answers again.
TEST_P(ModbusFaults, GiveTheLibraryErrorAndLeaveTheLinkUsable) {
    ModbusRig rig(kArea);
    ASSERT_EQ(rig.connect(), 0);
    rig.mcu().script_sensor(101, {55});
    rig.mcu().script_sensor(102, {66});
    sitesim::McuFault fault = GetParam().fault;
    fault.reg = 101;
    fault.count = 1;
    rig.mcu().set_fault(fault);
    uint16_t v = 0;
    ASSERT_EQ(modbus_read_registers(rig.ctx(), 102, 1, &v), 1) << modbus_strerror(errno);
    EXPECT_EQ(v, 66);
    EXPECT_EQ(modbus_read_registers(rig.ctx(), 101, 1, &v), -1);
    EXPECT_EQ(errno, GetParam().error) << modbus_strerror(errno);
    int rc = -1;
    for (int i = 0; i < GetParam().transactions_to_recover && rc != 1; ++i) {
        v = 0;
        rc = modbus_read_registers(rig.ctx(), 101, 1, &v);
    }
    ASSERT_EQ(rc, 1) << modbus_strerror(errno);
    EXPECT_EQ(v, 55);
}

INSTANTIATE_TEST_SUITE_P(
    ModbusTunnel, ModbusFaults,
    testing::Values(
        FaultCase{"NoAnswer", {sitesim::McuFaultKind::NoAnswer}, ETIMEDOUT},
        FaultCase{"PartialReplyThenStall", {sitesim::McuFaultKind::PartialStall, 3}, ETIMEDOUT},
        FaultCase{"SwappedCrc", {sitesim::McuFaultKind::BadCrc}, EMBBADCRC},
        FaultCase{"ReplyFromUnit2", {sitesim::McuFaultKind::OtherUnit, 2}, EMBBADSLAVE},
        FaultCase{"IllegalFunction", {sitesim::McuFaultKind::Exception, 1}, EMBXILFUN},
        FaultCase{"IllegalAddress", {sitesim::McuFaultKind::Exception, 2}, EMBXILADD},
        FaultCase{"ServerFailure", {sitesim::McuFaultKind::Exception, 4}, EMBXSFAIL},
        FaultCase{"JunkBeforeReply", {sitesim::McuFaultKind::Junk, 3}, EMBBADSLAVE, 2}),
    [](const testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.name); });

// A reply that comes after its transaction has timed out, and has reached the
// pseudo-terminal, is not taken for the answer to the next request; nor is one that still
// waits in the tunnel.
TEST(ModbusTunnel, LateReplyIsDroppedBeforeTheNextRequest) {
    ModbusRig rig(kArea);
    ASSERT_EQ(rig.connect(), 0);
    rig.mcu().script_sensor(101, {55});
    rig.mcu().script_sensor(102, {66});
    rig.uart().set_fault(boardsim::UartDirection::FromPeer,
                         {boardsim::UartFaultKind::Stall, 800, 1});
    uint16_t v = 0;
    ecpri_test::OutputCapture err(2);
    EXPECT_EQ(emu_read_register(rig.ctx(), 101, &v), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    std::this_thread::sleep_for(800ms);  // the late reply comes in and is handed on
    ASSERT_EQ(emu_read_register(rig.ctx(), 102, &v), 1) << modbus_strerror(errno);
    EXPECT_EQ(v, 66);

    std::vector<uint8_t> stale = {0x01, 0x03, 0x02, 0x00, 55};
    const uint16_t crc = sitesim::SiteMcu::crc16(stale.data(), stale.size());
    stale.push_back(static_cast<uint8_t>(crc));
    stale.push_back(static_cast<uint8_t>(crc >> 8));
    rig.uart().preload_rx(stale);
    ASSERT_EQ(emu_read_register(rig.ctx(), 102, &v), 1) << modbus_strerror(errno);
    EXPECT_EQ(v, 66);
    err.take();
}

// The microcontroller's own switches, as the daemon reads them.
TEST(ModbusTunnel, FirmwareAndNotRespondingSwitches) {
    ModbusRig rig(kArea);
    ASSERT_EQ(rig.connect(), 0);
    rig.mcu().set_firmware(1410);
    rig.mcu().set_register(sitesim::kRegNotResponding, 1);
    uint16_t v[2] = {};
    ASSERT_EQ(modbus_read_registers(rig.ctx(), sitesim::kRegFirmware, 1, v), 1);
    EXPECT_EQ(v[0], 1410);
    ASSERT_EQ(modbus_read_registers(rig.ctx(), sitesim::kRegNotResponding, 1, v), 1);
    EXPECT_EQ(v[0], 1);
    ASSERT_EQ(modbus_write_register(rig.ctx(), sitesim::kRegNotResponding, 0), 1);
    ASSERT_EQ(modbus_read_registers(rig.ctx(), sitesim::kRegNotResponding, 1, v), 1);
    EXPECT_EQ(v[0], 0);
    // Outside the register map libmodbus's server answers exception 02.
    EXPECT_EQ(modbus_read_registers(rig.ctx(), 600, 1, v), -1);
    EXPECT_EQ(errno, EMBXILADD);
}

// A board that stops answering after the connect: transactions fail with a time-out, none
// hangs.
TEST(ModbusTunnel, BoardGoneGivesTimeOuts) {
    ModbusRig rig(kArea);
    ASSERT_EQ(rig.connect(), 0);
    rig.board().stop();
    uint16_t v = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(modbus_read_registers(rig.ctx(), 100, 1, &v), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(modbus_write_register(rig.ctx(), 100, 1), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(ModbusTunnel, CreationRefusesBadSettings) {
    struct Case {
        const char *device;
        int baud;
        char parity;
        const char *line;
    };
    const Case cases[] = {
        {"", 9600, 'N', "The device string is empty\n"},
        {nullptr, 9600, 'N', "The device string is empty\n"},
        {"/dev/ttyUSB0", 0, 'N', "The baud rate value must not be zero\n"},
        {"/dev/ttyUSB0", 9600, 'X', ""},
    };
    for (const Case &c : cases) {
        ecpri_test::OutputCapture err(2);
        errno = 0;
        EXPECT_EQ(emu_modbus_new_rtu(c.device, c.baud, c.parity, 8, 1), nullptr);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(err.take(), c.line);
    }
    modbus_t *ctx = emu_modbus_new_rtu("/dev/ttyS0", 9600, 'E', 8, 1);
    ASSERT_NE(ctx, nullptr);
    EXPECT_STREQ(emu_modbus_device(ctx), "/dev/ttyS0");
    EXPECT_EQ(emu_modbus_link(ctx), nullptr);  // no link before the connect
    emu_modbus_free(ctx);
}

// Between transactions the transport leaves the board alone: once the response and byte
// time-outs have passed after the last byte, it makes no more Etherbone accesses.
TEST(ModbusTunnel, IdleLinkMakesNoBoardAccesses) {
    ModbusRig rig(kArea);
    ASSERT_EQ(rig.connect(), 0);
    uint16_t v = 0;
    ASSERT_EQ(modbus_read_registers(rig.ctx(), 100, 1, &v), 1);
    std::this_thread::sleep_for(1200ms);
    rig.board().bus().clear_log();
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(rig.board().bus().access_log().empty());
    ASSERT_EQ(modbus_read_registers(rig.ctx(), 100, 1, &v), 1);
    EXPECT_FALSE(rig.board().bus().access_log().empty());
}

// A failed transaction prints the library's error text; a good one prints nothing.
TEST(ModbusTunnel, CheckedTransactionsPrintTheLibraryError) {
    ModbusRig rig(kArea);
    ASSERT_EQ(rig.connect(), 0);
    rig.mcu().set_fault({sitesim::McuFaultKind::Exception, 2, 120, 1});
    ecpri_test::OutputCapture err(2);
    EXPECT_EQ(emu_write_register(rig.ctx(), 120, 1), -1);
    EXPECT_EQ(errno, EMBXILADD);
    EXPECT_EQ(err.take(), std::string(modbus_strerror(EMBXILADD)) + "\n");
    uint16_t v = 0;
    EXPECT_EQ(emu_write_register(rig.ctx(), 120, 1), 1);
    EXPECT_EQ(emu_read_register(rig.ctx(), 120, &v), 1);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(err.take(), "");
}

// The RET interface of the microcontroller model, as the daemon's commands drive it: a
// command is latched with the RET number and carried out after the RET delay (the default,
// less than the 200 ms the daemon waits).
TEST(ModbusTunnel, RetCommandsOfTheMicrocontroller) {
    using namespace sitesim;
    ModbusRig rig(kArea);
    ASSERT_EQ(rig.connect(), 0);
    RetState absent;
    absent.present = false;
    rig.mcu().set_ret(4, absent);
    RetState alarmed;
    alarmed.alarms = {1, 0, 0, 1, 0, 0};
    rig.mcu().set_ret(3, alarmed);
    auto *ctx = rig.ctx();
    const auto write = [&](int reg, uint16_t v) {
        ASSERT_EQ(modbus_write_register(ctx, reg, v), 1) << modbus_strerror(errno);
    };
    const auto read = [&](int reg) {
        uint16_t v = 0xFFFF;
        EXPECT_EQ(modbus_read_registers(ctx, reg, 1, &v), 1) << modbus_strerror(errno);
        return v;
    };
    // Set tilt: the tilt value comes after the command and is the one carried out.
    write(kRegRetNumber, 2);
    write(kRegRetCommand, 2);
    write(kRegRetTiltSet, 60);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(read(kRegRetTilt + 1), 60);
    EXPECT_EQ(rig.mcu().ret(2).tilt, 60);
    // Alarm check of RET 3, then of the absent RET 4.
    write(kRegRetNumber, 3);
    write(kRegRetCommand, 4);
    std::this_thread::sleep_for(200ms);
    uint16_t alarms[6] = {};
    ASSERT_EQ(modbus_read_registers(ctx, kRegRetAlarm, 6, alarms), 6);
    EXPECT_EQ(std::vector<uint16_t>(alarms, alarms + 6), (std::vector<uint16_t>{1, 0, 0, 1, 0, 0}));
    EXPECT_EQ(read(kRegNotResponding), 0);
    write(kRegRetNumber, 4);
    write(kRegRetCommand, 1);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(read(kRegNotResponding), 1);
    EXPECT_FALSE(rig.mcu().ret(4).calibrated);
    // UID store: registers 40-58 into the RET of register 31.
    for (int i = 0; i < kUidBytes; ++i) {
        write(kRegRetUid + i, static_cast<uint16_t>(0xA0 + i));
    }
    write(kRegRetNumber, 5);
    write(kRegRetUidStore, 1);
    EXPECT_EQ(rig.mcu().ret(5).uid[0], 0xA0);
    EXPECT_EQ(rig.mcu().ret(5).uid[kUidBytes - 1], 0xA0 + kUidBytes - 1);
    // The log keeps every request with its time, in order.
    const auto log = rig.mcu().requests();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0].addr, kRegRetNumber);
    EXPECT_EQ(log[1].addr, kRegRetCommand);
    EXPECT_EQ(log[2].addr, kRegRetTiltSet);
    EXPECT_LE(log[0].at, log[1].at);
}

// Benchmark of one Modbus RTU register read (function 0x03, one register: 8 bytes out, 7
// back) through libmodbus, the pseudo-terminal transport, the UART tunnel over Etherbone and
// the simulated board's UART at 9,600 baud, with the site microcontroller model behind it.
//
// Baseline, measured in the same run on the same line: the 8 request bytes written with
// ecuart_write, the peer answering 7 bytes as soon as the 8th has left the line, and the 7
// read back with ecuart_read polled at once, without libmodbus, the pseudo-terminal or the
// model: the wire time of the transaction's bytes plus the least the tunnel can add.
//
//   site_modbus_bench [transactions, default 100]
#include <fcntl.h>
#include <modbus/modbus.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "board_sim.h"
#include "ecuart.h"
#include "emu_modbus_rtu.h"
#include "etherbone_link.h"
#include "loopback_addresses.h"
#include "program_cli.h"
#include "quiet_stdout.h"
#include "rtu_transport.h"
#include "sdr_driver_sig.h"
#include "site_mcu.h"
#include "uart_core.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint8_t kArea = 148;
constexpr int kRequestBytes = 8;
constexpr int kReplyBytes = 7;

boardsim::BoardConfig board_on(const ecpri_test::LoopbackPair &pair) {
    boardsim::BoardConfig c;
    c.host_addr = pair.host;
    c.board_addr = pair.board;
    return c;
}

// Mean seconds of one raw 8-out, 7-back exchange on the line.
double raw_line_exchange(const ecpri_test::LoopbackPair &pair, int rounds) {
    boardsim::Board board(board_on(pair));
    boardsim::UartCore uart(board.bus());
    ecpri_test::EtherboneLink link(pair, ECPRI_DRIVER_SIGNATURE);
    struct ecuart_init init {};
    init.baud = 9600;
    ecuart_init(link.get(), init);
    std::atomic<int> got{0};
    uart.connect([&](uint8_t) {
        if (++got == kRequestBytes) {
            got = 0;
            const std::vector<uint8_t> reply(kReplyBytes, 0x55);
            uart.from_peer(reply);
        }
    });
    const uint8_t request[kRequestBytes] = {0x01, 0x03, 0x00, 0x64, 0x00, 0x01, 0xC5, 0xD5};
    uint8_t reply[kReplyBytes];
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        ecuart_write(link.get(), request, kRequestBytes, 500);
        int have = 0;
        while (have < kReplyBytes) {
            const int n = ecuart_read(link.get(), reply + have, kReplyBytes - have, 500);
            if (n <= 0) {
                break;
            }
            have += n;
        }
    }
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    uart.connect({});
    return s / rounds;
}

// Mean seconds of one register read through the daemon's transport; the failed ones counted.
double modbus_reads(const ecpri_test::LoopbackPair &pair, int rounds, int *failures) {
    boardsim::Board board(board_on(pair));
    boardsim::UartCore uart(board.bus());
    ecpri_test::EtherboneLink link(pair, ECPRI_DRIVER_SIGNATURE);
    sitesim::SiteMcu mcu;
    mcu.attach(uart);
    mcu.script_sensor(100, {1234});
    modbus_t *ctx = emu_modbus_new_rtu("/dev/ttyUSB0", 9600, 'N', 8, 1);
    modbus_set_slave(ctx, 1);
    auto tunnel = emu::make_uart_tunnel(link.get());
    tunnel->init(9600);
    emu::attach_tunnel(ctx, std::move(tunnel));
    uint16_t v = 0;
    *failures = 0;
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        if (modbus_read_registers(ctx, 100, 1, &v) != 1 || v != 1234) {
            ++*failures;
        }
    }
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    emu_modbus_free(ctx);
    mcu.detach();
    return s / rounds;
}

}  // namespace

int main(int argc, char **argv) {
    program_cli::App app("site_modbus_bench",
                         "Modbus RTU register reads through the site daemon's transport at "
                         "9,600 baud,\nagainst the wire time of their bytes on the simulated "
                         "UART.");
    int rounds = 100;
    program_cli::add_number(app, "transactions", rounds, 1, 1000000,
                            "transactions per series (100)");
    if (const auto status = app.parse_command_line(argc, argv)) {
        return *status;
    }
    FILE *out = quiet_stdout();
    const double theory = (kRequestBytes + kReplyBytes) * 10.0 / 9600.0;
    const double line = raw_line_exchange(ecpri_test::loopback_pair(kArea, 1), rounds);
    int failures = 0;
    const double modbus = modbus_reads(ecpri_test::loopback_pair(kArea, 2), rounds, &failures);
    fprintf(out, "Modbus RTU register reads at 9600 baud, %d transactions\n", rounds);
    fprintf(out, "  wire time of 15 bytes (8N1)          %8.3f ms\n", theory * 1e3);
    fprintf(out, "  raw line exchange (baseline)         %8.3f ms  %.3fx wire time\n", line * 1e3,
            line / theory);
    fprintf(out,
            "  Modbus read through the transport    %8.3f ms  %.3fx baseline  %.3fx wire time\n",
            modbus * 1e3, modbus / line, modbus / theory);
    fprintf(out, "  transactions per second              %8.1f  (%d failed)\n", 1.0 / modbus,
            failures);
    fclose(out);
    return failures == 0 ? 0 : 1;
}

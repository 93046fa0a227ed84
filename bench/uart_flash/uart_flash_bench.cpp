// Benchmark of the UART tunnel and of flash programming over Etherbone against the simulated
// board on loopback (127.136.1.1 / 127.136.1.2):
//   - UART throughput both ways at 9,600 and 115,200 baud, as the time the tunnel takes to move
//     the bytes over the line's own wire time for them (10 bit times a byte), with the
//     default 64-byte FIFOs and, at 115,200 baud, with 1 KiB ones (at 115,200 baud a 64-byte
//     receive FIFO holds 5.6 ms: a host that sleeps longer between polls loses bytes);
//   - flash programming in bytes per second, beside the time its Etherbone accesses cost at the
//     read round trip and the write cost measured in the same run.
//
//   uart_flash_bench [flash bytes, default 16384; 1048576 for a full MiB]
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "board_sim.h"
#include "ecpri_driver.h"
#include "ecuart.h"
#include "etherbone_flash.h"
#include "etherbone_link.h"
#include "flash_model.h"
#include "program_cli.h"
#include "quiet_stdout.h"
#include "uart_core.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Rig {
    explicit Rig(uint8_t index, boardsim::UartConfig uart_config = {})
        : pair(ecpri_test::loopback_pair(136, index)),
          board(config()),
          uart(board.bus(), uart_config),
          flash(board),
          link(pair, ECPRI_DRIVER_SIGNATURE) {}
    boardsim::BoardConfig config() const {
        boardsim::BoardConfig c;
        c.host_addr = pair.host;
        c.board_addr = pair.board;
        return c;
    }
    ecpri_test::LoopbackPair pair;
    boardsim::Board board;
    boardsim::UartCore uart;
    boardsim::FlashModel flash;
    ecpri_test::EtherboneLink link;
};

struct Baseline {
    double read_us;   // one register read: request and reply
    double write_us;  // one register write, as the board applies a stream of them
};

Baseline measure_etherbone(Rig &rig) {
    constexpr int kReads = 5000;
    auto start = Clock::now();
    for (int i = 0; i < kReads; ++i) {
        etherbone_readl(rig.link.x(), 0x4);
    }
    const double read_us = seconds_since(start) * 1e6 / kReads;
    constexpr int kWrites = 20000;
    start = Clock::now();
    for (int i = 0; i < kWrites; ++i) {
        etherbone_writel(rig.link.x(), 0x8, static_cast<uint32_t>(i));
    }
    etherbone_readl(rig.link.x(), 0x8);  // every write applied
    const double write_us = (seconds_since(start) * 1e6 - read_us) / kWrites;
    return {read_us, write_us};
}

// What the far side received, for the host-to-peer direction.
struct Counter {
    std::mutex mu;
    size_t n = 0;
    size_t get() {
        std::lock_guard lock(mu);
        return n;
    }
};

void uart_series(FILE *out, Rig &rig, uint32_t baud_divider, const char *name) {
    rig.board.bus().write(boardsim::kRegUartCtrl, baud_divider);
    const double byte_s = std::chrono::duration<double>(rig.uart.byte_time()).count();
    const size_t n = static_cast<size_t>(1.0 / byte_s);  // about a second of line time
    const std::vector<uint8_t> data(n, 0x5A);
    Counter got;
    rig.uart.connect([&got](uint8_t) {
        std::lock_guard lock(got.mu);
        ++got.n;
    });

    auto start = Clock::now();
    const int32_t sent = ecuart_write(rig.link.get(), data.data(), static_cast<uint32_t>(n), 3000);
    while (got.get() < static_cast<size_t>(sent > 0 ? sent : 0) && seconds_since(start) < 10) {
        usleep(100);
    }
    const double to_peer = seconds_since(start);

    std::vector<uint8_t> in(n);
    rig.uart.from_peer(data);
    start = Clock::now();
    const int32_t read = ecuart_read(rig.link.get(), in.data(), static_cast<uint32_t>(n), 3000);
    const double from_peer = seconds_since(start);
    const double wire = byte_s * static_cast<double>(n);
    const auto st = rig.uart.stats();
    fprintf(out,
            "%-14s %6zu bytes  wire %7.3f s  host->peer %7.3f s (%5.3fx)  peer->host %7.3f s "
            "(%5.3fx)  moved %d/%d  overruns %llu\n",
            name, n, wire, to_peer, to_peer / wire, from_peer, from_peer / wire,
            static_cast<int>(sent), static_cast<int>(read),
            static_cast<unsigned long long>(st.rx_overruns));
}

void flash_series(FILE *out, Rig &rig, const Baseline &b, uint32_t size) {
    std::vector<uint8_t> image(size);
    for (uint32_t i = 0; i < size; ++i) {
        image[i] = static_cast<uint8_t>(i * 31 + 7);
    }
    const auto before = rig.board.endpoint_stats().etherbone_datagrams;
    const auto shifts_before = rig.flash.stats().shifts;
    const auto start = Clock::now();
    const int rc = etherbone_flash_write(rig.link.x(), image.data(), 0, size, nullptr, nullptr);
    const double elapsed = seconds_since(start);
    const bool exact = rig.flash.contents(0, size) == image;
    const double accesses =
        static_cast<double>(rig.board.endpoint_stats().etherbone_datagrams - before);
    // Each shift reads its done bit and its two received words; the two probe reads besides.
    const double reads = 3.0 * static_cast<double>(rig.flash.stats().shifts - shifts_before) + 2;
    const double writes = accesses - reads;
    const double at_round_trip = (reads * b.read_us + writes * b.write_us) / 1e6;
    fprintf(out,
            "flash    %u bytes in %.2f s: %.0f bytes/s (result %d, %s)\n"
            "         %.0f Etherbone accesses (%.0f reads, %.0f writes), %.1f per byte\n"
            "         at the measured costs they take %.2f s: programming takes %.2fx that\n",
            size, elapsed, size / elapsed, rc, exact ? "byte-exact" : "MISMATCH", accesses, reads,
            writes, accesses / size, at_round_trip, elapsed / at_round_trip);
}

}  // namespace

int main(int argc, char **argv) {
    program_cli::App app("uart_flash_bench",
                         "UART tunnel throughput against the line's wire time, and flash "
                         "programming over\nEtherbone beside the round trips its accesses "
                         "cost, against the simulated board.");
    uint32_t flash_bytes = 16384;
    program_cli::add_number(app, "flash_bytes", flash_bytes, 1, boardsim::FlashConfig{}.size,
                            "bytes to program (16384; 1048576 for a full MiB)");
    if (const auto status = app.parse_command_line(argc, argv)) {
        return *status;
    }
    FILE *out = quiet_stdout();
    Rig rig(1);
    const Baseline b = measure_etherbone(rig);
    fprintf(out, "Etherbone on loopback: read round trip %.1f us, write %.1f us\n", b.read_us,
            b.write_us);
    uart_series(out, rig, 10416, "9600");  // 100 MHz / 10,416
    uart_series(out, rig, 868, "115200");  // 100 MHz / 868 = 115,207
    {
        // The same with FIFOs deep enough to ride out the host's scheduling delays.
        boardsim::UartConfig deep;
        deep.rx_depth = deep.tx_depth = 1024;
        Rig deep_rig(2, deep);
        uart_series(out, deep_rig, 868, "115200 fifo1k");
    }
    flash_series(out, rig, b, flash_bytes);
    fclose(out);
    return 0;
}

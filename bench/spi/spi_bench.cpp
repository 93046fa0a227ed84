// Benchmark of the SPI master against the simulated board on loopback: 3-byte AD9361 register
// reads (one transfer: three register writes, the done poll and two data reads) beside the
// same six Etherbone accesses made one after the other, measured in the same run. A transfer
// should cost no more than its Etherbone round trips.
//
//   spi_bench [transfers per series, default 5000]
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "board_sim.h"
#include "ecpri_driver.h"
#include "ecpri_spi.h"
#include "latency_stats.h"
#include "loopback_addresses.h"
#include "program_cli.h"
#include "spi_core.h"

namespace {

// The driver and the simulated board: 127.109.1.1 and 127.109.1.2.
ecpri_test::LoopbackPair driver_pair() {
    return ecpri_test::loopback_pair(109, 1);
}

constexpr uint32_t kCtrl1 = 0x02000058;
constexpr uint32_t kCtrl2 = 0x0200005C;
constexpr uint32_t kMiso0 = 0x02000060;
constexpr uint32_t kPlain = 0x00000010;  // a register without a model behind it

void print_row(const char *name, const bench::Summary &s) {
    printf("%-32s %12.0f %10.1f %10.1f %9zu\n", name, s.per_second, s.p50_us, s.p99_us, s.failures);
}

}  // namespace

int main(int argc, char **argv) {
    program_cli::App app("spi_bench",
                         "AD9361 register reads through the SPI master against the simulated "
                         "board,\nbeside the Etherbone accesses a transfer is made of.");
    size_t n = 5000;
    program_cli::add_number(app, "transfers", n, 1, 100000000, "transfers per series (5000)");
    if (const auto status = app.parse_command_line(argc, argv)) {
        return *status;
    }

    boardsim::BoardConfig config;
    config.host_addr = driver_pair().host;
    config.board_addr = driver_pair().board;
    boardsim::Board board(config);

    auto *drv = static_cast<ecpri_driver_st *>(calloc(1, sizeof(ecpri_driver_st)));
    ecpri_init_value(drv);
    ecpri_test::aim_driver_at(*drv, driver_pair());
    ecpri_transport_init(drv, "");
    xports_st *x = &drv->ctr_xports;

    spi_device chip{};
    chip.dev.driver_channel_ptnr = &drv->block_node.channel[0];
    chip.clk_pha = 1;
    ecpri_spi_init(&chip, 0, 1, 0, 0, 0, 0);
    const uint8_t read_id[2] = {0x00, 0x37};

    // The Etherbone accesses of one transfer whose first poll finds it done.
    const bench::Summary accesses = bench::run_series(n, [&] {
        mboardaxil_writel(x, kCtrl2, 0x81800002);
        mboardaxil_writel(x, kPlain, 0);
        mboardaxil_writel(x, kPlain + 4, 0x00370000);
        const uint32_t a = mboardaxil_readl(x, kCtrl1);
        const uint32_t b = mboardaxil_readl(x, kPlain);
        const uint32_t c = mboardaxil_readl(x, kPlain + 4);
        return a != 0xFFFFFFFF && b != 0xFFFFFFFF && c != 0xFFFFFFFF;
    });
    const bench::Summary transfers = bench::run_series(n, [&] {
        uint8_t id = 0;
        return ecpri_spi_write_then_read(&chip, read_id, 2, &id, 1) == 0 && id == 0x0A;
    });
    const bench::Summary reads =
        bench::run_series(n, [&] { return mboardaxil_readl(x, kMiso0) != 0xFFFFFFFF; });

    printf("%zu steps per series, loopback\n", n);
    printf("%-32s %12s %10s %10s %9s\n", "series", "per second", "p50 us", "p99 us", "failures");
    print_row("AD9361 3-byte SPI read", transfers);
    print_row("  its 6 Etherbone accesses", accesses);
    print_row("  one Etherbone read", reads);
    printf("%-32s %12.3f %10.2f %10.2f\n", "  ratio transfer/accesses",
           transfers.per_second / accesses.per_second, transfers.p50_us / accesses.p50_us,
           transfers.p99_us / accesses.p99_us);
    printf("board SPI transfers %llu, settings breaches %zu\n",
           static_cast<unsigned long long>(board.spi().transfer_count()),
           board.spi().breaches().size());
    free(drv);
    return 0;
}
